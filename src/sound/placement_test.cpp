/*
 * Runs the placement functions over tables of worked cases and checks the debug text of a handle.
 * Everything called here is a plain function of its arguments, so no SoundSystem and no audio
 * device is needed. The first table pins the exact gains, with the distance fade checked alone and
 * then multiplied by the ears. The second checks the result only against the audible threshold.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sound/sound.hpp"

namespace kr::sound {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// An infinite volume is expected to give 0, not 1, because the law tests for finite values before
// it clamps.
constexpr float kInf = std::numeric_limits<float>::infinity();
// Facing +x at yaw 0: +y is to the left, so the right vector is -y.
constexpr glm::vec3 kRight{0.0f, -1.0f, 0.0f};

// Worked row, 300 ahead: the fade is 1 - (300 - 64) / 1984 = 0.8810. Each ear is sqrt(9.01) voice
// units away, so the falloff is 0.1110, the balance 0.75, and the channel gets 0.8810 × 0.75 ×
// 0.1110 = 0.0733.
TEST(Placement, FollowsTheLaw) {
    // `gain` is the fade with volume and master but without ears; `left` and `right_channel`
    // include them. `right` is the listener's vector, not a gain.
    struct Case {
        const char* what;
        PlayParams params;
        glm::vec3 origin;
        glm::vec3 right;
        float master;
        float gain;
        float left;
        float right_channel;
    };
    // For 50 to the left, the ears are 0.4 and 0.6 away and 0.2 apart, so the balances are 1 and
    // 0.5 while both falloffs cap at 1. A zero right vector puts both ears in one spot and skips
    // the balance, hence 1 and 1.
    const Case cases[] = {
        {"within min_dist", {{30, 0, 0}, 64, 2048, 0.5f, 1}, {0, 0, 0}, kRight, 0.8f, 0.4f, 0.3f, 0.3f},
        {"at max_dist", {{2048, 0, 0}, 64, 2048, 1.0f, 1}, {0, 0, 0}, kRight, 1.0f, 0.0f, 0.0f, 0.0f},
        {"volume 2 clamps", {{10, 0, 0}, 64, 2048, 2.0f, 1}, {0, 0, 0}, kRight, 1.0f, 1.0f, 0.75f, 0.75f},
        {"300 ahead", {{300, 0, 0}, 64, 2048, 1.0f, 1}, {0, 0, 0}, kRight, 1.0f, 0.8810f, 0.0733f, 0.0733f},
        {"300 behind a moved listener",
         {{-200, 10, 5}, 64, 2048, 1.0f, 1},
         {100, 10, 5},
         kRight,
         1.0f,
         0.8810f,
         0.0733f,
         0.0733f},
        {"at the listener", {{0, 0, 0}, 64, 2048, 1.0f, 1}, {0, 0, 0}, kRight, 1.0f, 1.0f, 0.75f, 0.75f},
        {"50 to the left", {{0, 50, 0}, 64, 2048, 1.0f, 1}, {0, 0, 0}, kRight, 1.0f, 1.0f, 1.0f, 0.5f},
        {"50 to the right", {{0, -50, 0}, 64, 2048, 0.6f, 1}, {0, 0, 0}, kRight, 1.0f, 0.6f, 0.3f, 0.6f},
        {"min > max, inside min",
         {{80, 0, 0}, 100, 50, 1.0f, 1},
         {0, 0, 0},
         kRight,
         1.0f,
         1.0f,
         0.75f,
         0.75f},
        {"min > max, beyond min", {{120, 0, 0}, 100, 50, 1.0f, 1}, {0, 0, 0}, kRight, 1.0f, 0.0f, 0.0f, 0.0f},
        {"min = max", {{50, 0, 0}, 50, 50, 1.0f, 1}, {0, 0, 0}, kRight, 1.0f, 1.0f, 0.75f, 0.75f},
        {"zero right vector", {{0, 50, 0}, 64, 2048, 1.0f, 1}, {0, 0, 0}, {0, 0, 0}, 1.0f, 1.0f, 1.0f, 1.0f},
        {"NaN position", {{kNaN, 0, 0}, 64, 2048, 1.0f, 1}, {0, 0, 0}, kRight, 1.0f, 0.0f, 0.0f, 0.0f},
        {"NaN listener", {{10, 0, 0}, 64, 2048, 1.0f, 1}, {kNaN, 0, 0}, kRight, 1.0f, 0.0f, 0.0f, 0.0f},
        {"NaN right vector",
         {{10, 0, 0}, 64, 2048, 1.0f, 1},
         {0, 0, 0},
         {kNaN, 0, 0},
         1.0f,
         1.0f,
         0.0f,
         0.0f},
        {"NaN volume", {{10, 0, 0}, 64, 2048, kNaN, 1}, {0, 0, 0}, kRight, 1.0f, 0.0f, 0.0f, 0.0f},
        {"infinite volume", {{10, 0, 0}, 64, 2048, kInf, 1}, {0, 0, 0}, kRight, 1.0f, 0.0f, 0.0f, 0.0f},
        {"NaN distances", {{300, 0, 0}, kNaN, kNaN, 1.0f, 1}, {0, 0, 0}, kRight, 1.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The tolerance matches the four decimals written in the table.
        EXPECT_NEAR(distance_gain(c.params, c.origin, c.master), c.gain, 1e-4f);
        const EarGains channels = channel_gains(c.params, c.origin, c.right, c.master);
        EXPECT_NEAR(channels.left, c.left, 1e-4f);
        EXPECT_NEAR(channels.right, c.right_channel, 1e-4f);
    }
}

TEST(Placement, RefusesWhatNoEarWouldHear) {
    struct Case {
        const char* what;
        glm::vec3 pos;
        bool audible;
    };
    // The fade leaves 0.125 at 1800 units, but the ears' falloff takes it to -70 dB.
    const Case cases[] = {
        {"300 ahead", {300, 0, 0}, true},    {"1000 ahead", {1000, 0, 0}, true},
        {"1800 ahead", {1800, 0, 0}, false}, {"2048 ahead", {2048, 0, 0}, false},
        {"NaN", {kNaN, kNaN, kNaN}, false},
    };
    for (const auto& c : cases) {
        // At 1000 ahead the fade is 0.528 and each ear passes 0.0075, which gives about 0.004,
        // still above the threshold of 0.001.
        const EarGains g = channel_gains({c.pos, 64, 2048, 1.0f, 1}, {0, 0, 0}, kRight, 1.0f);
        // The same louder-channel comparison that play_3d makes before it gives out a slot.
        EXPECT_EQ(std::fmax(g.left, g.right) >= kAudibleGain, c.audible) << c.what;
    }
}

TEST(SoundHandle, DebugFormNamesTheType) {
    EXPECT_EQ(to_string(SoundHandle{3}), "SoundHandle(3)");
    // The fmt formatter goes through to_string, so both forms must agree, even for the 0 that is
    // never issued.
    EXPECT_EQ(fmt::format("{}", SoundHandle{0}), "SoundHandle(0)");
}

}  // namespace
}  // namespace kr::sound
