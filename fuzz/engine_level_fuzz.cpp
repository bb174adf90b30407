// Map files as level loading reads them: the IBSP reader, the game world, then the trigger and
// pickup builders. Nothing may crash; every jump pad launches at a finite velocity, and every
// pickup and speaker names an entity of the world.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "bsp/bsp.hpp"
#include "engine/level/level.hpp"
#include "game/world.hpp"

namespace {

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = kr::bsp::parse_bsp(std::span<const std::uint8_t>(data, size));
    if (!parsed) return 0;
    const kr::game::World world = kr::game::World::from_bsp(std::move(parsed).value());

    // Gravity from the first byte: 0 and negative values are raised to 1.
    const float gravity = size > 0 ? static_cast<float>(static_cast<std::int8_t>(data[0])) * 10.0f : 800.0f;
    const kr::engine::LevelTriggers triggers = kr::engine::build_triggers(world, gravity);
    for (const auto& pad : triggers.jump_pads) {
        if (!finite(pad.launch_velocity) || !(pad.launch_velocity.z > 0.0f)) std::abort();
    }
    for (const auto& zone : triggers.hurt_zones) {
        if (zone.damage < 1 || (zone.interval != 0.1f && zone.interval != 1.0f)) std::abort();
    }
    for (const auto& speaker : triggers.speakers) {
        if (speaker.entity >= world.entities.size()) std::abort();
    }
    for (const auto& site : kr::engine::pickup_sites(world)) {
        if (site.entity >= world.entities.size() || site.model.empty()) std::abort();
        const auto pickup = kr::engine::make_map_pickup(site, nullptr);
        if (pickup.entity < 0 || pickup.kind == kr::game::PickupKind::None) std::abort();
    }
    return 0;
}
