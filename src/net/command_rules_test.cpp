/*
 * Checks the rules that turn a user command into a duration and a view direction. Angles pass
 * through a chain: wire integers become degrees, the view turns toward them by at most a limit,
 * and the resulting yaw is wrapped to within half a turn.
 */
#include "net/command_rules.hpp"

#include <gtest/gtest.h>

namespace kr::net {
namespace {

TEST(CommandRules, DurationDefaultsToEightAndStopsAtFifty) {
    struct Case {
        std::uint8_t msec;
        std::uint32_t want;
    };
    // Zero selects the default of 8, while 1 is kept as it is; the cap takes hold between 50 and
    // 51.
    const Case cases[] = {{0, 8}, {1, 1}, {16, 16}, {50, 50}, {51, 50}, {200, 50}, {255, 50}};
    for (const auto& c : cases) EXPECT_EQ(command_duration_ms(c.msec), c.want) << int(c.msec);
}

TEST(CommandRules, ViewTurnsTheShortWayWithinTheLimit) {
    struct Case {
        glm::vec3 current;
        glm::vec3 commanded;
        float limit;
        glm::vec3 want;
    };
    const Case cases[] = {
        // Yaw 170 to 190 (sent for -170) through 180, 11.52 degrees in a 16 ms command.
        {{0, 170, 0}, {0, 190, 0}, 11.52f, {0, -178.48f, 0}},
        // Pitch 330 reads as 30 up; 60 from 80; 95 stops at 89; 300 from 0 turns 36.
        {{0, 0, 0}, {330, 0, 0}, 36.0f, {-30, 0, 0}},
        {{80, 0, 0}, {60, 0, 0}, 36.0f, {60, 0, 0}},
        {{89, 0, 0}, {95, 0, 0}, 36.0f, {89, 0, 0}},
        {{0, 0, 0}, {300, 0, 0}, 36.0f, {-36, 0, 0}},
        // The roll is taken whole.
        {{0, 0, 10}, {0, 0, 350}, 1.0f, {0, 0, 350}},
        // A limit wide enough gives the commanded yaw, wrapped.
        {{0, -90, 0}, {0, 270, 0}, 720.0f, {0, -90, 0}},
    };
    for (const auto& c : cases) {
        const glm::vec3 got = update_view(c.current, c.commanded, c.limit);
        EXPECT_NEAR(got.x, c.want.x, 1e-3f) << c.commanded.x;
        EXPECT_NEAR(got.y, c.want.y, 1e-3f) << c.commanded.y;
        EXPECT_NEAR(got.z, c.want.z, 1e-3f) << c.commanded.z;
    }
}

TEST(CommandRules, WrapKeepsTheSignOfTheRemainder) {
    EXPECT_FLOAT_EQ(wrap_degrees(181.52f), -178.48f);
    EXPECT_FLOAT_EQ(wrap_degrees(-190.0f), 170.0f);
    // Exactly half a turn keeps its sign: 540 leaves a remainder of 180, which does not become
    // -180.
    EXPECT_FLOAT_EQ(wrap_degrees(540.0f), 180.0f);
    EXPECT_FLOAT_EQ(wrap_degrees(-720.5f), -0.5f);
}

TEST(CommandRules, WireAnglesBecomeDegrees) {
    UserCmd cmd;
    cmd.pitch = 16384;
    cmd.yaw = 32768;
    // A full turn is 65536 steps, so the largest wire value is about 359.995 degrees and must not
    // reach 360.
    cmd.roll = 65535;
    const glm::vec3 angles = command_angles(cmd);
    EXPECT_FLOAT_EQ(angles.x, 90.0f);
    EXPECT_FLOAT_EQ(angles.y, 180.0f);
    EXPECT_LT(angles.z, 360.0f);
}

}  // namespace
}  // namespace kr::net
