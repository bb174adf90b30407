/*
 * Compares GameRng with a separately written reference sequence, drawn singly, in batches and on a
 * second thread, then checks the range of a draw and the index helpers. The state outlives a test
 * on its thread, so each test that draws on the main thread resets it first. Floats are compared
 * for exact equality, which works because both sides scale a 24-bit integer by a power of two.
 */
#include "game/rng.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kr::game {
namespace {

// The sequence written out with 64-bit arithmetic, independent of the class's own constants.
std::vector<float> reference_draws(std::uint64_t state, int count) {
    std::vector<float> out;
    for (int i = 0; i < count; ++i) {
        // The product cannot overflow 64 bits: a state below 2^32 times a multiplier below 2^21
        // stays below 2^53.
        state = (state * 1664525ull + 1013904223ull) % (1ull << 32);
        out.push_back(static_cast<float>(state >> 8) / 16777216.0f);
    }
    return out;
}

TEST(GameRng, FollowsTheLinearCongruentialSequenceFromTheInitialState) {
    GameRng::reset();
    const auto want = reference_draws(0x9E3779B9u, 64);
    for (float w : want) EXPECT_EQ(GameRng::next(), w);
}

TEST(GameRng, BatchedDrawsGiveTheSameSequenceAndLeaveTheStateAtTheLast) {
    GameRng::reset(12345u);
    const auto want = reference_draws(12345u, 1 + 2 + 3 + 4 + 5 + 1);
    std::vector<float> got;
    for (float u : GameRng::next_n<1>()) got.push_back(u);
    for (float u : GameRng::next_n<2>()) got.push_back(u);
    for (float u : GameRng::next_n<3>()) got.push_back(u);
    for (float u : GameRng::next_n<4>()) got.push_back(u);
    for (float u : GameRng::next_n<5>()) got.push_back(u);
    // A single draw after the batches shows that next_n stored its last state.
    got.push_back(GameRng::next());
    EXPECT_EQ(got, want);
}

TEST(GameRng, DrawsStayBelowOne) {
    // The largest state gives the largest value, still below 1.
    EXPECT_LT(GameRng::unit_from_state(0xFFFFFFFFu), 1.0f);
    // The low 8 bits are shifted out, so 0xFF gives 0.
    EXPECT_EQ(GameRng::unit_from_state(0xFFu), 0.0f);
}

TEST(GameRng, EachThreadHasItsOwnStateFromTheInitialValue) {
    GameRng::reset(7u);
    GameRng::next();
    std::vector<float> other;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) other.push_back(GameRng::next());
    });
    worker.join();
    EXPECT_EQ(other, reference_draws(0x9E3779B9u, 3));
    // One step from 7 accounts for this thread's own draw alone, so the worker's three draws left
    // its state untouched.
    EXPECT_EQ(GameRng::state(), GameRng::advance(7u));
}

TEST(GameRngHelpers, PickIndexScalesTheCentredMagnitudeAndClampsToTheLastItem) {
    struct Case {
        std::size_t count;
        float u;
        std::size_t want;
    };
    const Case cases[] = {
        {4, 0.5f, 0},                  // |2u − 1| = 0
        {4, 0.0f, 3},                  // |2u − 1| = 1 would give 4: clamped
        {4, 0.99f, 3},                 // 3.92
        {4, 0.7f, 1},                  // 0.4 × 4 = 1.6
        {4, 0.3f, 1},                  // same magnitude below the centre
        {1, 0.0f, 0},  {0, 0.25f, 0},  // nothing to pick
    };
    for (const auto& c : cases) EXPECT_EQ(pick_index(c.count, c.u), c.want) << c.count << " " << c.u;
    EXPECT_EQ(centred(0.25f), -0.5f);
    EXPECT_EQ(centred_magnitude(0.25f), 0.5f);
}

}  // namespace
}  // namespace kr::game
