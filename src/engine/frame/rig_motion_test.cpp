/*
 * Checks the pose math of bots and remote players against values worked out by hand or rebuilt
 * from plain GLM transforms. Small builders make a synthetic three-part rig, a live bot and a
 * flung body. Each test then sets only the fields it cares about and calls one step or transform
 * function. The stepping functions change the bot they are given, so the tests that loop over
 * frames compute their expected values from the state held before each call. The terms are tested
 * alone first, and the composed matrices are then compared with a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/frame/rig.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::engine {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kDeg = kPi / 180.0f;

// A rig part of `frames` frames whose every frame holds one tag at `origin`, unrotated.
std::shared_ptr<const renderer::Md3GpuModel> part(std::uint64_t frames, std::string tag = {},
                                                  glm::vec3 origin = glm::vec3(0.0f)) {
    // An empty tag name leaves the tag list empty, which is how the tests get a part without
    // attachment points. Otherwise there is one tag per frame, all alike, so blending two frames
    // gives the same transform whatever the blend.
    auto md3 = std::make_shared<model::Md3Model>();
    md3->frames.resize(frames);
    if (!tag.empty()) {
        md3->tags_per_frame = 1;
        for (std::uint64_t f = 0; f < frames; ++f)
            md3->tags.push_back({tag, {origin.x, origin.y, origin.z}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}});
    }
    auto gpu = std::make_shared<renderer::Md3GpuModel>();
    gpu->model = std::move(md3);
    return gpu;
}

// With these offsets and no scale or turn, the upper body sits 20 above the lower one and the head
// 15 above that, 35 in total. The head part needs no tag because nothing is attached to it.
RigModels tagged_rig() {
    return {part(308, "tag_torso", {0, 0, 20}), part(308, "tag_head", {0, 0, 15}), part(1)};
}

// The legs start at the view yaw, so there is no lag to work off and the first step adds no turn
// of its own. A test that wants lag overwrites legs_yaw afterwards.
game::ArenaBot live_bot(glm::vec3 velocity = glm::vec3(0.0f), float yaw = 0.0f) {
    game::ArenaBot bot;
    bot.health = game::Health{100, 100};
    bot.move.on_ground = 1;
    bot.move.velocity = velocity;
    bot.move.angles.y = yaw;
    bot.legs_yaw = yaw;
    return bot;
}

// GLM matrices are indexed column first, so a mismatch reported at [3][r] is in the translation
// and one in columns 0 to 2 is in the rotation or scale. A tolerance of 0 demands equal values.
void expect_near(const glm::mat4& got, const glm::mat4& want, float tolerance, const std::string& what) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(got[c][r], want[c][r], tolerance) << what << " [" << c << "][" << r << "]";
}

TEST(RigMotion, SizeFactorByTheNamesByteSum) {
    // The table index is the byte sum modulo 5. Five 'd' bytes of 100 give 500 and index 0,
    // swapping the last for 'f' gives 502 and index 2, and 'e' alone is 101 and index 1. The empty
    // name sums to 0 and shares index 0.
    struct Case {
        std::string_view name;
        float want;
    };
    const Case cases[] = {
        {"ddddd", 0.93f * 1.55f}, {"ddddf", 1.06f * 1.55f}, {"", 0.93f * 1.55f}, {"e", 1.0f * 1.55f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(size_factor(c.name), c.want) << c.name;
    EXPECT_NEAR(size_factor("ddddd"), 1.4415f, 1e-6f);
    EXPECT_NEAR(size_factor("ddddf"), 1.643f, 1e-6f);
}

TEST(RigMotion, HipTurnLeanBobAndTwist) {
    struct Case {
        const char* what;
        glm::vec3 velocity;
        float yaw;
        bool on_ground;
        float phase;
        float t;
        float hip_degrees;
        float lean;
        float bob;
        float twist;
    };
    const float a = kPi / 20.0f;  // sin(10 a) = 1
    const float b = kPi / 16.0f;  // sin(8 b) = 1
    // The hips take 0.35 of the angle between travel and view: a pure strafe gives 0.35 * 90 =
    // 31.5 degrees and a diagonal 0.35 * 45 = 15.75. Running backwards gives 0, not a half turn.
    // At 100 units per second bob and twist shrink to 100 / 320 = 0.3125 of their run size. In the
    // air the hips stay at the view yaw and the bob is 0, while lean and twist carry on.
    const Case cases[] = {
        {"straight run, bob top", {320, 0, 0}, 0, true, 0, a, 0, 0, 1.8f, 0.03f * std::sin(8 * a)},
        {"straight run, twist top", {320, 0, 0}, 0, true, 0, b, 0, 0, 1.8f * std::sin(10 * b), 0.03f},
        {"walk at 100",
         {0, 100, 0},
         90,
         true,
         0,
         1,
         90,
         0,
         0.3125f * 1.8f * std::sin(7.0f),
         0.03f * 0.3125f * std::sin(5.0f)},
        {"standing", {0, 0, 0}, 0, true, 0.25f, 2, 0, 0, 1.5f * std::sin(kPi / 2 + 2.8f), 0},
        {"strafing left", {0, 320, 0}, 0, true, 0, 0, 31.5f, 0.18f, 0, 0},
        {"strafing right", {0, -320, 0}, 0, true, 0, 0, -31.5f, -0.18f, 0, 0},
        {"at 45 degrees", {100, 100, 0}, 0, true, 0, 0, 15.75f, 0.18f, 0, 0},
        {"backwards", {-200, 0, 0}, 0, true, 0, 0, 0, 0, 0, 0},
        {"in the air", {320, 0, 0}, 30, false, 0, a, 30, -0.18f, 0, 0.03f * std::sin(8 * a)},
    };
    for (const Case& c : cases) {
        game::ArenaBot bot = live_bot(c.velocity, c.yaw);
        bot.move.on_ground = c.on_ground ? 1 : 0;
        const BodyTerms terms = live_body_terms(bot, c.t, c.phase, nullptr);
        EXPECT_NEAR(terms.hip_yaw / kDeg, c.hip_degrees, 1e-3f) << c.what;
        EXPECT_NEAR(terms.lean, c.lean, 1e-5f) << c.what;
        EXPECT_NEAR(terms.bob, c.bob, 1e-4f) << c.what;
        EXPECT_NEAR(terms.twist, c.twist, 1e-5f) << c.what;
        // Without a heightmap there is no slope to follow, so the tilt must be exactly 0 and not
        // merely small.
        EXPECT_EQ(terms.tilt_pitch, 0.0f) << c.what;
    }
}

TEST(RigMotion, UpperBodyTurnsBackFromTheHips) {
    const RigModels parts = tagged_rig();
    game::ArenaBot bot = live_bot({100, 100, 0});
    // At time 0 the twist, which follows sin(8 t), is 0, and the fresh bot has no lag or flinch.
    // The hip turn is then the only thing the upper body has to undo.
    const RigTransforms at =
        live_transforms(bot, parts, RigFrames{}, 0.0f, 1.0f / 60.0f, 0.0f, 1.0f, nullptr);
    const BodyTerms terms = live_body_terms(bot, 0.0f, 0.0f, nullptr);
    EXPECT_NEAR(terms.hip_yaw, 15.75f * kDeg, 1e-5f);
    const glm::mat4 torso = glm::translate(glm::mat4(1.0f), {0, 0, 20});
    const glm::mat4 back = glm::rotate(glm::mat4(1.0f), -terms.hip_yaw, {0, 0, 1});
    expect_near(at.upper, at.lower * torso * back, 1e-5f, "upper");
}

TEST(RigMotion, LegsYawLagsATurnByAtMost12Degrees) {
    game::ArenaBot bot = live_bot({}, 90.0f);
    bot.legs_yaw = 0.0f;
    const float dt = 1.0f / 60.0f;
    const float keep = std::exp(-8.0f * dt);
    // The expected gap is tracked apart from the bot, shrinking by e^(-8/60), about 0.875, each
    // frame. From 90 degrees it stays above 12 for the first 15 frames, so the returned lag is
    // clamped there, while legs_yaw itself follows the unclamped curve. The sixteenth frame leaves
    // about 10.7 and the lag is then the true gap.
    float behind = 90.0f;
    for (int frame = 0; frame < 40; ++frame) {
        const float lag = step_legs_yaw(bot, dt);
        behind *= keep;
        EXPECT_NEAR(bot.legs_yaw - 90.0f, -behind, 1e-3f) << frame;
        EXPECT_NEAR(lag, std::fmax(-behind, -12.0f), 1e-3f) << frame;
    }
    EXPECT_GT(step_legs_yaw(bot, dt), -12.0f);

    // Across ±180 the lag is the short way round.
    game::ArenaBot seam = live_bot({}, -179.0f);
    // The raw difference is -179 - 179 = -358, which wraps to 2. The first step therefore puts the
    // legs near -180.75, less than 2 degrees from the view, and legs_yaw may go past -180 without
    // being folded back.
    seam.legs_yaw = 179.0f;
    for (int frame = 0; frame < 100; ++frame) step_legs_yaw(seam, dt);
    EXPECT_NEAR(step_legs_yaw(seam, dt), 0.0f, 1e-3f);
}

TEST(RigMotion, SlopeTiltFromFourHeightSamples) {
    // Heights rise along +x by `slope` units per unit: 4-unit cells with samples slope·4·i.
    const auto ramp = [](float slope) {
        // Both slopes give whole numbers per column, 1 and 2, so the cast to 16 bits drops nothing
        // and the ramp is exact.
        testsupport::HeightmapSpec spec;
        spec.width = 64;
        spec.height = 64;
        spec.units_per_sample = 4.0f;
        for (std::uint64_t j = 0; j < spec.height; ++j)
            for (std::uint64_t i = 0; i < spec.width; ++i)
                spec.samples.push_back(static_cast<std::uint16_t>(static_cast<float>(i) * 4.0f * slope));
        return testsupport::make_heightmap(spec);
    };
    const terrain::Heightmap gentle = ramp(0.25f);
    const terrain::Heightmap steep = ramp(0.5f);
    struct Case {
        const char* what;
        const terrain::Heightmap* map;
        float yaw;
        bool on_ground;
        float pitch;
        float roll;
    };
    // Pitch is positive when the ground rises ahead, and roll is negative when it rises to the
    // right. With samples 16 units either side of the hips, the gentle ramp rises 8 over 32 units,
    // so the angle is atan(0.25), about 0.245. The steep one would give atan(0.5), about 0.464,
    // and stops at the 0.35 limit.
    const Case cases[] = {
        {"facing up the slope", &gentle, 0, true, std::atan(0.25f), 0},
        {"facing down it", &gentle, 180, true, -std::atan(0.25f), 0},
        {"across it, uphill to the right", &gentle, 90, true, 0, -std::atan(0.25f)},
        {"clamped", &steep, 0, true, 0.35f, 0},
        {"in the air", &gentle, 0, false, 0, 0},
        {"no heightmap", nullptr, 0, true, 0, 0},
    };
    EXPECT_NEAR(std::atan(0.25f), 0.245f, 1e-3f);
    for (const Case& c : cases) {
        game::ArenaBot bot = live_bot({}, c.yaw);
        bot.move.origin = {100, 100, 30};
        bot.move.on_ground = c.on_ground ? 1 : 0;
        const BodyTerms terms = live_body_terms(bot, 0.0f, 0.0f, c.map);
        EXPECT_NEAR(terms.tilt_pitch, c.pitch, 1e-4f) << c.what;
        EXPECT_NEAR(terms.tilt_roll, c.roll, 1e-4f) << c.what;
    }
}

TEST(RigMotion, HeadAimsAtTheEnemyWithinLimits) {
    struct Case {
        const char* what;
        std::optional<glm::vec3> enemy;
        float yaw;
        glm::vec2 want;
    };
    const glm::vec3 head{10, 20, 30};
    // Yaw is relative to the view, positive to the left, and a negative pitch looks up. Straight
    // above would be -90 and stops at -30, and 45 degrees down stops at 30. The enemy at (-100,
    // -1) lies at about -179.43 degrees: from yaw 0 that is clamped to -55, but from yaw 179 the
    // difference of -358.43 wraps to 1.573.
    const Case cases[] = {
        {"no enemy", std::nullopt, 0, {0, 0}},
        {"straight above", head + glm::vec3(0, 0, 200), 0, {0, -30}},
        {"below ahead", head + glm::vec3(100, 0, -100), 0, {0, 30}},
        {"within 1 unit", head + glm::vec3(0.5f, 0.5f, 0), 0, {0, 0}},
        {"30 degrees to the left",
         head + glm::vec3(100 * std::cos(30 * kDeg), 100 * std::sin(30 * kDeg), 0),
         0,
         {30, 0}},
        {"behind, to the right", head + glm::vec3(-100, -1, 0), 0, {-55, 0}},
        {"ahead across the seam", head + glm::vec3(-100, -1, 0), 179, {1.573f, 0}},
    };
    for (const Case& c : cases) {
        game::ArenaBot bot = live_bot({}, c.yaw);
        bot.state.enemy = c.enemy;
        const glm::vec2 got = head_target(bot, head);
        EXPECT_NEAR(got.x, c.want.x, 1e-2f) << c.what;
        EXPECT_NEAR(got.y, c.want.y, 1e-3f) << c.what;
    }

    // The look moves 1 - e^(-8 dt) of the way each frame and turns the head about its own place.
    const RigModels parts = tagged_rig();
    game::ArenaBot bot = live_bot();
    bot.state.enemy = glm::vec3(0, 0, 1000);
    const float dt = 0.05f;
    const RigTransforms at = live_transforms(bot, parts, RigFrames{}, 0.0f, dt, 0.0f, 1.0f, nullptr);
    // With dt 0.05 the share covered is 1 - e^(-0.4), about 0.33, so the pitch after one frame is
    // near -9.9 degrees and not the full -30.
    EXPECT_NEAR(bot.head_look_pitch, -30.0f * (1.0f - std::exp(-8.0f * dt)), 1e-4f);
    EXPECT_EQ(bot.head_look_yaw, 0.0f);
    EXPECT_NEAR(at.head[3][2], at.upper[3][2] + 15.0f, 1e-4f);  // the head stays where the tag puts it
    EXPECT_GT(at.head[0][2], 0.0f);                             // and its front rises
}

TEST(RigMotion, MissingTagsAreTheIdentity) {
    const auto tagged = part(2, "tag_torso", {1, 2, 3});
    const glm::mat4 identity(1.0f);
    // The tag fallback is the identity, so a part whose tag can't be found is placed at its
    // parent's own origin. Frames 0 and 1 are the only ones in this part, which makes frame 2 the
    // first without a tag.
    expect_near(rig_tag(*tagged, {0, 1, 0.5f}, "tag_torso"), glm::translate(identity, {1, 2, 3}), 0, "found");
    expect_near(rig_tag(*tagged, {0, 1, 0.5f}, "tag_head"), identity, 0, "other name");
    expect_near(rig_tag(*tagged, {0, 2, 0.5f}, "tag_torso"), identity, 0, "frame past the tags");
    expect_near(rig_tag(*part(3), {}, "tag_torso"), identity, 0, "no tags");
    expect_near(rig_tag(renderer::Md3GpuModel{}, {}, "tag_torso"), identity, 0, "no model");
}

TEST(RigMotion, SpringsStayBoundedAtLowFrameRates) {
    float angle = 0.0f;
    float velocity = 200.0f;
    for (int frame = 0; frame < 1000; ++frame) {
        // A frame of 0.1 s is longer than the 0.092 s a single step can take without growing. It
        // is split into six sub-steps of 1/60 s, the most step_spring takes.
        step_spring(angle, velocity, 0.1f);
        ASSERT_TRUE(std::isfinite(angle) && std::isfinite(velocity)) << frame;
        ASSERT_LE(std::fabs(angle), 45.0f) << frame;
    }
    EXPECT_NEAR(angle, 0.0f, 1e-3f);

    // At 60 fps one sub-step is the plain step.
    const float dt = 1.0f / 60.0f;
    float a = 3.0f, v = 150.0f;
    // The velocity is updated first and the angle then moves by the new velocity: 150 + (-240 -
    // 2700) / 60 = 101, then 3 + 101 / 60, about 4.68. The comparison is exact, so the order of
    // operations here has to match step_spring.
    const float want_v = v + (-80.0f * a - 18.0f * v) * dt;
    const float want_a = a + want_v * dt;
    step_spring(a, v, dt);
    EXPECT_EQ(v, want_v);
    EXPECT_EQ(a, want_a);

    // A velocity that is not finite comes to rest instead of poisoning the angle.
    float b = 1.0f, w = std::numeric_limits<float>::infinity();
    // Infinity plus the damping term of minus infinity is NaN, which also reaches the angle
    // through the same sub-step. The velocity is reset to 0 and the clamp turns the NaN angle into
    // 0, so both end at rest.
    step_spring(b, w, dt);
    EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(b, 0.0f);
}

game::ArenaBot flung_bot(glm::vec3 velocity, glm::vec3 spin) {
    game::ArenaBot bot;
    bot.health.current = 0;
    bot.death_time = 1.0f;
    bot.corpse_active = 1;
    bot.move.origin = {0, 0, 24};  // the floor is at 8 k without a heightmap
    bot.corpse_position = {0, 0, 8};
    bot.corpse_velocity = velocity;
    bot.corpse_spin = spin;
    return bot;
}

TEST(RigMotion, FlungBodyBouncesSlidesAndComesToRest) {
    const float dt = 1.0f / 60.0f;
    const float k = 1.0f;
    game::ArenaBot bot = flung_bot({200, 0, 400}, {0, 0, 3});
    // A rest time above 0 is what marks a body as settled, so the clock has to start above 0 for
    // the moment of rest to be recognised.
    float t = 1.0f;
    bool bounced = false;
    for (int frame = 0; frame < 2000 && bot.corpse_rest_time <= 0.0f; ++frame) {
        t += dt;
        // The step overwrites velocity and spin, so both are copied first and the floor-frame
        // values are worked out from the copies.
        const glm::vec3 v = bot.corpse_velocity;
        const glm::vec3 spin = bot.corpse_spin;
        step_flung_body(bot, t, dt, k, nullptr);
        const glm::quat q = bot.corpse_orientation;
        EXPECT_NEAR(glm::dot(q, q), 1.0f, 1e-5f);
        if (bot.corpse_position.z > 8.0f) continue;
        // A floor frame: 30 % of the downward speed back up, 55 % of the slide, 65 % of the spin.
        const float falling = v.z - 800.0f * dt;
        // Only the first landing has the full speed of the throw; later bounces are much weaker,
        // so the speed is checked once.
        if (!bounced) {
            EXPECT_LT(falling, -300.0f);  // back down from the throw
            bounced = true;
        }
        EXPECT_EQ(bot.corpse_position.z, 8.0f);
        EXPECT_FLOAT_EQ(bot.corpse_velocity.z, falling < 0.0f ? falling * -0.3f : falling) << frame;
        EXPECT_FLOAT_EQ(bot.corpse_velocity.x, v.x * 0.55f) << frame;
        EXPECT_FLOAT_EQ(bot.corpse_spin.z, spin.z * 0.65f * (1.0f - 1.4f * dt)) << frame;
    }
    ASSERT_TRUE(bounced);
    // Resting needs energy below 25 as well as a place near the floor. Gravity adds 13.3 units per
    // second each frame and the bounce returns 0.3 of the fall, so the vertical speed settles near
    // 3.1. Its square, about 9.5, is below the limit once slide and spin have died down.
    ASSERT_GT(bot.corpse_rest_time, 0.0f);
    EXPECT_EQ(bot.corpse_rest_time, t);
    const glm::vec3 rest = bot.corpse_position;
    // A settled body returns at once from the step, so a later time must change neither its place
    // nor the recorded moment.
    step_flung_body(bot, t + 1.0f, dt, k, nullptr);
    EXPECT_EQ(bot.corpse_position, rest);
    EXPECT_EQ(bot.corpse_rest_time, t);

    // On terrain the floor is the ground under the body, plus 8 k.
    testsupport::HeightmapSpec spec;
    spec.width = 16;
    spec.height = 16;
    spec.units_per_sample = 8.0f;
    spec.samples.assign(256, 50);
    const terrain::Heightmap flat = testsupport::make_heightmap(spec);
    game::ArenaBot on_terrain = flung_bot({0, 0, 0}, {0, 0, 0});
    on_terrain.corpse_position = {40, 40, 80};
    // The scale here is 1.5, which lifts the floor 8 * 1.5 = 12 above the ground at 50. The body
    // drops from 80 to 62 and has over three seconds to settle.
    for (int frame = 0; frame < 200; ++frame) step_flung_body(on_terrain, 2.0f + frame * dt, dt, 1.5f, &flat);
    EXPECT_NEAR(on_terrain.corpse_position.z, 50.0f + 12.0f, 1e-3f);
    EXPECT_GT(on_terrain.corpse_rest_time, 0.0f);
}

TEST(RigMotion, DeadRemoteAndBrokenViewTransforms) {
    const RigModels parts = tagged_rig();
    const glm::mat4 identity(1.0f);

    game::ArenaBot dead;
    dead.move.origin = {10, 20, 30};
    dead.move.angles.y = 90.0f;
    const RigTransforms lying = dead_transforms(dead, parts, RigFrames{}, 2.0f);
    const glm::mat4 want_lower =
        glm::scale(glm::rotate(glm::translate(identity, {10, 20, 30}), kPi / 2, {0, 0, 1}), glm::vec3(2.0f));
    expect_near(lying.lower, want_lower, 1e-5f, "dead lower");
    // The tag offset passes through the lower body's scale, so 20 units become 40 and the upper
    // body lands at height 70.
    expect_near(lying.upper, want_lower * glm::translate(identity, {0, 0, 20}), 1e-4f, "dead upper");

    RemotePose pose;
    pose.position = {1, 2, 3};
    pose.yaw = -90.0f;
    const RigTransforms remote = remote_transforms(pose, parts, RigFrames{});
    expect_near(remote.lower, glm::rotate(glm::translate(identity, {1, 2, 3}), -kPi / 2, {0, 0, 1}), 1e-6f,
                "remote lower");
    expect_near(remote.head, remote.lower * glm::translate(identity, {0, 0, 35}), 1e-5f, "remote head");

    // A view that is not finite: a pose facing +x, every smoothed field left as it was.
    game::ArenaBot broken = live_bot({300, 0, 0});
    broken.move.angles.y = std::numeric_limits<float>::quiet_NaN();
    // These values would all move in a normal 0.05 s step; with a view yaw of 0, for instance, the
    // legs would go from 40 to about 26.8. Exact equality afterwards therefore shows that the step
    // left them alone. A NaN written into one of them would carry over into later frames.
    broken.legs_yaw = 40.0f;
    broken.head_look_yaw = 5.0f;
    broken.flinch_twist = 3.0f;
    broken.flinch_twist_velocity = 100.0f;
    broken.state.enemy = glm::vec3(0, 500, 0);
    const RigTransforms at = live_transforms(broken, parts, RigFrames{}, 1.0f, 0.05f, 0.0f, 1.0f, nullptr);
    for (const glm::mat4* m : {&at.lower, &at.upper, &at.head})
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) ASSERT_TRUE(std::isfinite((*m)[c][r]));
    EXPECT_EQ(broken.legs_yaw, 40.0f);
    EXPECT_EQ(broken.head_look_yaw, 5.0f);
    EXPECT_EQ(broken.flinch_twist, 3.0f);
    EXPECT_EQ(broken.flinch_twist_velocity, 100.0f);
}

}  // namespace
}  // namespace kr::engine
