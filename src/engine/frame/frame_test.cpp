// The frame's order on a windowless App: the recoil decay, the game clock, the local player's
// gate and the fire gate.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/app/app.hpp"
#include "engine/frame/frame.hpp"
#include "engine/match/test_util.hpp"
#include "engine/window/event_loop.hpp"
#include "game/rng.hpp"
#include "support/brush_world.hpp"

namespace kr::engine {
namespace {

using game::Weapon;

// Each row runs decay_recoil once on values of its own, so a failure points at one threshold and
// no row leans on the one before.
TEST(DecayRecoil, EachKickFadesAndStopsAtItsThreshold) {
    struct Case {
        const char* what;
        float kick, pitch, yaw, dt;
        float want_kick, want_pitch, want_yaw;
    };
    // The three decay factors for a 0.1 s step, about 0.368, 0.756 and 0.631. They differ, so a
    // kick faded at another kick's rate fails the first row.
    const float e10 = std::exp(-10.0f * 0.1f);
    const float e28 = std::exp(-2.8f * 0.1f);
    const float e46 = std::exp(-4.6f * 0.1f);
    // The floor applies to the decayed value, not the starting one: 0.00011 * 0.368 is about
    // 0.00004 and becomes 0, while 0.0003 * 0.368 is about 0.00011 and stays. For the angles,
    // 0.011 * 0.756 is about 0.0083 and becomes 0, while 0.02 * 0.756 is about 0.015 and stays.
    const Case cases[] = {
        {"one frame of each", 1.0f, 2.0f, -3.0f, 0.1f, e10, 2.0f * e28, -3.0f * e46},
        {"a kick falling below 0.0001", 0.00011f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f},
        {"a kick staying above 0.0001", 0.0003f, 0.0f, 0.0f, 0.1f, 0.0003f * e10, 0.0f, 0.0f},
        {"angles falling below 0.01", 0.0f, 0.011f, -0.0105f, 0.1f, 0.0f, 0.0f, 0.0f},
        {"angles staying above 0.01", 0.0f, 0.02f, -0.02f, 0.1f, 0.0f, 0.02f * e28, -0.02f * e46},
        // At 0.001 or less an angle is left alone, even below the 0.01 floor.
        {"angles at rest", 0.0f, 0.001f, -0.0005f, 0.1f, 0.0f, 0.001f, -0.0005f},
        {"a negative kick is not touched", -1.0f, 0.0f, 0.0f, 0.1f, -1.0f, 0.0f, 0.0f},
        {"no time", 0.5f, 1.0f, 1.0f, 0.0f, 0.5f, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // decay_recoil writes through its references, so it gets copies and the table stays const.
        float kick = c.kick, pitch = c.pitch, yaw = c.yaw;
        decay_recoil(kick, pitch, yaw, c.dt);
        EXPECT_FLOAT_EQ(kick, c.want_kick);
        EXPECT_FLOAT_EQ(pitch, c.want_pitch);
        EXPECT_FLOAT_EQ(yaw, c.want_yaw);
    }
}

// Guards against a second phase decaying the recoil as well: two decays in this frame would leave
// the kick at e^-2, about 0.135, instead of e^-1, about 0.368.
TEST(RunFrame, RecoilDecaysOncePerFrame) {
    auto app = testing_match::make_solo_app();
    EventLoop loop;
    app->recoil_kick = 1.0f;
    app->recoil_pitch = 2.0f;
    app->run_frame(loop, 0.1f);
    EXPECT_FLOAT_EQ(app->recoil_kick, std::exp(-1.0f));
    EXPECT_FLOAT_EQ(app->recoil_pitch, 2.0f * std::exp(-0.28f));
}

TEST(RunFrame, TheGameClockKeepsCountingMillisecondsAfterHours) {
    auto app = testing_match::make_solo_app();
    EventLoop loop;
    // 2^15 s (about 9 h): an f32 clock adding 1 ms a frame would stand still here.
    app->game_clock = 32768.0;
    // Near 32768 neighbouring f32 values lie 1/256 s apart, about 0.0039, so adding 0.001 would
    // round back to the same number. The thousand small steps must add up to one second.
    for (int i = 0; i < 1000; ++i) app->run_frame(loop, 0.001f);
    EXPECT_NEAR(app->game_clock, 32769.0, 1e-4);
    // game_time is the f32 reading of the clock, so its tolerance is about one f32 step at this
    // size, far wider than the one for game_clock.
    EXPECT_NEAR(app->game_time, 32769.0f, 0.004f);
    app->run_frame(loop, 0.001f);
    EXPECT_GT(app->game_clock, 32769.0);
}

// Each blocking condition is undone before the next is set, so every refusal has a single cause.
// Health 1 is the lowest value that still lets the player act.
TEST(RunFrame, TheLocalPlayerWaitsWhileTheConsoleIsOpenOrThePlayerIsDeadOrTheMatchIsOver) {
    auto app = testing_match::make_solo_app();
    EXPECT_TRUE(app->local_player_gate());
    app->console.open = true;
    EXPECT_FALSE(app->local_player_gate());
    app->console.open = false;
    app->health.current = 0;
    EXPECT_FALSE(app->local_player_gate());
    app->health.current = 1;
    EXPECT_TRUE(app->local_player_gate());
    app->match_result = killer::World{};
    EXPECT_FALSE(app->local_player_gate());
}

// The fire gate over the trigger, the weapon, Haste, ammunition and the match, in the box room.
class FireGate : public ::testing::Test {
protected:
    // Both clocks are set to the same 10 s, and a match start at 3 s means the match is already
    // running. A test that needs a countdown moves match_start itself.
    void SetUp() override {
        // The generator is reached through a static call rather than through the App, so a new App
        // alone would not bring it back to a known state.
        game::GameRng::reset();
        app = testing_match::make_solo_app();
        app->world = game::World::from_bsp(testsupport::arena().build());
        app->game_clock = 10.0;
        app->game_time = 10.0f;
        app->match_start = 3.0f;
        app->player_move.origin = {0, 0, 0};
    }
    std::unique_ptr<App> app;
};

// A delay of -1 means the phase left next_fire_at alone. Haste divides the refire time by 1.3, so
// the railgun waits 1.5 / 1.3, about 1.15 s, but a dry trigger costs 0.2 s with or without it. The
// right button fires the machine gun and plasma gun, yet not the railgun.
TEST_F(FireGate, TheTriggerTheWeaponHasteAndAmmunitionDecideTheShotAndTheNextOne) {
    struct Case {
        const char* what;
        Weapon weapon;
        bool attack;
        bool zoom;
        bool haste;
        std::int32_t ammo;
        bool fires;
        float delay;  // next_fire_at - now after the phase
    };
    const Case cases[] = {
        {"machine gun", Weapon::Machinegun, true, false, false, 50, true, 0.1f},
        {"machine gun with haste", Weapon::Machinegun, true, false, true, 50, true, 0.1f / 1.3f},
        {"machine gun dry", Weapon::Machinegun, true, false, false, 0, false, 0.2f},
        {"machine gun dry with haste", Weapon::Machinegun, true, false, true, 0, false, 0.2f},
        {"machine gun on the right button", Weapon::Machinegun, false, true, false, 50, true, 0.1f},
        {"rocket launcher", Weapon::Rocketlauncher, true, false, false, 10, true, 0.8f},
        {"railgun", Weapon::Railgun, true, false, false, 10, true, 1.5f},
        {"railgun with haste", Weapon::Railgun, true, false, true, 10, true, 1.5f / 1.3f},
        {"railgun with both buttons", Weapon::Railgun, true, true, false, 10, true, 1.5f},
        {"railgun zoom alone", Weapon::Railgun, false, true, false, 10, false, -1.0f},
        {"railgun zoom alone with haste", Weapon::Railgun, false, true, true, 10, false, -1.0f},
        {"plasma gun on the right button", Weapon::Plasmagun, false, true, false, 10, true, 0.1f},
        {"no button", Weapon::Machinegun, false, false, false, 50, false, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->owned_weapons |= App::weapon_bit(c.weapon);
        app->weapon = c.weapon;
        // A weapon's ammunition sits one past its enum value, the same index hud_input reads.
        app->ammo[game::value_of(c.weapon) + 1] = c.ammo;
        app->held.attack = c.attack;
        app->held.zoom = c.zoom;
        // Written in both cases, because the App is shared by the rows and Haste from one would
        // otherwise speed up the next.
        app->powerups[game::value_of(game::Powerup::Haste)] =
            c.haste ? std::optional(app->game_time + 10.0f) : std::nullopt;
        // One second in the past, so the refire time can't block the shot and an untouched value
        // reads as -1.
        app->next_fire_at = app->game_time - 1.0f;
        // The counter runs on through the table, so only its difference tells whether this row
        // fired.
        const std::uint32_t shots = app->shots_fired;

        app->firing_phase();
        EXPECT_EQ(app->shots_fired, shots + (c.fires ? 1u : 0u));
        EXPECT_NEAR(app->next_fire_at - app->game_time, c.delay, 1e-5f);
        app->game_time += 2.0f;
    }
}

// The first row fires, and each refusing row changes one thing from it. The zero offsets check the
// boundaries: a shot is allowed at the exact start of the match and at the exact refire time.
TEST_F(FireGate, NoShotWhileTheConsoleIsOpenDeadBeforeTheStartOrAfterTheEnd) {
    struct Case {
        const char* what;
        bool console;
        std::int32_t health;
        float match_start_in;
        bool over;
        float next_fire_in;
        bool fires;
    };
    const Case cases[] = {
        {"open fire", false, 100, -5.0f, false, 0.0f, true},
        {"the match starting now", false, 100, 0.0f, false, 0.0f, true},
        {"the console open", true, 100, -5.0f, false, 0.0f, false},
        {"dead", false, 0, -5.0f, false, 0.0f, false},
        {"before the match starts", false, 100, 0.5f, false, 0.0f, false},
        {"the match over", false, 100, -5.0f, true, 0.0f, false},
        {"before the refire time", false, 100, -5.0f, false, 0.05f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->weapon = Weapon::Machinegun;
        app->ammo[game::value_of(Weapon::Machinegun) + 1] = 50;
        app->held.attack = true;
        app->console.open = c.console;
        app->health.current = c.health;
        // The row's offset counts from now: -5 is a match five seconds old, 0.5 one still half a
        // second away.
        app->match_start = app->game_time + c.match_start_in;
        app->match_result = c.over ? std::optional<Killer>(killer::World{}) : std::nullopt;
        app->next_fire_at = app->game_time + c.next_fire_in;
        const std::uint32_t shots = app->shots_fired;
        app->firing_phase();
        EXPECT_EQ(app->shots_fired, shots + (c.fires ? 1u : 0u));
        app->game_time += 1.0f;
    }
}

// Bots come back inside firing_phase too, so the phase has to run its match checks for them as
// well as for the player's trigger.
TEST_F(FireGate, DeadBotsRespawnOnlyWhileTheMatchRuns) {
    // Replaces the box room with a level that has spawn points, which a respawning bot needs.
    app->world = testing_match::spawn_world(testing_match::numbered_points(2));
    struct Case {
        const char* what;
        float match_start;
        bool over;
        bool respawns;
    };
    // The clock stays at 10 s: a start at 10.5 is still ahead, a start at 3 has passed.
    const Case cases[] = {
        {"during the countdown", 10.5f, false, false},
        {"after the end", 3.0f, true, false},
        {"while the match runs", 3.0f, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for every row, so bots[0] is the bot just added with no health and not one
        // revived earlier.
        app->bots.clear();
        testing_match::add_bot(*app, "dead", 0);
        app->match_start = c.match_start;
        app->match_result = c.over ? std::optional<Killer>(killer::World{}) : std::nullopt;
        app->firing_phase();
        EXPECT_EQ(app->bots[0].health.current >= 1, c.respawns);
    }
}

}  // namespace
}  // namespace kr::engine
