#pragma once
// The game world of an arena map: the collision world every trace of the game runs against,
// the classified map entities, the deathmatch spawn points and the player start. Built once per
// map by level loading; read-only afterwards.
//
//   kr::game::World world = kr::game::World::from_bsp(std::move(map));
//   if (world.player_start) body.origin = world.player_start->origin + glm::vec3(0, 0, 40);
#include <optional>
#include <vector>

#include "bsp/bsp.hpp"
#include "collision/collision.hpp"
#include "game/map_entity.hpp"

namespace kr::game {

struct World {
    collision::CollisionWorld collision;
    std::vector<MapEntity> entities;
    std::vector<SpawnPoint> spawn_points;
    std::optional<SpawnPoint> player_start;

    // Reads the entities, then moves the map into the collision world. Never fails.
    static World from_bsp(bsp::Bsp map);
};

}  // namespace kr::game
