/*
 * Applies damage to a Health and logs each hit that removes something.
 */
#include "game/health.hpp"

#include <algorithm>

#include "common/log.hpp"

namespace kr::game {

std::int32_t Health::take_damage(std::int32_t amount) {
    // Without this check a negative amount would add hit points.
    if (amount < 1 || current < 1) return 0;
    const std::int32_t applied = std::min(amount, current);
    current -= applied;
    KR_DEBUG("kr_game::health", "damage: -{} HP → {}/{}", applied, current, max);
    return applied;
}

}  // namespace kr::game
