/*
 * Tests take_damage for its return value, the state it leaves and what it logs. The first test
 * runs a table of amounts against healthy, dead and overfilled bodies; the second captures the log
 * over two hits in a row.
 */
#include "game/health.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/log_capture.hpp"

namespace kr::game {
namespace {

TEST(HealthTakeDamage, RemovesAtMostWhatIsLeft) {
    struct Case {
        Health before;
        std::int32_t amount;
        std::int32_t applied;
        Health after;
    };
    // The extremes show that no amount overflows: kMin returns early, and kMax is cut to the 100
    // left before the subtraction.
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    const Case cases[] = {
        {{100, 100}, 150, 100, {0, 100}},
        {{100, 100}, 30, 30, {70, 100}},
        {{100, 100}, 0, 0, {100, 100}},
        {{100, 100}, -20, 0, {100, 100}},
        {{100, 100}, kMin, 0, {100, 100}},
        {{100, 100}, kMax, 100, {0, 100}},
        {{0, 100}, 10, 0, {0, 100}},
        {{-5, 100}, 10, 0, {-5, 100}},
        {{1, 100}, 1, 1, {0, 100}},
        {{250, 100}, 200, 200, {50, 100}},  // above max: max stays untouched
    };
    for (const auto& c : cases) {
        // Works on a copy, because take_damage changes the object and the cases are const.
        Health h = c.before;
        EXPECT_EQ(h.take_damage(c.amount), c.applied) << c.before.current << " " << c.amount;
        EXPECT_EQ(h, c.after) << c.before.current << " " << c.amount;
    }
}

TEST(HealthTakeDamage, LogsTheAppliedDamageOnly) {
    testsupport::LogCapture capture;
    Health h{100, 100};
    h.take_damage(150);
    // The body is already at 0, so this hit returns before the log call and the capture holds one
    // line.
    h.take_damage(5);
    EXPECT_EQ(capture.texts("kr_game::health"), std::vector<std::string>{"damage: -100 HP → 0/100"});
    EXPECT_TRUE(h.is_dead());
}

}  // namespace
}  // namespace kr::game
