#pragma once
// How the player's items show and fill up: the display names of powerups and holdables (messages
// and log lines), each powerup's flash and message colours, and the ammunition and armour caps.
//
//   app.flash_effect(at, kr::engine::powerup_look(p).flash);
//   ammo[slot] = std::min(kr::engine::ammo_cap(w), ammo[slot] + amount);
#include <array>
#include <cstdint>
#include <string_view>

#include <glm/vec4.hpp>

#include "game/items.hpp"

namespace kr::engine {

struct PowerupLook {
    std::string_view name;  // "QUAD"
    glm::vec4 flash;        // the pickup flash and the grant's screen tint
    glm::vec4 message;      // the "YOU GOT" line
};

// In Powerup order.
inline constexpr std::array<PowerupLook, game::kPowerupCount> kPowerupLooks{{
    {"QUAD", {0.3f, 0.4f, 1.0f, 1.0f}, {0.35f, 0.55f, 1.0f, 1.0f}},
    {"HASTE", {1.0f, 0.75f, 0.2f, 1.0f}, {1.0f, 0.78f, 0.25f, 1.0f}},
    {"REGEN", {0.35f, 1.0f, 0.3f, 1.0f}, {0.45f, 1.0f, 0.4f, 1.0f}},
    {"ENVIRO", {1.0f, 0.95f, 0.25f, 1.0f}, {1.0f, 1.0f, 0.35f, 1.0f}},
    {"INVIS", {0.8f, 0.8f, 1.0f, 1.0f}, {0.85f, 0.85f, 1.0f, 1.0f}},
    {"FLIGHT", {0.85f, 0.4f, 1.0f, 1.0f}, {0.85f, 0.5f, 1.0f, 1.0f}},
}};

constexpr const PowerupLook& powerup_look(game::Powerup powerup) {
    return kPowerupLooks[game::value_of(powerup)];
}

constexpr std::string_view holdable_name(game::Holdable holdable) {
    return holdable == game::Holdable::Medkit ? "MEDKIT" : "TPORT";
}

// The most ammunition a weapon's slot takes from pickups, in Weapon order.
inline constexpr std::array<std::int32_t, game::kWeaponCount> kAmmoCaps = {0,   200, 50,  50, 50,
                                                                           200, 50,  200, 40};
// The cap of an ammunition slot outside the weapons' slots 1 to 9.
inline constexpr std::int32_t kOtherAmmoCap = 200;
inline constexpr std::int32_t kArmorCap = 200;

constexpr std::int32_t ammo_cap(game::Weapon weapon) { return kAmmoCaps[game::value_of(weapon)]; }

}  // namespace kr::engine
