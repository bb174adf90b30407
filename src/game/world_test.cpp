#include "game/world.hpp"

#include <gtest/gtest.h>

#include "game/movement.hpp"
#include "support/brush_world.hpp"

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

TEST(SpawnOrigin, StandsFortyUnitsUpOrJustUnderALowCeiling) {
    // A floor with its top at z = 0; over x < 0 a ceiling whose underside is 50 units above
    // points at z = 24; a solid block at x > 200.
    testsupport::BrushWorld w;
    w.box({-256, -256, -16}, {512, 256, 0});
    w.box({-256, -256, 74}, {0, 256, 90});
    w.box({200, -256, 0}, {512, 256, 200});
    const auto world = collision::CollisionWorld::from_bsp(w.build());
    const MoveBox box = player_box(false);

    const glm::vec3 open{100, 0, 24};
    EXPECT_EQ(spawn_origin(world, open), open + glm::vec3(0, 0, 40));

    const glm::vec3 low{-100, 0, 24};
    const glm::vec3 placed = spawn_origin(world, low);
    EXPECT_EQ(placed.x, low.x);
    EXPECT_EQ(placed.y, low.y);
    EXPECT_GT(placed.z, low.z + kSpawnClearance);
    EXPECT_LE(placed.z + box.maxs.z, 74.0f);  // under the ceiling, not in it
    EXPECT_FALSE(world.trace_box(placed, placed, box.mins, box.maxs, kPlayerMoveMask).start_solid);

    // Inside the block even at 9 units up, and on a map without nodes: 40 units up as before.
    const glm::vec3 buried{300, 0, 24};
    EXPECT_EQ(spawn_origin(world, buried), buried + glm::vec3(0, 0, 40));
    const auto empty = collision::CollisionWorld::from_bsp({});
    EXPECT_EQ(spawn_origin(empty, low), low + glm::vec3(0, 0, 40));
}

}  // namespace
}  // namespace kr::game
