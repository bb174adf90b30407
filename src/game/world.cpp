#include "game/world.hpp"

#include <utility>

namespace kr::game {

World World::from_bsp(bsp::Bsp map) {
    MapEntities read = read_map_entities(map);
    return World{collision::CollisionWorld::from_bsp(std::move(map)), std::move(read.entities),
                 std::move(read.spawn_points), read.player_start};
}

}  // namespace kr::game
