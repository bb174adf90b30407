#include "game/world.hpp"

#include <gtest/gtest.h>

namespace kr::game {
namespace {

TEST(World, FromBspReadsTheEntitiesAndKeepsTheMapInTheCollisionWorld) {
    bsp::Bsp map;
    map.entity_text = R"({ "classname" "worldspawn" }
{ "classname" "func_door" "model" "*1" "targetname" "gate" }
{ "classname" "info_player_deathmatch" "origin" "64 -32 16" "angle" "180" })";
    map.models.push_back({glm::vec3(-1), glm::vec3(1), 0, 0, 0, 0});
    map.models.push_back({glm::vec3(8, 8, 0), glm::vec3(16, 24, 96), 0, 0, 0, 0});

    const World world = World::from_bsp(map);
    ASSERT_EQ(world.entities.size(), 3u);
    EXPECT_EQ(world.entities[1].entity_class.kind, EntityClassKind::FuncDoor);
    EXPECT_EQ(world.entities[1].bounds_mins, glm::vec3(8, 8, 0));
    EXPECT_EQ(world.entities[1].bounds_maxs, glm::vec3(16, 24, 96));
    EXPECT_EQ(world.entities[1].targetname, std::string("gate"));
    const SpawnPoint spawn{{64, -32, 16}, {0, 180, 0}};
    EXPECT_EQ(world.spawn_points, std::vector<SpawnPoint>{spawn});
    EXPECT_EQ(world.player_start, spawn);
    EXPECT_EQ(world.collision.bsp, map);
}

}  // namespace
}  // namespace kr::game
