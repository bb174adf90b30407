#pragma once
// The game world of an arena map: the collision world every trace of the game runs against,
// the classified map entities, the deathmatch spawn points and the player start. Built once per
// map by level loading; read-only afterwards. spawn_origin is the one rule for where a body set
// down at a point stands.
//
//   kr::game::World world = kr::game::World::from_bsp(std::move(map));
//   if (world.player_start)
//       body.origin = kr::game::spawn_origin(world.collision, world.player_start->origin);
#include <optional>
#include <vector>

#include <glm/vec3.hpp>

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

// A body set down at a point (a spawn point, the teleporter's destination, a new bot's start)
// stands this far above it where there is room.
inline constexpr float kSpawnHeight = 40.0f;
// From this height above the point the standing player box is traced up to kSpawnHeight.
inline constexpr float kSpawnClearance = 9.0f;

// Where a body set down at `point` stands: kSpawnHeight above it, or lower, just under a
// ceiling that the standing box would reach into there. When the box is already stuck at
// kSpawnClearance, kSpawnHeight as well.
glm::vec3 spawn_origin(const collision::CollisionWorld& collision, glm::vec3 point);

}  // namespace kr::game
