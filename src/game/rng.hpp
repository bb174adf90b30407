#pragma once
// The game's shared pseudo-random source. Each thread has its own 32-bit state, starting at
// 0x9E3779B9 and never seeded otherwise; a draw advances it by one linear-congruential step and
// gives u in [0, 1) from the top 24 bits. Everything drawn on a thread is one sequence, so the
// order of draws is part of the game's behaviour.
//
//   float u = kr::game::GameRng::next();
//   auto [u1, u2, u3] = kr::game::GameRng::next_n<3>();
//   std::size_t line = kr::game::pick_index(lines.size(), kr::game::GameRng::next());
#include <array>
#include <cstddef>
#include <cstdint>

namespace kr::game {

namespace rng_detail {
// k steps at once: s' = multiplier·s + addend (mod 2^32).
struct Step {
    std::uint32_t multiplier;
    std::uint32_t addend;
};
// Entry k holds the constants of k + 1 steps.
constexpr std::array<Step, 5> combined_steps(std::uint32_t multiplier, std::uint32_t addend) {
    std::array<Step, 5> steps{};
    std::uint32_t m = multiplier;
    std::uint32_t a = addend;
    for (auto& step : steps) {
        step = {m, a};
        m = m * multiplier;
        a = a * multiplier + addend;
    }
    return steps;
}
}  // namespace rng_detail

class GameRng {
public:
    static constexpr std::uint32_t kInitialState = 0x9E3779B9u;
    static constexpr std::uint32_t kMultiplier = 1664525u;
    static constexpr std::uint32_t kAddend = 1013904223u;

    // One draw from this thread's sequence.
    static float next();

    // N successive draws (N from 1 to 5), the same values as N calls of next(); each state is
    // computed from the first with the combined constants of k steps.
    template <std::size_t N>
    static std::array<float, N> next_n() {
        static_assert(N >= 1 && N <= 5);
        constexpr auto kCombined = rng_detail::combined_steps(kMultiplier, kAddend);
        const std::uint32_t start = state();
        std::array<float, N> out{};
        std::uint32_t last = start;
        for (std::size_t k = 0; k < N; ++k) {
            last = kCombined[k].multiplier * start + kCombined[k].addend;
            out[k] = unit_from_state(last);
        }
        reset(last);
        return out;
    }

    // This thread's current state.
    static std::uint32_t state();
    // Sets this thread's state; tests use it to start from a known point.
    static void reset(std::uint32_t state = kInitialState);

    static constexpr std::uint32_t advance(std::uint32_t state) { return state * kMultiplier + kAddend; }
    static constexpr float unit_from_state(std::uint32_t state) {
        return static_cast<float>(state >> 8) * 0x1p-24f;
    }
};

// 2u − 1, in [−1, 1).
constexpr float centred(float u) { return 2.0f * u - 1.0f; }
// |2u − 1|, in [0, 1].
float centred_magnitude(float u);
// A pick among `count` items: min(⌊count·|2u − 1|⌋, count − 1); 0 when there are none.
std::size_t pick_index(std::size_t count, float u);

}  // namespace kr::game
