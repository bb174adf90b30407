/*
 * Advances a per-thread state before reading each draw from it, and turns a draw into an index
 * that stays inside a list.
 */
#include "game/rng.hpp"

#include <algorithm>
#include <cmath>

#include "common/numeric.hpp"

namespace kr::game {
namespace {

thread_local std::uint32_t t_state = GameRng::kInitialState;

}  // namespace

float GameRng::next() {
    t_state = advance(t_state);
    return unit_from_state(t_state);
}

std::uint32_t GameRng::state() { return t_state; }

void GameRng::reset(std::uint32_t state) { t_state = state; }

float centred_magnitude(float u) { return std::fabs(centred(u)); }

std::size_t pick_index(std::size_t count, float u) {
    // Must come first: count - 1 below would wrap to the largest size_t for an empty list.
    if (count == 0) return 0;
    const float scaled = static_cast<float>(count) * centred_magnitude(u);
    const auto index = common::saturating_cast<std::uint64_t>(std::floor(scaled));
    return static_cast<std::size_t>(std::min<std::uint64_t>(index, count - 1));
}

}  // namespace kr::game
