/*
 * Pins down the terrain movement step by running it on small generated height fields and checking
 * speeds, timers and positions, often by exact equality. Each test sets up a body, feeds it
 * commands one slice at a time and reads the state afterwards. Timers and cooldowns carry over
 * from step to step, so the number of steps before a check is part of what is tested. The flat
 * field isolates the speed, friction, jump, slide and dash rules, and the steep one covers slopes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/movement.hpp"
#include "game/movement_test_util.hpp"
#include "support/terrain_fixtures.hpp"
#include "terrain/terrain.hpp"

namespace kr::game {
namespace {

using testing::kSlice;
using testing::run_cmd;
using testing::state_bytes;

constexpr std::uint64_t kGrid = 80;
constexpr float kCell = 16.0f;
constexpr float kGridOrigin = -640.0f;

// A flat field at height 0 everywhere (also off the grid).
terrain::Heightmap flat_field() {
    testsupport::HeightmapSpec spec;
    spec.width = kGrid;
    spec.height = kGrid;
    spec.units_per_sample = kCell;
    spec.origin_x = kGridOrigin;
    spec.origin_y = kGridOrigin;
    spec.ocean_z = 0.0f;
    return testsupport::make_heightmap(spec);
}

// Rises 2 units per unit along +x (normal z ≈ 0.45, too steep to walk), flat along y.
terrain::Heightmap steep_field() {
    testsupport::HeightmapSpec spec;
    spec.width = kGrid;
    spec.height = kGrid;
    spec.units_per_sample = kCell;
    spec.origin_x = kGridOrigin;
    spec.origin_y = kGridOrigin;
    // Neighbouring samples differ by 32 over a 16-unit cell, which gives the slope of 2 along x.
    // Every row repeats the same values, so y adds no slope, and the highest sample, 32 · 79 =
    // 2528, fits in 16 bits.
    spec.samples.resize(kGrid * kGrid);
    for (std::uint64_t j = 0; j < kGrid; ++j)
        for (std::uint64_t i = 0; i < kGrid; ++i)
            spec.samples[j * kGrid + i] = static_cast<std::uint16_t>(32 * i);
    return testsupport::make_heightmap(spec);
}

MoveState standing_at(const terrain::Heightmap& field, float x, float y, float yaw = 0.0f) {
    MoveState s;
    // The origin is kept kPlayerFeet above the surface, which is why tests on the flat field
    // expect a resting z of exactly kPlayerFeet.
    s.origin = {x, y, field.height_at(x, y) + kPlayerFeet};
    s.angles = {0.0f, yaw, 0.0f};
    s.on_ground = 1;
    return s;
}

TEST(TerrainMovement, RunsUpToTheRunSpeedFromRest) {
    const terrain::Heightmap field = flat_field();
    struct Case {
        float pitch;
        float want;
    };
    // Looking 60 degrees up asks for cos 60 of the run speed.
    for (const Case c : {Case{0.0f, 320.0f}, Case{60.0f, 160.0f}, Case{-60.0f, 160.0f}}) {
        MoveState s = standing_at(field, -300.0f, 0.0f);
        s.angles.x = c.pitch;
        // 125 slices of 0.008 s make one second, so at 320 units/s the body covers no more than
        // 320 units from x = −300 and stays on the grid.
        for (int i = 0; i < 125; ++i) s.step_on_terrain(run_cmd(1.0f), MoveParams{}, field);
        const float speed = std::hypot(s.velocity.x, s.velocity.y);
        if (c.pitch == 0.0f)
            EXPECT_EQ(s.velocity.x, 320.0f);
        else
            EXPECT_NEAR(speed, c.want, 0.01f) << c.pitch;
        EXPECT_EQ(s.on_ground, 1);
        EXPECT_EQ(s.origin.z, kPlayerFeet);
    }
}

TEST(TerrainMovement, FrictionBringsABodyToExactlyZero) {
    const terrain::Heightmap field = flat_field();
    MoveState s = standing_at(field, 0.0f, 0.0f);
    s.velocity = {-250.0f, 90.0f, 0.0f};
    int steps = 0;
    // The step limit turns a speed that never reaches exactly zero into a failed check instead of
    // a hang. About 7 steps bring 266 below 100, and about 7 more take off the rest at 14.4 each,
    // so the bound of 40 is loose.
    while (s.velocity != glm::vec3(0.0f) && steps < 1000) {
        s.step_on_terrain(run_cmd(), MoveParams{}, field);
        ++steps;
    }
    EXPECT_EQ(s.velocity, glm::vec3(0.0f));
    // 266 units/s lose 18·266·0.008 per step, then 14.4 per step below the stop speed.
    EXPECT_LT(steps, 40);
    const glm::vec3 rest = s.origin;
    s.step_on_terrain(run_cmd(), MoveParams{}, field);
    EXPECT_EQ(s.origin, rest);
}

TEST(TerrainMovement, SlideStartsOnlyFromTheThresholdAndIsCapped) {
    const terrain::Heightmap field = flat_field();
    struct Case {
        float speed;
        float want;
        bool slides;
    };
    // The start multiplies the speed by 1.35: 220 becomes 297 and 300 becomes 405, while 600 would
    // become 810 and is held at 700. 219 is just under the threshold and must keep its speed.
    const Case cases[] = {
        {219.0f, 219.0f, false}, {220.0f, 297.0f, true}, {300.0f, 405.0f, true}, {600.0f, 700.0f, true}};
    for (const auto& c : cases) {
        MoveState s = standing_at(field, 0.0f, 0.0f);
        // (0.6, 0.8) is a unit vector, so the body moves at c.speed off both axes, and the ratio
        // check below shows that the boost keeps the direction.
        s.velocity = {0.6f * c.speed, 0.8f * c.speed, 0.0f};
        MoveCmd cmd = run_cmd(0.0f, 0.0f, 0.0f);  // a zero slice shows the start without friction
        cmd.slide = 1;
        s.step_on_terrain(cmd, MoveParams{}, field);
        EXPECT_NEAR(std::hypot(s.velocity.x, s.velocity.y), c.want, 0.001f) << c.speed;
        EXPECT_NEAR(s.velocity.y / s.velocity.x, 0.8f / 0.6f, 1e-5f) << c.speed;
        EXPECT_EQ(s.crouched, c.slides ? 1 : 0) << c.speed;
        EXPECT_EQ(s.slide_time, c.slides ? kSlideDuration : 0.0f) << c.speed;
        EXPECT_EQ(s.slide_cooldown, c.slides ? kSlideCooldown : 0.0f) << c.speed;
    }
}

TEST(TerrainMovement, SlideLastsItsTimeAndRestartsOnlyAfterTheCooldown) {
    const terrain::Heightmap field = flat_field();
    MoveState s = standing_at(field, -500.0f, 0.0f);
    s.velocity = {600.0f, 0.0f, 0.0f};
    MoveCmd cmd = run_cmd(1.0f);
    cmd.slide = 1;
    cmd.crouch = 1;
    s.step_on_terrain(cmd, MoveParams{}, field);
    // The starting step already uses up one slice, which is why the count below begins at 1.
    EXPECT_NEAR(s.slide_time, kSlideDuration - kSlice, 1e-6f);
    const float after_start = s.velocity.x;
    // Slide friction is 0.15 of the normal one, and the crouch cap keeps acceleration off.
    EXPECT_NEAR(after_start, 700.0f * (1.0f - 6.0f * 0.15f * kSlice), 0.01f);
    int steps = 1;
    while (s.slide_time > 0.0f && steps < 200) {
        s.step_on_terrain(cmd, MoveParams{}, field);
        ++steps;
    }
    EXPECT_NEAR(steps, 75, 1);  // 0.6 s of 0.008 s slices, give or take the rounding of the sum
    EXPECT_GT(s.slide_cooldown, 0.0f);
    // Back at 600 units/s the body is well above the slide threshold, so a refusal here cannot
    // come from lack of speed.
    s.velocity = {600.0f, 0.0f, 0.0f};
    s.step_on_terrain(cmd, MoveParams{}, field);
    EXPECT_EQ(s.slide_time, 0.0f);  // still cooling down
}

TEST(TerrainMovement, JumpIsRefusedCrouchedAndEndsASlide) {
    const terrain::Heightmap field = flat_field();
    MoveCmd jump = run_cmd();
    jump.jump = 1;

    MoveState crouched = standing_at(field, 0.0f, 0.0f);
    MoveCmd crouch_jump = jump;
    crouch_jump.crouch = 1;
    crouched.step_on_terrain(crouch_jump, MoveParams{}, field);
    EXPECT_EQ(crouched.velocity.z, 0.0f);
    EXPECT_EQ(crouched.on_ground, 1);

    MoveState sliding = standing_at(field, 0.0f, 0.0f);
    sliding.crouched = 1;
    sliding.slide_time = 0.3f;
    MoveCmd slide_jump = jump;
    // Crouch is held here as well, yet the running slide makes the difference: the jump goes
    // through, clears slide_time and stands the body up, where the crouched body above stayed on
    // the ground.
    slide_jump.crouch = 1;
    sliding.step_on_terrain(slide_jump, MoveParams{}, field);
    EXPECT_EQ(sliding.slide_time, 0.0f);
    EXPECT_EQ(sliding.crouched, 0);
    EXPECT_EQ(sliding.velocity.z, 270.0f);
    EXPECT_EQ(sliding.on_ground, 0);

    MoveState standing = standing_at(field, 0.0f, 0.0f);
    standing.step_on_terrain(jump, MoveParams{}, field);
    // Exactly 270 shows that no gravity has come off in the take-off step. The height agrees: 270
    // · 0.008 = 2.16 units gained.
    EXPECT_EQ(standing.velocity.z, 270.0f);
    EXPECT_NEAR(standing.origin.z, kPlayerFeet + 270.0f * kSlice, 1e-4f);
    // Up and back down under gravity, landing on the surface with no downward speed.
    for (int i = 0; i < 200; ++i) standing.step_on_terrain(run_cmd(), MoveParams{}, field);
    EXPECT_EQ(standing.origin.z, kPlayerFeet);
    EXPECT_EQ(standing.velocity.z, 0.0f);
    EXPECT_EQ(standing.on_ground, 1);
}

TEST(TerrainMovement, DashInTheAirFollowsTheViewAndWaitsForItsCooldown) {
    const terrain::Heightmap field = flat_field();
    MoveState s;
    s.origin = {0.0f, 0.0f, 500.0f};
    s.velocity = {-100.0f, 40.0f, 0.0f};
    MoveCmd dash = run_cmd();
    dash.dash = 1;
    s.step_on_terrain(dash, MoveParams{}, field);
    // The dash replaces the old velocity instead of adding to it, so −100 and 40 leave no trace.
    EXPECT_EQ(s.velocity.x, 520.0f);
    EXPECT_EQ(s.velocity.y, 0.0f);
    EXPECT_NEAR(s.dash_time, kDashDuration - kSlice, 1e-6f);
    EXPECT_NEAR(s.dash_cooldown, kDashCooldown - kSlice, 1e-6f);

    s.angles.y = 90.0f;
    for (int i = 0; i < 100; ++i) s.step_on_terrain(run_cmd(), MoveParams{}, field);
    s.origin.z = 500.0f;
    s.step_on_terrain(dash, MoveParams{}, field);  // 0.808 s after the first: refused
    EXPECT_EQ(s.velocity.x, 520.0f);
    for (int i = 0; i < 20; ++i) s.step_on_terrain(run_cmd(), MoveParams{}, field);
    s.origin.z = 500.0f;
    // This is 122 slices, or 0.976 s, after the first dash, so the cooldown has to run out between
    // 0.808 s and 0.976 s. The checks allow a small error because the float cosine of 90 degrees
    // is not exactly zero.
    s.step_on_terrain(dash, MoveParams{}, field);
    EXPECT_NEAR(s.velocity.x, 0.0f, 1e-4f);
    EXPECT_NEAR(s.velocity.y, 520.0f, 1e-4f);
}

TEST(TerrainMovement, TooSteepASlopeCannotBeWalkedUpWhileOtherMotionIsUntouched) {
    const terrain::Heightmap steep = steep_field();
    const terrain::Heightmap flat = flat_field();
    // The rest proves something only while this slope counts as unwalkable, so the test stops here
    // if kMinWalkNormal ever drops to about 0.45 or lower.
    ASSERT_LT(steep.normal_at(0.0f, 0.0f).z, kMinWalkNormal);

    // Uphill (+x): the body stays where it is.
    MoveState up = standing_at(steep, 0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 50; ++i) up.step_on_terrain(run_cmd(1.0f), MoveParams{}, steep);
    EXPECT_EQ(up.origin.x, 0.0f);
    EXPECT_EQ(up.velocity.x, 0.0f);

    // Downhill (−x) and sideways (+y): the first step gives the same velocity as on flat ground.
    for (const float yaw : {180.0f, 90.0f}) {
        MoveState on_slope = standing_at(steep, 0.0f, 0.0f, yaw);
        MoveState on_flat = standing_at(flat, 0.0f, 0.0f, yaw);
        // This velocity points downhill and along the slope with no uphill part, so the slope has
        // nothing to take away. Only one step is compared, because afterwards the two bodies are
        // over different ground.
        on_slope.velocity = on_flat.velocity = {-50.0f, 60.0f, 0.0f};
        on_slope.step_on_terrain(run_cmd(1.0f), MoveParams{}, steep);
        on_flat.step_on_terrain(run_cmd(1.0f), MoveParams{}, flat);
        EXPECT_EQ(on_slope.velocity.x, on_flat.velocity.x) << yaw;
        EXPECT_EQ(on_slope.velocity.y, on_flat.velocity.y) << yaw;
    }
}

TEST(TerrainMovement, SameCommandsFromTheSameStateGiveTheSameBytes) {
    const terrain::Heightmap field = steep_field();
    const auto run = [&] {
        MoveState s = standing_at(field, -200.0f, 30.0f, 20.0f);
        // The 400 commands turn the view by 600 degrees, more than a full circle, so the body
        // faces uphill, downhill and sideways during the run.
        for (const MoveCmd& cmd : testing::mixed_commands()) {
            s.angles.y += 1.5f;
            s.step_on_terrain(cmd, MoveParams{}, field);
        }
        return state_bytes(s);
    };
    EXPECT_EQ(run(), run());
}

TEST(TerrainMovement, ABadTimeSliceChangesNothing) {
    const terrain::Heightmap field = flat_field();
    MoveState s = standing_at(field, 0.0f, 0.0f);
    s.velocity = {100.0f, 0.0f, 0.0f};
    s.slide_time = 0.2f;
    const auto before = state_bytes(s);
    // One state goes through all four bad slices, so each must leave it untouched. The speed, the
    // running slide timer and the held jump give a step that did run something to change.
    for (const float dt : {-0.008f, -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        MoveCmd cmd = run_cmd(1.0f, 0.0f, dt);
        cmd.jump = 1;
        s.step_on_terrain(cmd, MoveParams{}, field);
        EXPECT_EQ(state_bytes(s), before) << dt;
    }
}

}  // namespace
}  // namespace kr::game
