#pragma once
// Hit points of a body (the player, a bot). Armour, powerups and damage multipliers are applied
// by the callers before take_damage.
#include <cstdint>

namespace kr::game {

struct Health {
    std::int32_t current = 100;
    std::int32_t max = 100;

    // Removes up to `amount` hit points and returns how many were removed: 0 for an amount below
    // 1 or a body already dead. Never goes below 0 and never touches `max`.
    std::int32_t take_damage(std::int32_t amount);

    bool is_dead() const { return current < 1; }

    bool operator==(const Health&) const = default;
};

}  // namespace kr::game
