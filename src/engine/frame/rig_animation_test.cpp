/*
 * Checks how animation ranges, clock times and bot or remote player state turn into frame pairs
 * and colours. The table tests compare hand-worked results. The bit-for-bit test instead runs a
 * plain reference, plain_sample, beside sample_frames over ranges, frame counts and time positions
 * picked to hit the seams between the fast and the general path. Calls to animate_live_bot store
 * the shown animation and its start time in the bot, so the steps of the start time test build on
 * one another and must keep their order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/numeric.hpp"
#include "engine/frame/rig.hpp"

namespace kr::engine {
namespace {

// Indexes by the enum value, so the rows of kBuiltinAnimations must stand in the order of Anim.
const AnimRange& builtin(Anim a) { return kBuiltinAnimations[static_cast<std::size_t>(a)].range; }

// Each animation starts from its built-in range, and a rig row replaces it when the name matches
// exactly.
TEST(RigAnimations, RigRowsByExactNameOverTheBuiltInOnes) {
    // With an empty table the built-in range stays.
    EXPECT_EQ(resolve_animations({}).ranges[static_cast<std::size_t>(Anim::LegsIdle)].first, 268u);

    const std::map<std::string, AnimRange, std::less<>> table = {
        {"LEGS_RUN", {100, 110, 24.0f, true}},
        {"legs_walk", {1, 2, 5.0f, true}},     // another case: not LEGS_WALK
        {"TORSO_PAIN1", {3, 4, 5.0f, false}},  // never taken from a rig
    };
    const RigAnimations anims = resolve_animations(table);
    EXPECT_EQ(anims[Anim::LegsRun].first, 100u);
    EXPECT_EQ(anims[Anim::LegsRun].fps, 24.0f);
    // The lookup is case-sensitive, so the lower-case row is ignored and the built-in 193 stays.
    EXPECT_EQ(anims[Anim::LegsWalk].first, 193u);
    // TorsoPain1 is skipped before the table lookup, so the row starting at 3 has no effect.
    EXPECT_EQ(anims[Anim::TorsoPain1].first, 168u);
    EXPECT_EQ(anims[Anim::LegsTurn].end, 313u);
}

// Covers both sampling paths: finite positions below 2^24 take the small one, while NaN, the
// infinities and 3e38 fall through to the general one.
TEST(RigFrameSampling, RescalesClampsLoopsAndHoldsTheLastFrame) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const AnimRange idle = builtin(Anim::LegsIdle);     // 268..291 looping
    const AnimRange walk = builtin(Anim::LegsWalk);     // 193..213 looping
    const AnimRange turn = builtin(Anim::LegsTurn);     // 308..313 looping
    const AnimRange death = builtin(Anim::BothDeath1);  // 0..30 once
    const AnimRange dead = builtin(Anim::BothDead1);    // 29..30 looping
    struct Case {
        const char* what;
        AnimRange range;
        float tf;
        std::uint64_t frames;
        // Holds frame_a, frame_b and the blend from the first towards the second.
        FrameSample want;
    };
    // Rescaling applies only when the model has more than one frame but fewer than the range's
    // end. On 312 frames, 308..313 scales to 312..317 and is then clamped to 310..311, a loop of
    // one frame. On 313 frames the range fits and stays as it is. A one-frame model is not
    // rescaled: both frames clamp to 0, yet the blend still follows the time.
    const Case cases[] = {
        // 190 frames: 268..291 becomes 165..179.
        {"short model", idle, 0.0f, 190, {165, 166, 0.0f}},
        {"short model wraps", idle, 13.5f, 190, {178, 165, 0.5f}},
        {"full model", idle, 0.0f, 308, {268, 269, 0.0f}},
        {"turn on 312 frames is rescaled", turn, 0.0f, 312, {310, 310, 0.0f}},
        {"turn on 313 frames is not", turn, 1.0f, 313, {309, 310, 0.0f}},
        {"no frames", idle, 3.0f, 0, {0, 0, 0.0f}},
        {"one frame", idle, 3.25f, 1, {0, 0, 0.25f}},
        {"empty range", {5, 5, 10.0f, true}, 1.0f, 308, {0, 0, 0.0f}},
        {"reversed range", {9, 5, 10.0f, false}, 1.0f, 308, {0, 0, 0.0f}},
        {"one-frame loop", dead, 123.75f, 308, {29, 29, 0.75f}},
        {"one-shot", death, 12.5f, 308, {12, 13, 0.5f}},
        {"one-shot long after", death, 1000.5f, 308, {29, 29, 0.5f}},
        {"one-shot before its start", death, -3.5f, 308, {0, 1, 0.0f}},
        {"loop before its start", walk, -0.5f, 308, {212, 193, 0.5f}},
        {"NaN", walk, kNan, 308, {193, 193, 0.0f}},
        {"infinite", walk, kInf, 308, {193, 193, 0.0f}},
        {"minus infinite", death, -kInf, 308, {0, 0, 0.0f}},
        {"huge one-shot", death, 3e38f, 308, {29, 29, 0.0f}},
    };
    for (const Case& c : cases) {
        const FrameSample got = sample_frames(c.range, c.tf, c.frames);
        EXPECT_EQ(got.frame_a, c.want.frame_a) << c.what;
        EXPECT_EQ(got.frame_b, c.want.frame_b) << c.what;
        EXPECT_FLOAT_EQ(got.blend, c.want.blend) << c.what;
    }

    // A huge rate on a loop stays inside the range.
    const FrameSample huge = sample_frames(walk, 3e38f, 308);
    // Only the bounds are checked here: 193 to 212 for the frame, and a blend below 1.
    EXPECT_GE(huge.frame_a, 193u);
    EXPECT_LT(huge.frame_a, 213u);
    EXPECT_GE(huge.blend, 0.0f);
    EXPECT_LT(huge.blend, 1.0f);
}

// The sampling read plainly: fmod, floor and trunc, and saturating casts everywhere.
struct PlainBounds {
    // First frame after any rescaling to the model's frame count.
    std::uint64_t first = 0;
    // Number of frames from first on. It is 0 for an empty range and wraps to a huge value for a
    // reversed one, which plain_sample turns away before it uses the bounds.
    std::uint64_t count = 0;
};
// Gives the part of the range that fits on n frames. For 268..291 on 190 frames the factor is
// 190/308, about 0.617, which gives first 165, end 179 and count 14.
PlainBounds plain_bounds(const AnimRange& range, std::uint64_t n) {
    // A plain cast of a negative or too large float to an unsigned integer is undefined in C++;
    // saturating gives 0 or the largest value instead.
    const auto cut = [](float v) { return common::saturating_cast<std::uint64_t>(v); };
    if (!(n > 1 && n < range.end)) return {range.first, range.end - range.first};
    const float s = static_cast<float>(n) / 308.0f;
    // Stopping at n - 2 leaves room for one frame before the cap of n - 1 on the end, so a
    // rescaled range has a count of at least 1.
    const std::uint64_t first = std::min(cut(static_cast<float>(range.first) * s), n - 2);
    const std::uint64_t end = std::min(std::max(cut(static_cast<float>(range.end) * s), first + 1), n - 1);
    return {first, end - first};
}

// The reference for sample_frames. It keeps the general path's order of float operations, since
// another order could round differently and break the bitwise comparison.
FrameSample plain_sample(const AnimRange& range, float tf, std::uint64_t n) {
    const auto cut = [](float v) { return common::saturating_cast<std::uint64_t>(v); };
    // Must come before last is computed, because n - 1 wraps when n is 0.
    if (n == 0 || range.first >= range.end) return {};
    const auto [first, count] = plain_bounds(range, n);
    const std::uint64_t last = n - 1;
    // A time that is not finite shows the first frame alone, clamped to the model's last frame.
    if (count == 0 || !std::isfinite(tf)) return {std::min(first, last), std::min(first, last), 0.0f};
    std::uint64_t i = 0;
    std::uint64_t j = 0;
    float blend = 0.0f;
    if (!range.looping) {
        // A negative time floors below zero and saturates to frame 0; a late one stops at the last
        // frame of the range.
        i = std::min(cut(std::floor(tf)), count - 1);
        j = std::min(i + 1, count - 1);
        // The fraction of a negative time is zero or negative, so the clamp gives 0: at -3.5 frame
        // 0 shows without any of frame 1.
        blend = std::clamp(tf - std::trunc(tf), 0.0f, 1.0f);
    } else {
        const float span = static_cast<float>(count);
        float m = std::fmod(tf, span);
        // fmod keeps the sign of tf, so a time before the start is moved up by one loop: -0.5 on
        // 20 frames becomes 19.5, the last frame half blended into the first.
        if (m < 0.0f) m += span;
        // Adding the span to a tiny negative remainder can round up to the span itself, as -1e-30
        // + 20 gives 20; that index wraps to 0.
        i = cut(m) < count ? cut(m) : 0;
        j = i + 1 == count ? 0 : i + 1;
        // Subtracts the cut of m rather than i, so the blend is 0 and not the whole count when i
        // has just wrapped.
        blend = m - static_cast<float>(cut(m));
    }
    return {std::min(first + i, last), std::min(first + j, last), blend};
}

// Time positions of every magnitude and sign, and beside the whole multiples of the count,
// where the remainder's quotient rounds across a whole number.
std::vector<float> positions(std::uint64_t count, std::mt19937& random) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::vector<float> out = {0.0f,
                              -0.0f,
                              0.25f,
                              0.5f,
                              0.999f,
                              1.0f,
                              13.5f,
                              1000.5f,
                              8388607.5f,
                              8388608.0f,
                              8388609.0f,
                              16777216.0f,
                              3e38f,
                              kInf,
                              -kInf,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::denorm_min()};
    for (float m = 1e-30f; m < 3e38f; m *= 3.7f) out.push_back(m);
    for (int i = 0; i < 40; ++i) out.push_back(static_cast<float>(i) / 8.0f);
    const auto span = static_cast<float>(count);
    // The last two factors give the multiples of the span on either side of 2^24, where sampling
    // changes path.
    for (const float k : {1.0f, 2.0f, 3.0f, 7.0f, 1000.0f, 123457.0f, std::floor(16777216.0f / span),
                          std::floor(16777216.0f / span) + 1.0f}) {
        const float at = k * span;
        // The neighbouring floats test the quotient at its hardest: just under a multiple it must
        // not round up to the next whole number.
        out.insert(out.end(), {at, std::nextafter(at, 0.0f), std::nextafter(at, kInf), at - 0.5f, at + 0.5f});
    }
    // The default range covers all 32-bit patterns, so denormals, infinities and NaNs can turn up
    // as well.
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 60; ++i) out.push_back(std::bit_cast<float>(bits(random)));
    std::uniform_real_distribution<float> game_time(0.0f, 200000.0f);
    for (int i = 0; i < 60; ++i) out.push_back(game_time(random));
    // Taken before the loop, which appends to the vector it reads; testing against the growing
    // size would not end.
    const std::size_t positive = out.size();
    for (std::size_t i = 0; i < positive; ++i) out.push_back(-out[i]);
    return out;
}

// Proves the small path equal to the plain reading where it applies, and the general path
// elsewhere, for looping and one-shot ranges alike.
TEST(RigFrameSampling, MatchesThePlainReadingBitForBit) {
    constexpr std::uint64_t kBig = std::uint64_t{1} << 24;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::vector<AnimRange> ranges;
    for (const BuiltinAnim& row : kBuiltinAnimations) ranges.push_back(row.range);
    // The ranges sit on both sides of 2^24: one ending at kBig - 1 can still take the small path,
    // one ending at kBig cannot. Sampling does not read the rate, so it is left out, and looping
    // is set in the loop below.
    for (const AnimRange r : std::initializer_list<AnimRange>{{0, 1},
                                                              {5, 5},
                                                              {9, 5},
                                                              {0, 2},
                                                              {307, 308},
                                                              {0, kBig - 1},
                                                              {1, kBig - 1},
                                                              {kBig - 9, kBig - 1},
                                                              {kBig - 9, kBig},
                                                              {kBig - 1, kBig + 1},
                                                              {kBig * 3, kBig * 3 + 7},
                                                              {0, kBig + 5},
                                                              {0, kMax},
                                                              {kMax - 3, kMax}}) {
        ranges.push_back(r);
    }
    // Includes no frames, one frame, counts just below and at the ends of ranges, where rescaling
    // stops, and both sides of 2^24.
    const std::uint64_t frame_counts[] = {0,   1,    2,        3,    190,      307, 308,
                                          313, 1000, kBig - 1, kBig, kBig + 1, kMax};
    // A fixed seed, so that a failing position comes up again on the next run.
    std::mt19937 random(38);
    for (AnimRange range : ranges) {
        for (const bool looping : {false, true}) {
            range.looping = looping;
            for (const std::uint64_t n : frame_counts) {
                // Uses the rescaled count, so that the positions lie beside multiples of the loop
                // really played. An empty range has count 0 and is raised to 1 for the division in
                // positions.
                const std::uint64_t count = std::max<std::uint64_t>(plain_bounds(range, n).count, 1);
                for (const float tf : positions(count, random)) {
                    const FrameSample want = plain_sample(range, tf, n);
                    const FrameSample got = sample_frames(range, tf, n);
                    // Compares the blend by its bits because == takes -0 and +0 as equal, and a
                    // looping range at -0.0 gives a blend of -0. An assertion stops at the first
                    // mismatch rather than reporting thousands.
                    ASSERT_TRUE(got.frame_a == want.frame_a && got.frame_b == want.frame_b &&
                                std::bit_cast<std::uint32_t>(got.blend) ==
                                    std::bit_cast<std::uint32_t>(want.blend))
                        << range.first << ".." << range.end << (looping ? " looping" : " once") << " on " << n
                        << " frames at " << tf << ": got " << got.frame_a << ", " << got.frame_b << ", "
                        << got.blend << "; want " << want.frame_a << ", " << want.frame_b << ", "
                        << want.blend;
                }
            }
        }
    }
}

// The phase is the low byte of the name's hash over 255, so it lies in 0 to 1 with both ends
// included: 97 gives about 0.38.
TEST(RigPhase, NameHashModulo256) {
    struct Case {
        std::string_view name;
        std::uint32_t low_byte;
    };
    const Case cases[] = {{"", 0}, {"a", 97}, {"ab", 33}, {"kestrel-the-long-name", 209}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(name_phase(c.name), static_cast<float>(c.low_byte) / 255.0f) << c.name;
}

// A bot on the ground; without on_ground the legs would pick a jump before looking at landing,
// speed or turning.
game::ArenaBot standing_bot() {
    game::ArenaBot bot;
    bot.health = game::Health{100, 100};
    bot.move.on_ground = 1;
    return bot;
}

TEST(RigChoice, TorsoPainThenAttackThenStandAndTheGesture) {
    game::ArenaBot bot = standing_bot();
    bot.last_hit_time = 10.0f;
    bot.last_fire = 10.0f;
    struct Case {
        float t;
        Anim want;
    };
    // The hit and the shot both happen at 10. Pain holds for 0.25 s and hides the attack, which
    // shows from then until 0.4 s after the shot.
    for (const Case c :
         {Case{10.1f, Anim::TorsoPain1}, Case{10.3f, Anim::TorsoAttack}, Case{10.45f, Anim::TorsoStand}})
        EXPECT_EQ(choose_torso(bot, c.t), c.want) << c.t;

    bot.gesture_start = 20.0f;
    // The gesture lasts 2.7 s from its start: 2.6 s in it still shows, 2.8 s in it is over.
    EXPECT_EQ(choose_torso(bot, 22.6f), Anim::TorsoGesture);
    EXPECT_EQ(choose_torso(bot, 22.8f), Anim::TorsoStand);
    bot.last_hit_time = 22.5f;  // pain goes first
    EXPECT_EQ(choose_torso(bot, 22.6f), Anim::TorsoPain1);
}

TEST(RigChoice, LegsByGroundLandingDirectionSpeedAndTurn) {
    struct Case {
        const char* what;
        glm::vec3 velocity;
        float yaw;
        bool on_ground;
        float landed_at;
        float turn_time;
        float t;
        Anim want;
    };
    // Stands for an event so far in the past that its time window is closed.
    const float never = game::kNever;
    // Speed limits are strict, so exactly 40 is idle and exactly 120 walks. Backward means under
    // -20 along the yaw, but walking back also needs a speed above 40; hence 30 backwards picks
    // the backward landing and afterwards idle. At yaw -90 the view points along -y, so a velocity
    // of +50 in y is backward.
    const Case cases[] = {
        {"in the air", {100, 0, 0}, 0, false, never, never, 5, Anim::LegsJump},
        {"in the air backwards", {-30, 0, 0}, 0, false, never, never, 5, Anim::LegsJumpB},
        {"landing walking back at 30", {-30, 0, 0}, 0, true, 5.0f, never, 5.1f, Anim::LegsLandB},
        {"then idle", {-30, 0, 0}, 0, true, 5.0f, never, 5.2f, Anim::LegsIdle},
        {"or turning", {-30, 0, 0}, 0, true, 5.0f, 5.0f, 5.2f, Anim::LegsTurn},
        {"turn over", {-30, 0, 0}, 0, true, 5.0f, 5.0f, 5.35f, Anim::LegsIdle},
        {"landing forward", {200, 0, 0}, 0, true, 5.0f, never, 5.1f, Anim::LegsLand},
        {"back at 50", {-50, 0, 0}, 0, true, never, never, 5, Anim::LegsBack},
        {"back by the yaw", {0, 50, 0}, -90, true, never, never, 5, Anim::LegsBack},
        {"40 is idle", {40, 0, 0}, 0, true, never, never, 5, Anim::LegsIdle},
        {"41 walks", {41, 0, 0}, 0, true, never, never, 5, Anim::LegsWalk},
        {"120 walks", {0, 120, 0}, 0, true, never, never, 5, Anim::LegsWalk},
        {"121 runs", {0, 121, 0}, 0, true, never, never, 5, Anim::LegsRun},
    };
    for (const Case& c : cases) {
        game::ArenaBot bot = standing_bot();
        bot.move.velocity = c.velocity;
        bot.move.angles.y = c.yaw;
        bot.move.on_ground = c.on_ground ? 1 : 0;
        bot.landed_at = c.landed_at;
        bot.turn_time = c.turn_time;
        EXPECT_EQ(choose_legs(bot, c.t), c.want) << c.what;
    }
}

TEST(RigChoice, StartTimesAndTheLegsRate) {
    const RigAnimations anims = resolve_animations({});
    game::ArenaBot bot = standing_bot();  // name "": phase 0
    bot.move.velocity = {160, 0, 0};      // runs at rate 0.5
    // The first call finds no shown animation and sets both starts to t, so the elapsed time is 0
    // and the run begins on its first frame.
    EXPECT_EQ(animate_live_bot(bot, anims, 2.0f, 0.0f, 308, 308).lower, (FrameSample{213, 214, 0.0f}));
    // The stored id is the range's first frame, not the Anim value.
    EXPECT_EQ(bot.legs_anim, 213u);
    EXPECT_EQ(bot.torso_anim, 171u);
    // Kept while the run goes on: 20 fps x 0.5 x 1 s = frame 10 of the run.
    RigFrames frames = animate_live_bot(bot, anims, 3.0f, 0.0f, 308, 308);
    EXPECT_EQ(bot.legs_anim_start, 2.0f);
    EXPECT_EQ(frames.lower.frame_a, 223u);
    EXPECT_EQ(frames.upper.frame_a, 171u);  // 20 frames of a 5-frame loop

    bot.move.velocity = {480, 0, 0};  // rate 1.5 over 2 s: 60 frames, 8 past the 13-frame loop
    // The current rate applies to the whole time since the start, not just to the last second, so
    // a change of speed also shifts the frame.
    frames = animate_live_bot(bot, anims, 4.0f, 0.0f, 308, 308);
    EXPECT_EQ(frames.lower.frame_a, 213u + 8u);

    bot.move.velocity = {0, 0, 0};  // idle from now on
    animate_live_bot(bot, anims, 4.5f, 0.0f, 308, 308);
    EXPECT_EQ(bot.legs_anim, 268u);
    EXPECT_EQ(bot.legs_anim_start, 4.5f);
    // Legs and torso keep separate starts: the change to idle restarts the legs only.
    EXPECT_EQ(bot.torso_anim_start, 2.0f);

    // A rig range sharing the run's first frame plays at the run's rate.
    std::map<std::string, AnimRange, std::less<>> table = {{"LEGS_IDLE", {213, 226, 20.0f, true}}};
    const RigAnimations shared = resolve_animations(table);
    game::ArenaBot slow = standing_bot();
    animate_live_bot(slow, shared, 1.0f, 0.0f, 308, 308);
    // The bot stands still, so the rate is 0 clamped up to 0.5, giving 20 x 0.5 x 1 s = 10 frames.
    // At the plain rate of 1 it would be 20, or 7 past the 13-frame loop.
    EXPECT_EQ(animate_live_bot(slow, shared, 2.0f, 0.0f, 308, 308).lower.frame_a, 213u + 10u);
}

TEST(RigChoice, BotsWithOneNameMoveInStep) {
    const RigAnimations anims = resolve_animations({});
    const auto legs = [&](std::string_view name) {
        game::ArenaBot bot = standing_bot();
        bot.state.name = std::string(name);
        // The phase argument alone sets the offset; the name stored in the bot is not read. At the
        // first call no time has elapsed, so idle at 15 fps shows frame 268 + 5 for "a" and 268 +
        // 1 for "ab".
        return animate_live_bot(bot, anims, 7.0f, name_phase(name), 308, 308).lower;
    };
    EXPECT_EQ(legs("a"), legs("a"));
    EXPECT_NE(legs("a").frame_a, legs("ab").frame_a);
}

TEST(RigChoice, DeathThenDeadPose) {
    const RigAnimations anims = resolve_animations({});
    game::ArenaBot bot;
    bot.health.current = 0;
    bot.death_time = 0.5f;  // 1.7f - 0.5f is 1.2f exactly
    bot.death_variant = 4;  // mod 3: the second death, 30..60 at 25 fps
    // 1.1 s at 25 fps is position 27.5, so frame 30 + 27 = 57, half blended; the tolerance allows
    // for 1.6f being inexact.
    const RigFrames dying = animate_dead_bot(bot, anims, 1.6f, 308, 308);
    EXPECT_EQ(dying.lower.frame_a, 57u);
    EXPECT_EQ(dying.upper.frame_a, 57u);
    EXPECT_NEAR(dying.lower.blend, 0.5f, 1e-3f);
    // The dying animation needs less than 1.2 s since death, so at exactly 1.2 s the one-frame
    // dead pose takes over.
    const RigFrames lying = animate_dead_bot(bot, anims, 1.7f, 308, 50);
    EXPECT_EQ(lying.lower.frame_a, 59u);
    EXPECT_EQ(lying.lower.frame_b, 59u);
    // Each part by its own frame count: 59..60 on 50 frames is 9..10.
    EXPECT_EQ(lying.upper.frame_a, 9u);
    EXPECT_EQ(lying.upper.frame_b, 9u);
}

TEST(RigChoice, RemotePlayersUseTheBuiltInRowsAndTheirOwnThresholds) {
    struct Case {
        const char* what;
        glm::vec2 velocity;
        std::uint8_t on_ground;
        std::uint8_t firing;
        float t;
        std::uint64_t legs_a;
        std::uint64_t torso_a;
    };
    // Remote players have no stored start, phase or speed-based rate: the position is simply fps
    // times the clock.
    const Case cases[] = {
        // 150 u/s walks (a bot would run): 20 fps x 0.5 s = frame 10.
        {"walks at 150", {150, 0}, 1, 0, 0.5f, 203, 171},
        {"runs above 200", {0, 201}, 1, 1, 0.5f, 223, 137},
        {"idle at 15 fps", {40, 0}, 1, 0, 0.5f, 275, 171},
        {"in the air", {300, 0}, 0, 0, 0.1f, 250, 173},
    };
    for (const Case& c : cases) {
        RemotePose pose;
        pose.velocity = c.velocity;
        pose.on_ground = c.on_ground;
        pose.firing = c.firing;
        const RigFrames frames = animate_remote(pose, c.t, 308, 308);
        EXPECT_EQ(frames.lower.frame_a, c.legs_a) << c.what;
        EXPECT_EQ(frames.upper.frame_a, c.torso_a) << c.what;
    }
}

TEST(RigColours, SpawnPulseHitFlashHeadAndDeath) {
    game::ArenaBot bot;
    bot.tint = {0.2f, 0.4f, 0.6f, 0.8f};
    struct Case {
        const char* what;
        float spawn_protection_until;
        float last_hit_time;
        float t;
        glm::vec3 want;
    };
    const float never = game::kNever;
    // sin(6 pi t) is 1 at t = 1/12 + k/3: the colour reaches the pulse's target.
    const float pulse_top = 10.0f + 1.0f / 12.0f;
    // A hit adds 0.6k to red and scales green and blue by 1 - 0.4k, where k falls from 1 to 0 over
    // 0.25 s. At 0.125 s k is 0.5, so red is 0.2 + 0.3 and green is 0.4 x 0.8.
    const Case cases[] = {
        {"plain tint", 0.0f, never, 5.0f, {0.2f, 0.4f, 0.6f}},
        {"pulse at its top", 20.0f, never, pulse_top, {0.6f, 0.9f, 1.4f}},
        {"pulse after protection", 10.0f, never, pulse_top, {0.2f, 0.4f, 0.6f}},
        {"hit now", 0.0f, 5.0f, 5.0f, {0.8f, 0.24f, 0.36f}},
        {"hit 0.125 s ago", 0.0f, 5.0f, 5.125f, {0.5f, 0.32f, 0.48f}},
        {"hit 0.25 s ago", 0.0f, 5.0f, 5.25f, {0.2f, 0.4f, 0.6f}},
    };
    for (const Case& c : cases) {
        bot.spawn_protection_until = c.spawn_protection_until;
        bot.last_hit_time = c.last_hit_time;
        const RigColours colours = live_colours(bot, c.t);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(colours.body[i], c.want[i], 1e-4f) << c.what << " " << i;
            // The head is capped at 1 while the body is not: at the pulse's top a body blue of 1.4
            // would give 1.26.
            EXPECT_NEAR(colours.head[i], std::fmin(c.want[i] * 0.65f + 0.35f, 1.0f), 1e-4f)
                << c.what << " " << i;
        }
        EXPECT_EQ(colours.body.a, 0.8f);
        EXPECT_EQ(colours.head.a, 0.8f);
    }

    const RigColours dead = dead_colours({1.0f, 0.5f, 0.2f, 0.8f});
    EXPECT_NEAR(dead.body.r, 0.55f, 1e-6f);
    EXPECT_NEAR(dead.body.g, 0.275f, 1e-6f);
    EXPECT_NEAR(dead.body.b, 0.11f, 1e-6f);
    // The head is lightened from the body already darkened, not from the tint.
    EXPECT_NEAR(dead.head.r, 0.55f * 0.65f + 0.35f, 1e-6f);
    EXPECT_EQ(dead.head.a, 0.8f);
}

TEST(RigColours, RemoteTeamsAndThePalette) {
    struct Case {
        std::uint8_t team;
        std::uint8_t colour_index;
        glm::vec3 want;
    };
    // Teams 1 and 2 ignore the colour index; any other team value, 3 included, takes the palette,
    // where index 13 wraps round to 1.
    const Case cases[] = {
        {1, 5, {1.0f, 0.3f, 0.3f}},
        {2, 5, {0.3f, 0.55f, 1.0f}},
        {0, 13, glm::vec3(game::kBotTints[1])},
        {3, 11, glm::vec3(game::kBotTints[11])},
    };
    for (const Case& c : cases) {
        RemotePose pose;
        pose.team = c.team;
        pose.colour_index = c.colour_index;
        const RigColours colours = remote_colours(pose);
        EXPECT_EQ(colours.body, glm::vec4(c.want, 1.0f)) << int{c.team} << " " << int{c.colour_index};
        // Unlike bots, remote players get no lighter head.
        EXPECT_EQ(colours.head, colours.body);
    }
}

}  // namespace
}  // namespace kr::engine
