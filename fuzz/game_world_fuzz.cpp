// Map entity text into the game world: nothing may crash, and no spawn point or entity may
// carry a non-finite position whatever the text says. The first byte sets how many inline
// models the map has; the rest is the entity text. Each spawn point then runs a few movement
// steps on the (tree-less) collision world.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game/movement.hpp"
#include "game/world.hpp"

namespace {

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    kr::bsp::Bsp map;
    const int models = data[0] % 8;
    for (int i = 0; i < models; ++i) {
        const auto f = static_cast<float>(i);
        map.models.push_back({glm::vec3(-f), glm::vec3(f), 0, 0, 0, 0});
    }
    map.entity_text.assign(reinterpret_cast<const char*>(data + 1), size - 1);

    const kr::game::World world = kr::game::World::from_bsp(std::move(map));
    for (std::size_t i = 0; i < world.entities.size(); ++i) {
        const auto& e = world.entities[i];
        if (e.index != i || !finite(e.origin) || !finite(e.angles) || e.angles.x != 0.0f ||
            e.angles.z != 0.0f)
            std::abort();
        const bool empty_box = std::isinf(e.bounds_mins.x) && e.bounds_mins.x > 0;
        if (!empty_box && e.bounds_maxs.x != -e.bounds_mins.x) std::abort();
    }
    if (world.player_start && !finite(world.player_start->origin)) std::abort();
    std::size_t moved = 0;
    for (const auto& spawn : world.spawn_points) {
        if (!finite(spawn.origin) || !finite(spawn.angles)) std::abort();
        if (moved++ == 4) break;
        kr::game::MoveState body;
        body.origin = spawn.origin;
        body.angles = spawn.angles;
        kr::game::MoveCmd cmd;
        cmd.forward = 1.0f;
        cmd.dt = 0.008f;
        cmd.jump = 1;
        cmd.dash = 1;
        for (int step = 0; step < 8; ++step) body.step(cmd, kr::game::MoveParams{}, world.collision);
    }
    return 0;
}
