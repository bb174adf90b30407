// Phase 5 on a windowless App: the fixed movement steps, the pads and teleporters with their
// latches, hurt zones, water and drowning, falls and landings (with and without a sound
// system), the demo gate; then the frame's order around it, and the whole program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/frame/frame.hpp"
#include "engine/match/test_util.hpp"
#include "engine/window/event_loop.hpp"
#include "game/rng.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"
#include "support/pk3_writer.hpp"
#include "support/process.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testsupport::BrushWorld;
using testsupport::LogCapture;

// Fed to a phase with an empty accumulator, this runs exactly one movement step.
constexpr float kStep = 0.008f;
// One step of free flight.
constexpr float kFlightStep = 640.0f * kStep;

std::size_t count_lines(const LogCapture& capture, std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& text : capture.texts()) n += text.starts_with(prefix) ? 1 : 0;
    return n;
}

// A floor (top at z = 0) under a pool of water 128 deep over x in [256, 512].
BrushWorld pool_room() {
    // A player standing at x = 384 has its head at z = 64, well below the surface; at x = 0 it
    // stands on dry floor.
    BrushWorld w;
    w.box({-1024, -1024, -16}, {1024, 1024, 0});
    w.box({256, -256, 0}, {512, 256, 128}, testsupport::kFixtureWater);
    return w;
}

// Tests call the phase directly when they need exact steps and a clock that stands still, and use
// `frames` when game time has to advance or the order of the whole frame matters.
class LocalPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        // Restarts the shared random numbers, so that one test's draws do not depend on the tests
        // run before it.
        game::GameRng::reset();
        app = testing_match::make_solo_app();
        // Both clocks start at 10, so a time of 0 in the tests is already past: a zone with its
        // next hit at 0 is due at once.
        app->game_clock = 10.0;
        app->game_time = 10.0f;
        app->spawn_protection_until = 0.0f;
    }
    // Standing on the floor of `w` at (x, y).
    void stand_in(const BrushWorld& w, float x = 0.0f, float y = 0.0f) {
        app->world = game::World::from_bsp(w.build());
        // The origin is 24 units above the feet, which puts the feet on a floor at z = 0.
        app->player_move.stand_at({x, y, 24.0f}, {0, 0, 0});
    }
    // Frames through the whole order, the clock included.
    void frames(int count, float dt) {
        for (int i = 0; i < count; ++i) app->run_frame(loop, dt);
    }
    std::unique_ptr<App> app;
    EventLoop loop;
};

TEST_F(LocalPlayer, TheAccumulatorRunsFixedStepsAndKeepsTheRest) {
    // Free flight without a level moves 5.12 units a step, which counts the steps.
    app->spectating = true;
    app->held.forward = true;
    struct Case {
        const char* what;
        float start;
        float dt;
        int frames;
        int steps;
        float left;
    };
    // In the first case 0.1 s holds 12.5 steps, of which 8 run, leaving 0.1 - 0.064 = 0.036. The
    // second starts there and would leave 0.072, more than the cap allows.
    const Case cases[] = {
        {"a 0.25 s frame, clamped to 0.1", 0.0f, 0.1f, 1, 8, 0.036f},
        {"at most 8 steps and 0.064 s kept", 0.036f, 0.1f, 1, 8, 0.064f},
        {"1000 frames per second, 7 frames", 0.0f, 0.001f, 7, 0, 0.007f},
        {"1000 frames per second, the 8th frame steps", 0.0f, 0.001f, 8, 1, 0.0f},
        {"1000 frames per second, 16 frames", 0.0f, 0.001f, 16, 2, 0.0f},
        {"a frame of exactly one step", 0.0f, 0.008f, 1, 1, 0.0f},
        {"no time", 0.003f, 0.0f, 1, 0, 0.003f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting each case at zero makes the distance along x a direct count of the steps: 8
        // steps reach 40.96.
        app->player_move.origin = glm::vec3(0.0f);
        app->move_accumulator = c.start;
        for (int i = 0; i < c.frames; ++i) app->local_player_phase(c.dt);
        EXPECT_NEAR(app->player_move.origin.x, kFlightStep * static_cast<float>(c.steps), 1e-3f);
        EXPECT_NEAR(app->move_accumulator, c.left, 1e-6f);
    }
}

TEST_F(LocalPlayer, AFollowingSpectatorRidesItsTargetUntilItDiesOrLeaves) {
    app->spectating = true;
    RemoteSample alive;
    alive.arrival = std::chrono::steady_clock::now();
    alive.origin = {100.0f, 50.0f, 24.0f};
    alive.angles = {10.0f, 200.0f, 0.0f};
    // Slot 3 holds a live player and slot 4 a dead one. Slot 9 stays empty for the case without a
    // track.
    app->remote_tracks[3].push(alive);
    RemoteSample dead = alive;
    dead.dead = 1;
    app->remote_tracks[4].push(dead);

    struct Case {
        const char* what;
        std::uint8_t slot;
        bool jump;
        bool follows;
    };
    const Case cases[] = {
        {"a live target", 3, false, true},
        {"a dead target", 4, false, false},
        {"a slot without a track", 9, false, false},
        {"jump ends it", 3, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->player_move.origin = glm::vec3(0.0f);
        // Not zero, so the test can see that riding a target clears the velocity.
        app->player_move.velocity = glm::vec3(1.0f);
        app->following = true;
        app->followed_slot = c.slot;
        // Sent as a key event because the event itself ends the following. Setting the held flag
        // alone would not, as a movement step looks only at the target while following.
        if (c.jump)
            app->key_input(
                loop, window_event::KeyboardInput{std::string_view("Space"), NamedKey::Other, true, false});
        // Empties the accumulator so that each case runs one step, whatever the case before it
        // left.
        app->move_accumulator = 0.0f;
        app->local_player_phase(0.008f);
        if (c.jump)
            app->key_input(
                loop, window_event::KeyboardInput{std::string_view("Space"), NamedKey::Other, false, false});
        EXPECT_EQ(app->following, c.follows);
        if (c.follows) {
            // The target's height of 24 plus the eye lift of 8 gives 32.
            EXPECT_EQ(app->player_move.origin, glm::vec3(100.0f, 50.0f, 32.0f));
            EXPECT_EQ(app->player_move.angles, alive.angles);
            EXPECT_EQ(app->player_move.velocity, glm::vec3(0.0f));
        } else {
            EXPECT_NE(app->player_move.origin, glm::vec3(100.0f, 50.0f, 32.0f));
        }
    }
}

// The left button goes up through the live slots and the right button goes down, both wrapping at
// the ends: from slot 2 the right button reaches 6.
TEST_F(LocalPlayer, SpectatorClicksCycleTheLivePlayers) {
    app->spectating = true;
    RemoteSample alive;
    alive.arrival = std::chrono::steady_clock::now();
    for (std::uint8_t slot : {2, 6}) app->remote_tracks[slot].push(alive);
    // Presses and releases one button, then returns the followed slot, or -1 when nobody is
    // followed.
    const auto click = [&](MouseButton button) {
        app->mouse_input(loop, {button, true});
        app->mouse_input(loop, {button, false});
        return app->following ? int(app->followed_slot) : -1;
    };
    EXPECT_EQ(click(MouseButton::Left), 2);
    EXPECT_EQ(click(MouseButton::Left), 6);
    EXPECT_EQ(click(MouseButton::Left), 2);
    EXPECT_EQ(click(MouseButton::Right), 6);
    // The same button fires a weapon in play, so a spectator's click must not leave the attack
    // held.
    EXPECT_FALSE(app->held.attack);
    // With no tracks left there is nobody to move on to, and the click ends the following.
    app->remote_tracks.clear();
    EXPECT_EQ(click(MouseButton::Right), -1);
}

TEST_F(LocalPlayer, ADashPressedBetweenStepsStillDashes) {
    BrushWorld w = testsupport::arena();
    stand_in(w);
    app->held.dash = true;
    // 4 ms: no step yet, so the request waits.
    app->local_player_phase(0.004f);
    EXPECT_TRUE(app->held.dash);
    EXPECT_EQ(app->player_move.dash_time, 0.0f);
    // The two halves add up to one step of 8 ms, which uses the request and clears it.
    app->local_player_phase(0.004f);
    EXPECT_FALSE(app->held.dash);
    EXPECT_GT(app->player_move.dash_time, 0.0f);
    // Running tops out at 320, so a speed above 400 can only come from the dash.
    EXPECT_GT(std::hypot(app->player_move.velocity.x, app->player_move.velocity.y), 400.0f);
}

TEST_F(LocalPlayer, HasteAndFlightChangeTheSteps) {
    BrushWorld w = testsupport::arena();
    // Runs forward for 125 steps, one second, and returns the horizontal speed reached. The start
    // at x = -400 leaves room for the faster run.
    const auto run = [&](bool haste) {
        stand_in(w, -400.0f);
        app->powerups.fill(std::nullopt);
        // The value is the game time at which the powerup ends. The clock stands at 10, so 100
        // keeps it active throughout.
        if (haste) app->powerups[game::value_of(game::Powerup::Haste)] = 100.0f;
        app->held = HeldInput{};
        app->held.forward = true;
        for (int i = 0; i < 125; ++i) app->local_player_phase(kStep);
        return std::hypot(app->player_move.velocity.x, app->player_move.velocity.y);
    };
    // 320 × 1.3 = 416, the maximum speed under haste.
    EXPECT_NEAR(run(false), 320.0f, 1.0f);
    EXPECT_NEAR(run(true), 416.0f, 1.0f);

    struct Case {
        bool jump, crouch;
        float vz, want;
    };
    // Jump and crouch set the speed outright whatever it was; with neither key, one step of drag
    // turns 100 into 92.
    const Case cases[] = {
        {true, false, 0.0f, 300.0f}, {false, true, 0.0f, -300.0f}, {false, false, 100.0f, 92.0f}};
    for (const auto& c : cases) {
        stand_in(w);
        // High above the floor, so no contact can change the vertical speed during the step.
        app->player_move.origin.z = 200.0f;
        app->player_move.velocity.z = c.vz;
        app->powerups.fill(std::nullopt);
        app->powerups[game::value_of(game::Powerup::Flight)] = 100.0f;
        app->held = HeldInput{};
        app->held.jump = c.jump;
        app->held.crouch = c.crouch;
        app->local_player_phase(kStep);
        // No gravity: nothing else changes the vertical speed.
        EXPECT_NEAR(app->player_move.velocity.z, c.want, 1e-3f) << c.jump << c.crouch;
        EXPECT_EQ(app->player_move.on_ground, 0);
    }
}

// Without a level the player does not move, so it stays inside the triggers placed around it.
TEST_F(LocalPlayer, APadFiresOncePerEntryAndOnlyTheFirstOfOverlappingPads) {
    // The second pad lies wholly inside the first and is the stronger one, so a launch at 700
    // shows that list order decides.
    app->jump_pads = {{{-32, -32, -8}, {32, 32, 8}, {0, 0, 0}, {0, 0, 700}},
                      {{-16, -16, -8}, {16, 16, 8}, {0, 0, 0}, {50, 0, 900}}};
    LogCapture capture(LogLevel::Debug);
    // Clears the velocity before each phase, so a result of zero means that no pad fired.
    const auto phase = [&] {
        app->player_move.velocity = glm::vec3(0.0f);
        app->player_move.on_ground = 1;
        app->local_player_phase(kStep);
        return app->player_move.velocity;
    };
    EXPECT_EQ(phase(), glm::vec3(0, 0, 700));
    EXPECT_TRUE(app->airborne);
    EXPECT_EQ(app->player_move.on_ground, 0);
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "jump pad #0: v = (0, 0, 700)"));
    // The player has not left the box, so the latch holds and the second phase launches nothing.
    EXPECT_EQ(phase(), glm::vec3(0));
    EXPECT_EQ(app->last_jump_pad, 0u);
    // The boxes touching at their edges is still inside: the player's reaches 15 to the side.
    app->player_move.origin = {47.0f, 0, 0};
    EXPECT_EQ(phase(), glm::vec3(0));
    EXPECT_EQ(app->last_jump_pad, 0u);
    // The player's box now begins at 33, one unit past the pad's edge, so the latch lets go.
    app->player_move.origin = {48.0f, 0, 0};
    EXPECT_EQ(phase(), glm::vec3(0));
    EXPECT_FALSE(app->last_jump_pad);
    app->player_move.origin = glm::vec3(0.0f);
    EXPECT_EQ(phase(), glm::vec3(0, 0, 700));
    EXPECT_EQ(count_lines(capture, "jump pad #"), 2u);
    EXPECT_EQ(count_lines(capture, "jump pad #1"), 0u);

    // The gate failing lets go of the pad.
    app->run_frame(loop, 0.0f);
    app->console.open = true;
    app->run_frame(loop, 0.0f);
    // The player still stands inside the pad's box; the latch was cleared because the open console
    // kept the phase from running.
    EXPECT_FALSE(app->last_jump_pad);
}

TEST_F(LocalPlayer, FacingTeleportersFireOnce) {
    // Each one's destination lies inside the other's box.
    app->teleports = {{{-32, -32, -32}, {32, 32, 32}, {0, 0, 0}, {1000, 0, 0}, {0, 90, 0}},
                      {{968, -32, -32}, {1032, 32, 32}, {1000, 0, 0}, {0, 0, 0}, {0, 180, 0}}};
    // A speed on entry, so the test can see that the teleport takes it away.
    app->player_move.velocity = {100, 0, 0};
    LogCapture capture(LogLevel::Info);
    // The first phase teleports. The nine after it find the player in the second box with the
    // latch already set and leave it there.
    for (int i = 0; i < 10; ++i) app->local_player_phase(kStep);
    EXPECT_EQ(app->player_move.origin, glm::vec3(1000, 0, 0));
    EXPECT_EQ(app->player_move.angles, glm::vec3(0, 90, 0));
    EXPECT_EQ(app->player_move.velocity, glm::vec3(0));
    EXPECT_TRUE(app->airborne);
    EXPECT_EQ(count_lines(capture, "teleport #"), 1u);
    EXPECT_TRUE(capture.contains(LogLevel::Info, "teleport #0: [0.0, 0.0, 0.0] → [1000.0, 0.0, 0.0]"));
    // The latch names the trigger the player arrived in, number 1, and not number 0, which sent it
    // there.
    EXPECT_EQ(app->last_teleport, 1u);
    // Two flash columns, at the trigger and at the destination.
    ASSERT_EQ(app->flashes.size(), 2u);
    // Leaving the destination's trigger and coming back fires it.
    app->player_move.origin = {900, 0, 0};
    app->local_player_phase(kStep);
    app->player_move.origin = {1000, 0, 0};
    app->local_player_phase(kStep);
    EXPECT_EQ(app->player_move.origin, glm::vec3(0, 0, 0));
    EXPECT_EQ(count_lines(capture, "teleport #"), 2u);
}

TEST_F(LocalPlayer, HurtZonesHonourSilenceProtectionTheSuitAndArmour) {
    struct Case {
        const char* what;
        bool silent;
        std::int32_t damage;
        std::int32_t armor;
        bool protected_now;
        bool suited;
        std::int32_t want_health;
        std::int32_t want_armor;
    };
    // The armour cases follow one rule: armour pays half the damage, rounded down, as far as it
    // lasts. Of 5 it pays 2, leaving 97 and 8. Of 10 it could pay 5 but has only 2, leaving 92 and
    // 0.
    const Case cases[] = {
        {"armour takes half", false, 5, 10, false, false, 97, 8},
        {"damage 1: nothing for the armour", false, 1, 10, false, false, 99, 10},
        {"no armour", false, 5, 0, false, false, 95, 0},
        {"less armour than half", false, 10, 2, false, false, 92, 0},
        {"protected", false, 5, 10, true, false, 100, 10},
        {"in the battle suit", false, 5, 10, false, true, 100, 10},
        {"silent lava while protected", true, 5, 10, true, false, 95, 10},
        {"silent lava in the battle suit", true, 5, 10, false, true, 95, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->health = game::Health{100, 100};
        app->armor = c.armor;
        // Both flash times start at zero, so a later value shows that this case set it.
        app->armor_flash_until = 0.0f;
        app->hurt_flash_until = 0.0f;
        app->damage_numbers.clear();
        app->spawn_protection_until = c.protected_now ? app->game_time + 1.0f : 0.0f;
        app->powerups.fill(std::nullopt);
        if (c.suited) app->powerups[game::value_of(game::Powerup::BattleSuit)] = app->game_time + 5.0f;
        // Built anew for each case with its next hit at 0, which makes it due whatever the case
        // before did.
        app->hurt_zones = {{c.silent ? "LAVA" : "HURT",
                            {-32, -32, -32},
                            {32, 32, 32},
                            c.damage,
                            0.1f,
                            0.0f,
                            static_cast<std::uint8_t>(c.silent ? 1 : 0)}};
        app->local_player_phase(kStep);
        EXPECT_EQ(app->health.current, c.want_health);
        EXPECT_EQ(app->armor, c.want_armor);
        const bool hit = c.want_health < 100;
        // The armour flash depends on armour being spent, not on the hit: damage of 1 hurts
        // without it.
        EXPECT_EQ(app->armor_flash_until > 0.0f, c.want_armor < c.armor);
        EXPECT_EQ(app->hurt_flash_until, hit ? app->game_time + 0.35f : 0.0f);
        ASSERT_EQ(app->damage_numbers.size(), hit ? 1u : 0u);
        if (hit) {
            // The number shown is what health lost, after the armour's share is taken off.
            EXPECT_EQ(app->damage_numbers[0].amount, 100 - c.want_health);
            EXPECT_EQ(app->damage_numbers[0].position, app->player_move.origin + glm::vec3(0, 0, 40));
        }
    }
}

TEST_F(LocalPlayer, AZoneHitsOncePerIntervalAndADeathEndsTheFramesHits) {
    // Three zones share one box but have intervals of 1, 0.1 and 0.5 s, so a later phase finds
    // some of them due and others not.
    app->hurt_zones = {{"HURT", {-32, -32, -32}, {32, 32, 32}, 30, 1.0f, 0.0f, 0},
                       {"VOID", {-32, -32, -32}, {32, 32, 32}, 100, 0.1f, 0.0f, 0},
                       {"HURT", {-32, -32, -32}, {32, 32, 32}, 5, 0.5f, 0.0f, 0}};
    // More than the 135 points all three deal together, so the first phase hits with each zone and
    // the player survives it.
    app->health = game::Health{150, 150};
    LogCapture capture(LogLevel::Info);
    app->local_player_phase(kStep);
    // 30, 100, 5 of the 150.
    EXPECT_EQ(app->health.current, 15);
    // The phase does not advance the clock itself. At 10.5 the zone due at 11 waits, while those
    // due at 10.1 and 10.5 are ready.
    app->game_time += 0.5f;
    app->local_player_phase(kStep);
    // The void is due again and kills; the 5 is due too, but comes after the death.
    EXPECT_EQ(app->health.current, 0);
    EXPECT_EQ(app->deaths, 1u);
    ASSERT_TRUE(app->respawn_at);
    EXPECT_FLOAT_EQ(*app->respawn_at, app->game_time + 1.5f);
    EXPECT_TRUE(capture.contains(LogLevel::Info, "mort par VOID — respawn dans 1.5s (deaths=1)"));
    ASSERT_EQ(app->kill_feed.size(), 1u);
    EXPECT_EQ(app->kill_feed[0].killer, Killer{killer::World{}});
    EXPECT_EQ(app->kill_feed[0].victim, Killer{killer::Player{}});
    EXPECT_EQ(app->kill_feed[0].cause, "VOID");
    // Three numbers come from the first phase and one from the fatal hit; the zone after the death
    // adds none.
    EXPECT_EQ(app->damage_numbers.size(), 4u);
    // Each zone that was due starts its next interval; the slow one was not due.
    EXPECT_FLOAT_EQ(app->hurt_zones[0].next_hit_time, 11.0f);
    EXPECT_FLOAT_EQ(app->hurt_zones[1].next_hit_time, 10.6f);
    EXPECT_FLOAT_EQ(app->hurt_zones[2].next_hit_time, 11.0f);
}

TEST_F(LocalPlayer, InDemoPlaybackOnlyMovementPadsAndTeleportersRun) {
    app->net_mode = net_mode::DemoPlayback{};
    // Due at once and worth 30 points, so the full health below shows that the hurt zones did not
    // run.
    app->hurt_zones = {{"HURT", {-32, -32, -32}, {32, 32, 32}, 30, 0.1f, 0.0f, 0}};
    app->jump_pads = {{{-32, -32, -32}, {32, 32, 32}, {0, 0, 0}, {0, 0, 700}}};
    app->local_player_phase(kStep);
    EXPECT_EQ(app->health.current, 100);
    EXPECT_EQ(app->player_move.velocity, glm::vec3(0, 0, 700));
}

TEST_F(LocalPlayer, UnderWaterTheAirLastsTwelveSecondsThenEachSecondCostsTwo) {
    stand_in(pool_room(), 384.0f);
    struct Hit {
        float at;
        std::int32_t health;
    };
    // A hit is recorded whenever health changes between two frames, with the game time at that
    // moment.
    std::vector<Hit> hits;
    std::optional<float> out_of_air;
    std::int32_t health = app->health.current;
    // Bubbles are told apart from other particles by their exact colour, so this has to change
    // together with the colour used for the burst.
    const auto bubbles = [&] {
        return std::count_if(app->particles.begin(), app->particles.end(), [](const Particle& p) {
            return p.colour == glm::vec4(0.75f, 0.9f, 1.0f, 0.85f);
        });
    };
    // 165 frames of 0.1 s make 16.5 s: 12 s of air, then hits near 13, 14, 15 and 16 s. The run
    // ends before a fifth at 17.
    for (int i = 0; i < 165; ++i) {
        app->run_frame(loop, 0.1f);
        // After 51 frames about 6.9 s of air remain, still above the 6 s below which bubbles
        // begin.
        if (i == 50) {
            EXPECT_EQ(bubbles(), 0) << "7 s of air left";
        }
        if (app->air == 0.0f && !out_of_air) out_of_air = app->game_time;
        if (app->health.current != health) hits.push_back({app->game_time, health = app->health.current});
    }
    EXPECT_TRUE(app->underwater);
    ASSERT_TRUE(out_of_air);
    // The tolerance of one and a half frames allows for events falling on frame ends and for
    // rounding in the summed times.
    EXPECT_NEAR(*out_of_air - 10.0f, 12.0f, 0.15f);
    // The first hit a second after the air ran out, then one a second.
    ASSERT_EQ(hits.size(), 4u);
    for (std::size_t k = 0; k < hits.size(); ++k) {
        EXPECT_NEAR(hits[k].at - *out_of_air, 1.0f + static_cast<float>(k), 0.15f) << k;
        EXPECT_EQ(hits[k].health, 100 - 2 * static_cast<std::int32_t>(k + 1)) << k;
    }
    // Out of air, bubbles rise in bursts.
    EXPECT_GT(bubbles(), 0);

    // Out of the water the air is full at once.
    app->player_move.stand_at({0, 0, 24}, {0, 0, 0});
    app->run_frame(loop, 0.1f);
    EXPECT_FALSE(app->underwater);
    // Exact comparisons hold here because leaving the water assigns both values instead of
    // counting up to them.
    EXPECT_EQ(app->air, 12.0f);
    EXPECT_EQ(app->next_drown_at, 0.0f);
}

TEST_F(LocalPlayer, TheBattleSuitNeverDrownsAndDrowningKills) {
    stand_in(pool_room(), 384.0f);
    app->powerups[game::value_of(game::Powerup::BattleSuit)] = 1000.0f;
    // Starting without air shows that the suit fills it again. Three seconds without the suit
    // would have brought drowning hits.
    app->air = 0.0f;
    frames(30, 0.1f);
    EXPECT_EQ(app->air, 12.0f);
    EXPECT_EQ(app->health.current, 100);

    app->powerups.fill(std::nullopt);
    app->air = 0.0f;
    // One drowning hit costs 2, so the first one kills.
    app->health.current = 2;
    LogCapture capture(LogLevel::Info);
    // Up to the death only: the pickups phase respawns him 1.5 s later.
    for (int i = 0; i < 20 && app->deaths == 0; ++i) frames(1, 0.1f);
    EXPECT_EQ(app->health.current, 0);
    EXPECT_EQ(app->deaths, 1u);
    EXPECT_TRUE(capture.contains(LogLevel::Info, "mort par noyade — respawn dans 1.5s (deaths=1)"));
    ASSERT_FALSE(app->kill_feed.empty());
    EXPECT_EQ(app->kill_feed.back().cause, "drowning");
}

// Falls land in the one step of the phase: 1 unit above the floor, falling at `speed`.
struct FallCase {
    const char* what;
    float speed;
    // Whether the flight was armed beforehand. Only an armed one can hurt, however fast it ends.
    bool airborne;
    std::int32_t damage;
};
// Each limit is tested at its exact value, which works because damage is judged by the speed from
// before the step, untouched by that step's gravity. 399 is the fastest harmless landing tested.
constexpr FallCase kFalls[] = {
    {"399 after a jump", 399.0f, true, 0},  {"400 after a jump", 400.0f, true, 5},
    {"550 after a jump", 550.0f, true, 10}, {"700 after a jump", 700.0f, true, 25},
    {"900 after a jump", 900.0f, true, 50}, {"900 walking off a ledge", 900.0f, false, 0},
};

// Without a sound system, then on OpenAL's null device: the same falls, the same landings.
class Falls : public LocalPlayer, public ::testing::WithParamInterface<bool> {
protected:
    // The base set-up has to come first, since it creates the app that receives the sound system.
    void SetUp() override {
        LocalPlayer::SetUp();
        if (GetParam()) {
            auto sound = sound::SoundSystem::create(64, {});
            // Falls back to a loopback device when the default one cannot be opened, so the test
            // does not depend on sound hardware.
            if (!sound) sound = sound::SoundSystem::create(64, {.loopback = true});
            ASSERT_TRUE(sound) << fmt::format("{}", sound.error());
            app->sound = std::move(sound).value();
        }
    }
};

TEST_P(Falls, HurtOnlyAfterAJumpAPadATeleportOrABlast) {
    const BrushWorld w = testsupport::arena();
    for (const auto& c : kFalls) {
        SCOPED_TRACE(c.what);
        stand_in(w);
        app->health = game::Health{100, 100};
        // One unit above standing height. Even the slowest fall, 399 units a second, covers 3.2
        // units in a step, so each case reaches the floor within it.
        app->player_move.origin.z = 25.0f;
        app->player_move.on_ground = 0;
        app->player_move.velocity.z = -c.speed;
        app->airborne = c.airborne;
        // A value the clock cannot have, so that equality with the game time proves this landing
        // was recorded.
        app->landed_at = -1.0f;
        LogCapture capture(LogLevel::Info);
        app->local_player_phase(kStep);
        ASSERT_EQ(app->player_move.on_ground, 1);
        EXPECT_EQ(app->health.current, 100 - c.damage);
        EXPECT_FALSE(app->airborne) << "the landing ends the flight";
        // This holds for the ledge case too: a hard landing is recorded even when the flight was
        // not armed.
        EXPECT_EQ(app->landed_at, app->game_time);
    }
    // A fall that kills says so.
    stand_in(w);
    // A landing at 950 costs 50, far more than the 10 points left.
    app->health.current = 10;
    app->player_move.origin.z = 25.0f;
    app->player_move.on_ground = 0;
    app->player_move.velocity.z = -950.0f;
    app->airborne = true;
    LogCapture capture(LogLevel::Info);
    app->local_player_phase(kStep);
    EXPECT_EQ(app->health.current, 0);
    EXPECT_TRUE(capture.contains(LogLevel::Info, "mort par chute (|vz|=950) — respawn dans 1.5s (deaths=1)"));
    EXPECT_EQ(app->kill_feed.back().cause, "FALL");
}

// A floor and a tower 400 high (top at z = 400) west of the origin.
BrushWorld tower_room() {
    BrushWorld w;
    w.box({-1024, -1024, -16}, {1024, 1024, 0});
    w.box({-512, -64, 0}, {-256, 64, 400});
    return w;
}

TEST_P(Falls, AJumpArmsTheFlightAndItsLandingEndsIt) {
    stand_in(tower_room(), 200.0f);
    // Held for a single step: leaving the ground with the key down is what arms the flight.
    app->held.jump = true;
    app->local_player_phase(kStep);
    EXPECT_EQ(app->player_move.on_ground, 0);
    EXPECT_TRUE(app->airborne);
    app->held.jump = false;
    // Bounded at 200 steps, 1.6 s, so a player who failed to land would fail the assertion below
    // instead of looping forever.
    for (int i = 0; i < 200 && app->player_move.on_ground == 0; ++i) app->local_player_phase(kStep);
    ASSERT_EQ(app->player_move.on_ground, 1);
    EXPECT_FALSE(app->airborne);
    // A plain jump comes down at less than 400 units a second, so even an armed flight costs
    // nothing.
    EXPECT_EQ(app->health.current, 100);
    EXPECT_EQ(app->landed_at, app->game_time);

    // Walking off the tower afterwards (landing at 800) hurts nothing.
    app->player_move.stand_at({-300, 0, 400 + 24}, {0, 0, 0});
    app->held.forward = true;
    float fastest = 0.0f;
    for (int i = 0; i < 400; ++i) {
        // Read before each step, so the highest value includes the speed with which the player
        // enters the landing step.
        fastest = std::max(fastest, -app->player_move.velocity.z);
        app->local_player_phase(kStep);
    }
    // An armed flight landing this fast would cost at least 25 points. Full health below shows
    // that the earlier landing really disarmed it.
    EXPECT_GT(fastest, 700.0f);
    EXPECT_EQ(app->player_move.on_ground, 1);
    EXPECT_EQ(app->health.current, 100);
}

// False runs each fall without a sound system, true with one.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutSound, Falls, ::testing::Bool());

TEST_F(LocalPlayer, WithTheConsoleOpenThePlayerAndItsHazardsWaitWhileTheClockGoesOn) {
    stand_in(testsupport::arena());
    app->hurt_zones = {{"HURT", {-32, -32, -32}, {32, 32, 32}, 5, 0.1f, 0.0f, 0}};
    app->player_move.velocity = {300, 0, 0};
    // More than one step is waiting, so a single run of the phase would already move the player
    // and use up some of this time.
    app->move_accumulator = 0.01f;
    app->console.open = true;
    frames(10, 0.05f);
    EXPECT_EQ(app->player_move.origin, glm::vec3(0, 0, 24));
    EXPECT_EQ(app->player_move.velocity, glm::vec3(300, 0, 0));
    EXPECT_EQ(app->move_accumulator, 0.01f);
    EXPECT_EQ(app->health.current, 100);
    // Ten frames of 0.05 s advance the clock by half a second although the player stands still.
    EXPECT_NEAR(app->game_time, 10.5f, 1e-4f);
    app->console.open = false;
    // Closing the console is enough: the next frame moves the player with the speed it kept, and
    // the zone, due all along, hits.
    frames(1, 0.05f);
    EXPECT_GT(app->player_move.origin.x, 0.0f);
    EXPECT_LT(app->health.current, 100);
}

// The arena with its start point inside a trigger_push whose target is 256 units up.
BrushWorld arena_with_a_start_pad() {
    BrushWorld w = testsupport::arena();
    w.trigger("trigger_push", {{-64, -64, 0}, {64, 64, 32}}, {{"target", "top"}});
    // The trigger's centre is at z = 16, so a target at 272 is 256 units above it.
    w.entity({{"classname", "target_position"}, {"targetname", "top"}, {"origin", "0 0 272"}});
    return w;
}

TEST_F(LocalPlayer, AQueuedMapLoadsBeforeThePhaseOfTheNextFrame) {
    testsupport::TempTree tree;
    tree.write("data/maps/pad.bsp", arena_with_a_start_pad().bytes());
    auto vfs = std::make_shared<filesystem::Vfs>();
    ASSERT_TRUE(vfs->mount(tree.path("data")));
    app->vfs = vfs;
    // The command only queues the map. The level is loaded by the frame that follows.
    app->commands->dispatch("map pad");
    LogCapture capture(LogLevel::Debug);
    // 10 ms is enough for one movement step, so movement and pads both run on the newly loaded
    // level.
    frames(1, 0.01f);
    ASSERT_TRUE(app->world);
    ASSERT_EQ(app->jump_pads.size(), 1u);
    // The latch can be set only if the level and its pads were in place before this same frame
    // reached the player phase.
    EXPECT_EQ(app->last_jump_pad, 0u);
    EXPECT_TRUE(app->airborne);
    EXPECT_GT(app->player_move.velocity.z, 0.0f);
    // The expected text stops before the vertical speed, which depends on gravity and the height
    // of the target.
    EXPECT_EQ(count_lines(capture, "jump pad #0: v = (0, 0, "), 1u);
}

TEST(KrforgeLevel, AStartInsideAJumpPadLaunchesThePlayer) {
    // The real program opens a window, so without a display the test is skipped instead of
    // failing.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    testsupport::TempTree tree;
    testsupport::Pk3Writer()
        .add("maps/fixture.bsp", arena_with_a_start_pad().bytes())
        .write(tree.path("base/basekr/pak0.pk3"));
    // Keeps the program in a small window, whose size comes from the command line below.
    tree.write("cfg/kr-forge/krconfig.cfg", "seta r_fullscreen \"0\"\n");
    testsupport::EnvChanges env = testsupport::isolated_game_env(tree.root());
    env["KR_AUTOSHOT"] = "1";
    // The pad's message is logged at debug level and would not appear in the output without this.
    env["SPDLOG_LEVEL"] = "debug";
    const auto result =
        testsupport::run_process(KR_KRFORGE,
                                 {"--map", "maps/fixture.bsp", "--base", tree.path("base").string(),
                                  "--width", "64", "--height", "48"},
                                 env, tree.root().string());
    // The program's output is attached, because a failure in another process leaves nothing else
    // to go by.
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("jump pad #0: v = (0, 0, "), std::string::npos) << result.out;
}

}  // namespace
}  // namespace kr::engine
