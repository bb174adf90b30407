/*
 * Reads the entities while the map is still whole, then moves it into the collision world; bodies
 * are placed by sweeping a standing player box upwards.
 */
#include "game/world.hpp"

#include <utility>

#include "game/movement.hpp"

namespace kr::game {

World World::from_bsp(bsp::Bsp map) {
    MapEntities read = read_map_entities(map);
    return World{collision::CollisionWorld::from_bsp(std::move(map)), std::move(read.entities),
                 std::move(read.spawn_points), read.player_start};
}

glm::vec3 spawn_origin(const collision::CollisionWorld& collision, glm::vec3 point) {
    const glm::vec3 high = point + glm::vec3(0.0f, 0.0f, kSpawnHeight);
    const MoveBox box = player_box(false);
    const collision::TraceResult tr = collision.trace_box(point + glm::vec3(0.0f, 0.0f, kSpawnClearance),
                                                          high, box.mins, box.maxs, kPlayerMoveMask);
    // An unobstructed sweep reports fraction 1; a shorter one ends where the box met the ceiling.
    if (tr.start_solid || tr.fraction >= 1.0f) return high;
    return tr.end;
}

}  // namespace kr::game
