/*
 * Fires single shots through App::fire_weapon() and checks what they leave in the App's public
 * state: health, ammunition, counters, medals, flashes, projectiles, log lines and rendered sound.
 * The fixture supplies a fresh App at a fixed time and place, so expected times and distances can
 * be written as plain numbers. A test arms a weapon, places bots on or off the +x ray, fires and
 * reads the result. Nothing advances the App between shots unless a test does so itself, so lists
 * such as medals and flashes keep growing.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/match/test_util.hpp"
#include "game/rng.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"
#include "support/sound_writer.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using game::Weapon;

// A solo App in the box room (floor at z = 0, inner walls at +-496), the player at the centre
// looking along +x with the eye at (0, 0, 40).
class FireTest : public ::testing::Test {
protected:
    // Table tests call this again for each row to get a new App, which invalidates references to
    // the previous one's bots. The random sequence restarts here so that spread repeats from run
    // to run.
    void SetUp() override {
        game::GameRng::reset();
        app = testing_match::make_solo_app();
        app->world = game::World::from_bsp(testsupport::arena().build());
        // Absolute times in the expectations count from here: a marker lasting 0.18 s ends at
        // 10.18.
        app->game_time = 10.0f;
        app->player_move.origin = {0, 0, 0};
        app->player_move.angles = {0, 0, 0};
    }

    // Adds the weapon to those owned without removing others, so a test about switching has to set
    // owned_weapons itself. The alternate mode is simply the held zoom button.
    void arm(Weapon w, std::int32_t rounds, bool alt = false) {
        app->owned_weapons |= App::weapon_bit(w);
        app->weapon = w;
        app->ammo[game::value_of(w) + 1] = rounds;
        app->held.zoom = alt;
    }

    // A loopback sound system with the listener on the player; returns the registered sine.
    sound::SoundHandle with_sound() {
        const sound::SoundHandle sine = testing_match::give_loopback_sound(*app);
        app->update_audio();
        return sine;
    }

    // Peaks of both output channels over the next 0.1 s.
    std::vector<float> peaks() { return testsupport::channel_peaks(app->sound->render(4800), 2); }

    // A bot whose centre (origin + 36) is at `centre`.
    game::ArenaBot& bot_centred(glm::vec3 centre, std::int32_t health = 100) {
        // Names follow the number of bots present: bot1, then bot2. The returned reference points
        // into app->bots, so take a new one after adding or clearing bots.
        auto& bot = testing_match::add_bot(*app, "bot" + std::to_string(app->bots.size() + 1), health);
        // Keeps the maximum at or above the starting health for bots given more than 100.
        bot.health.max = std::max(health, 100);
        bot.move.origin = centre - glm::vec3(0, 0, 36);
        return bot;
    }

    std::unique_ptr<App> app;
};

TEST_F(FireTest, HitGeometryTable) {
    struct Case {
        std::string name;
        Weapon weapon;
        bool alt;
        bool quad;
        glm::vec3 centre;
        std::int32_t health_after;
        std::uint32_t frags;
    };
    // The ray runs level at z = 40. A centre at 26 puts the feet at -10, so the hit is 50 up and
    // counts as the head; a centre at 54 puts them at 18, so it is 22 up and does not. The wall at
    // 496 shields the bot at 520.
    const Case cases[] = {
        {"machinegun 27 units off the centre hits", Weapon::Machinegun, true, false, {300, 27, 40}, 82, 0},
        {"machinegun 29 units off the centre misses", Weapon::Machinegun, true, false, {300, 29, 40}, 100, 0},
        {"a bot behind the wall is safe", Weapon::Railgun, false, false, {520, 0, 40}, 100, 0},
        {"a head hit with Quad does 480, clamped by health",
         Weapon::Railgun,
         false,
         true,
         {300, 0, 26},
         0,
         1},
        {"14 units under the ray is not the head", Weapon::Railgun, false, false, {300, 0, 54}, 20, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        arm(c.weapon, 10, c.alt);
        if (c.quad) app->powerups[game::value_of(game::Powerup::QuadDamage)] = 60.0f;
        auto& bot = bot_centred(c.centre);
        EXPECT_TRUE(app->fire_weapon()) << c.name;
        EXPECT_EQ(bot.health.current, c.health_after) << c.name;
        EXPECT_EQ(app->frags, c.frags) << c.name;
        EXPECT_EQ(app->shots_fired, 1u) << c.name;
        // A row's expected health decides which half of the checks applies, so a new row needs no
        // separate flag.
        const bool hit = c.health_after < 100;
        EXPECT_EQ(app->hits, hit ? 1u : 0u) << c.name;
        if (hit) {
            // The first number is the amount removed, at the bot's centre.
            ASSERT_FALSE(app->damage_numbers.empty()) << c.name;
            // Read from the front because a kill adds its marker to the same list afterwards. In
            // the Quad row the number is 100, the health the bot had, not 480.
            EXPECT_EQ(app->damage_numbers.front().amount, 100 - c.health_after) << c.name;
            // Dealt by the player: not drawn as his own wound.
            EXPECT_EQ(app->damage_numbers.front().self_hit, 0) << c.name;
            EXPECT_EQ(app->damage_combo, 100 - c.health_after) << c.name;
            EXPECT_FLOAT_EQ(bot.last_hit_time, 10.0f) << c.name;
            EXPECT_FLOAT_EQ(app->hit_marker_until, 10.18f) << c.name;
            // The view widens 3 degrees on a hit, 5 on a kill.
            EXPECT_FLOAT_EQ(app->fov_kick, c.frags > 0 ? 5.0f : 3.0f) << c.name;
            EXPECT_FLOAT_EQ(app->fov_kick_until, 10.18f) << c.name;
        } else {
            EXPECT_TRUE(app->damage_numbers.empty()) << c.name;
            // The untouched default of 0 shows that a miss never started the widening.
            EXPECT_EQ(app->fov_kick_until, 0.0f) << c.name;
        }
    }
}

TEST_F(FireTest, AmmunitionAndDryFire) {
    struct Case {
        std::string name;
        Weapon weapon;
        bool alt;
        std::int32_t rounds;
        bool fires;
        std::int32_t left;
    };
    // The rows sit on both sides of the cost: 2 and 3 rounds against a cost of 3, 0 and -1 against
    // a cost of 0. A refused shot has to leave the count as it was.
    const Case cases[] = {
        {"machinegun alternate with 2 dry-fires", Weapon::Machinegun, true, 2, false, 2},
        {"machinegun alternate with 3 fires and empties", Weapon::Machinegun, true, 3, true, 0},
        {"the gauntlet costs nothing", Weapon::Gauntlet, false, 0, true, 0},
        {"a negative gauntlet count is empty", Weapon::Gauntlet, false, -1, false, -1},
        {"lightning alternate takes 5", Weapon::Lightninggun, true, 7, true, 2},
        {"plasma alternate needs 8", Weapon::Plasmagun, true, 7, false, 7},
    };
    for (const auto& c : cases) {
        SetUp();
        // Replaces the starting weapons, so a row that dry-fires has nothing else to switch to.
        app->owned_weapons = App::weapon_bit(c.weapon);
        arm(c.weapon, c.rounds, c.alt);
        EXPECT_EQ(app->fire_weapon(), c.fires) << c.name;
        EXPECT_EQ(app->ammo[game::value_of(c.weapon) + 1], c.left) << c.name;
        EXPECT_EQ(app->shots_fired, c.fires ? 1u : 0u) << c.name;
        EXPECT_EQ(app->muzzle_flash_until, c.fires ? 10.06f : 0.0f) << c.name;
    }
}

TEST_F(FireTest, EmptyWeaponClicksOncePerIntervalAndSwitchesOnTheFirstClick) {
    testsupport::LogCapture capture(LogLevel::Info);
    app->owned_weapons = App::weapon_bit(Weapon::Machinegun) | App::weapon_bit(Weapon::Shotgun) |
                         App::weapon_bit(Weapon::Rocketlauncher) | App::weapon_bit(Weapon::Railgun);
    app->weapon = Weapon::Machinegun;
    // Empties the starting ammunition, so the shotgun is the only owned weapon that can be chosen.
    app->ammo = {};
    app->ammo[game::value_of(Weapon::Shotgun) + 1] = 4;
    app->ammo[game::value_of(Weapon::Lightninggun) + 1] = 50;  // not owned
    EXPECT_FALSE(app->fire_weapon());
    EXPECT_EQ(app->weapon, Weapon::Shotgun);
    EXPECT_FLOAT_EQ(app->next_click_time, 10.4f);
    EXPECT_TRUE(capture.contains(LogLevel::Info, "*click* — machinegun est vide"));
    EXPECT_TRUE(capture.contains(LogLevel::Info, "autoswitch: machinegun → shotgun (out of ammo)"));

    // Back on the empty machinegun with nothing else loaded: clicks at 10.5 and 10.9, not 10.7.
    app->owned_weapons = App::weapon_bit(Weapon::Machinegun);
    app->weapon = Weapon::Machinegun;
    // Clears the interval left by the first click, so the second part does not depend on it.
    app->next_click_time = 0.0f;
    capture.clear();
    // The click at 10.5 blocks the next until 10.9, so the attempt at 10.7 is refused in silence.
    for (float t : {10.5f, 10.7f, 10.9f}) {
        app->game_time = t;
        EXPECT_FALSE(app->fire_weapon());
    }
    // Two clicks and nothing else: with only the empty machinegun owned, no switch is logged.
    EXPECT_EQ(capture.texts("kr::app").size(), 2u);
    EXPECT_EQ(app->weapon, Weapon::Machinegun);
}

TEST_F(FireTest, RailgunImpressiveChain) {
    // Enough health to survive every shot here, so kill medals cannot mix with the count.
    auto& bot = bot_centred({300, 0, 40}, 10000);
    arm(Weapon::Railgun, 20);
    const auto shoot = [&](bool at_bot) {
        // Turning half round sends the ray into the opposite wall, which is a miss that still
        // costs a shot.
        app->player_move.angles = {0, at_bot ? 0.0f : 180.0f, 0};
        app->game_time += 2.0f;
        app->fire_weapon();
    };
    shoot(true);
    EXPECT_TRUE(app->medals.empty());
    shoot(true);
    ASSERT_EQ(app->medals.size(), 1u);
    EXPECT_EQ(app->medals[0].kind, 2);
    shoot(true);  // the chain starts over
    // Still 1: the medal cleared the streak, so this third hit only begins a new pair.
    EXPECT_EQ(app->medals.size(), 1u);
    shoot(false);  // a miss breaks it
    shoot(true);
    EXPECT_EQ(app->medals.size(), 1u);
    // Another weapon's shot in between leaves the chain alone.
    arm(Weapon::Machinegun, 20, true);
    shoot(true);
    arm(Weapon::Railgun, 20);
    // Completes the pair begun by the rail hit before the machinegun, giving the second medal.
    shoot(true);
    EXPECT_EQ(app->medals.size(), 2u);
    EXPECT_GT(bot.health.current, 0);
}

TEST_F(FireTest, ExcellentNeedsAFiniteLastKillWithinTwoSeconds) {
    arm(Weapon::Shotgun, 20, true);  // the slug: no spread
    struct Step {
        float time;
        std::size_t medals;
    };
    // The medals column is a running total. The gaps are 1.9 s, inside the window, and 2.1 s, just
    // outside it; the first kill has no earlier one to be measured from.
    const Step steps[] = {{10.0f, 0}, {11.9f, 1}, {14.0f, 1}};
    for (const auto& step : steps) {
        // Each step needs a living bot, and 50 health is little enough for one slug to kill.
        app->bots.clear();
        bot_centred({300, 0, 40}, 50);
        app->game_time = step.time;
        ASSERT_TRUE(app->fire_weapon());
        EXPECT_EQ(app->medals.size(), step.medals) << step.time;
        EXPECT_FLOAT_EQ(app->last_frag_at, step.time);
    }
    EXPECT_EQ(app->medals[0].kind, 1);
    // Awarded at 11.9 and shown for 2 s.
    EXPECT_FLOAT_EQ(app->medals[0].expire_time, 13.9f);
    EXPECT_EQ(app->frags, 3u);
}

TEST_F(FireTest, GauntletKillIsAHumiliation) {
    auto& bot = bot_centred({40, 0, 40}, 30);
    // No rounds are needed, because the gauntlet's primary attack costs none.
    arm(Weapon::Gauntlet, 0);
    ASSERT_TRUE(app->fire_weapon());
    EXPECT_EQ(bot.health.current, 0);
    // Exactly one medal: a first kill has no predecessor, so it cannot be an excellent as well.
    ASSERT_EQ(app->medals.size(), 1u);
    EXPECT_EQ(app->medals[0].kind, 0);
    EXPECT_FLOAT_EQ(app->kill_marker_until, 10.45f);
    EXPECT_EQ(app->crosshair_pulse_size, 5.0f);
}

TEST_F(FireTest, KillOfARespawnedBotCounts) {
    // A bot killed and respawned before: its old flags stay, its death time was cleared.
    auto& bot = bot_centred({300, 0, 40}, 50);
    // The stale flags must not hide the new kill. Death is judged by health passing from at least
    // 1 to below 1, not by dead.
    bot.dead = 1;
    bot.corpse_active = 1;
    // A quarter turn and a sideways speed give the corpse values their own sources: the yaw shows
    // in the orientation, and half of the 100 along y shows as 50.
    bot.move.angles = {0, 90, 0};
    bot.move.velocity = {0, 100, 0};
    testsupport::LogCapture capture(LogLevel::Info);
    arm(Weapon::Railgun, 5);
    ASSERT_TRUE(app->fire_weapon());
    EXPECT_EQ(app->frags, 1u);
    EXPECT_EQ(app->frag_streak, 1u);  // on_local_frag ran
    ASSERT_EQ(app->kill_feed.size(), 1u);
    EXPECT_EQ(app->kill_feed[0].victim, Killer(killer::Bot{"bot1"}));
    EXPECT_EQ(app->kill_feed[0].cause, "Railgun");
    EXPECT_EQ(bot.death_time, std::optional<float>(10.0f));
    EXPECT_EQ(bot.corpse_position, bot.move.origin);
    // Thrown along the shot (+x) with c = 80 / 50 = 1.6, plus half its own velocity.
    EXPECT_NEAR(bot.corpse_velocity.x, 220.0f * 1.6f, 1e-3f);
    EXPECT_NEAR(bot.corpse_velocity.y, 50.0f, 1e-3f);
    EXPECT_NEAR(bot.corpse_velocity.z, 180.0f * 1.6f, 1e-3f);
    // Half of the 90 degree yaw, so the sine of 45 degrees, about 0.707.
    EXPECT_NEAR(bot.corpse_orientation.z, std::sin(0.25f * 3.14159265f), 1e-5f);
    // The tumble is 4 + 2 * 1.6 = 7.2, wholly about y because the push is along +x.
    EXPECT_NEAR(bot.corpse_spin.y, 4.0f + 3.2f, 1e-4f);
    EXPECT_TRUE(capture.contains(LogLevel::Info, "frag! bot 'bot1' abattu avec railgun (frags=1)"));
    // The kill marker sits 36 above the origin, after the damage number.
    ASSERT_GE(app->damage_numbers.size(), 2u);
    // The marker comes last because kill markers are pushed after the shot's numbers.
    EXPECT_EQ(app->damage_numbers.back().kind, 1);
    EXPECT_EQ(app->damage_numbers.back().self_hit, 0);
    EXPECT_EQ(app->damage_numbers.back().position, bot.move.origin + glm::vec3(0, 0, 36));
}

TEST_F(FireTest, RailRicochetKillCountsWithADeathTimeButNoFlungBody) {
    // Aim at the north wall at x = 200; the bounce runs back down through (400, 0).
    app->player_move.angles = {0, std::atan2(496.0f, 200.0f) * 180.0f / 3.14159265f, 0};
    // Half of the rail's 80 is 40, enough for 30 health. The first leg passes far from this bot,
    // so only the bounce can have killed it.
    auto& bot = bot_centred({400, 0, 40}, 30);
    arm(Weapon::Railgun, 5, true);
    ASSERT_TRUE(app->fire_weapon());
    EXPECT_EQ(bot.health.current, 0);
    EXPECT_EQ(app->frags, 1u);
    ASSERT_EQ(app->kill_feed.size(), 1u);
    // Dead where it stood, so the rig plays its death.
    EXPECT_EQ(bot.dead, 1u);
    EXPECT_EQ(bot.death_time, std::optional<float>(app->game_time));
    EXPECT_EQ(bot.corpse_active, 0);
    // Neither kind of medal is due: a bounce is no direct kill, and a first rail hit only starts
    // the streak.
    EXPECT_TRUE(app->medals.empty());
    std::size_t ricochets = 0;
    for (const auto& f : app->flashes) {
        // Both beams have the Rail kind; the lifetime tells them apart, 0.5 s for the bounce and
        // 0.6 s for the main one.
        if (f.kind == game::FlashKind::Rail && f.life == 0.5f) ++ricochets;
    }
    EXPECT_EQ(ricochets, 1u);
}

TEST_F(FireTest, QuadRocketCarriesFourTimesTheDamageAndAlternateRocketsHome) {
    app->powerups[game::value_of(game::Powerup::QuadDamage)] = 60.0f;
    arm(Weapon::Rocketlauncher, 5);
    ASSERT_TRUE(app->fire_weapon());
    ASSERT_EQ(app->projectiles.size(), 1u);
    // 100 times 4, fixed at launch; the splash is multiplied in the same way.
    EXPECT_EQ(app->projectiles[0].damage, 400);
    EXPECT_EQ(app->projectiles[0].splash_damage, 400);
    EXPECT_FLOAT_EQ(app->projectiles[0].expire_time, 15.0f);
    EXPECT_FALSE(app->projectiles[0].homing_target.has_value());
    EXPECT_EQ(app->projectiles[0].position, app->muzzle_offset(Weapon::Rocketlauncher));

    // About 56 degrees off the view direction, while the next bot is only about 4 degrees off. It
    // is also the nearer of the two, so choosing by distance alone would fail here.
    bot_centred({200, 300, 40});  // outside the cone
    auto& ahead = bot_centred({400, 30, 40});
    arm(Weapon::Rocketlauncher, 5, true);
    ASSERT_TRUE(app->fire_weapon());
    ASSERT_EQ(app->projectiles.size(), 2u);
    EXPECT_EQ(app->projectiles[1].homing_target, std::optional<std::uint32_t>(ahead.id));

    // The App's step flies it into the bot it homes on.
    std::vector<game::Detonation> detonations;
    std::vector<game::TrailPuff> puffs;
    std::vector<glm::vec3> spiral;
    auto ctx = app->projectile_context(0.05f, detonations, puffs, spiral);
    // Steps a copy, so the App's own list stays as the shots left it.
    auto rocket = app->projectiles[1];
    // Stops when the step reports that the rocket is finished. The limit of 40 steps of 0.05 s, 2
    // s in all, keeps a rocket that never hits from looping for ever.
    for (int k = 0; k < 40 && App::step_projectiles(rocket, ctx); ++k) {
    }
    ASSERT_EQ(detonations.size(), 1u);
    EXPECT_EQ(detonations[0].hit, game::DetonationHit::Bot);
    EXPECT_EQ(detonations[0].target_id, ahead.id);
}

TEST_F(FireTest, OnTerrainTheHeightFieldStopsShots) {
    for (const bool ridge : {false, true}) {
        SetUp();
        testsupport::HeightmapSpec spec;
        spec.width = 64;
        spec.height = 64;
        spec.units_per_sample = 16.0f;
        spec.origin_x = -512.0f;
        spec.origin_y = -512.0f;
        spec.samples.assign(64 * 64, 0);
        // A wall of ground 200 high across x = 128, between the player and the bot.
        if (ridge) {
            // Samples are stored row by row, so index 40 of each row is x = -512 + 40 * 16 = 128.
            for (std::size_t j = 0; j < 64; ++j) spec.samples[j * 64 + 40] = 200;
        }
        // trace_level() looks at the BSP world first, so it has to go before the terrain can be
        // hit.
        app->world.reset();
        app->terrain = std::make_shared<terrain::Heightmap>(testsupport::make_heightmap(spec));
        auto& bot = bot_centred({300, 0, 40});
        arm(Weapon::Railgun, 5);
        ASSERT_TRUE(app->fire_weapon()) << ridge;
        // Over flat ground the rail does its usual 80 and leaves 20; behind the ridge the bot is
        // untouched.
        EXPECT_EQ(bot.health.current, ridge ? 100 : 20) << ridge;
        // The rail beam ends at the ground or at the bot.
        ASSERT_FALSE(app->flashes.empty());
        EXPECT_LT(app->flashes.back().end.x, ridge ? 130.0f : 301.0f) << ridge;
    }
}

TEST_F(FireTest, NothingFiresWithoutALevel) {
    app->world.reset();
    arm(Weapon::Railgun, 5);
    EXPECT_FALSE(app->fire_weapon());
    // The level is checked before the cost is taken, so the refused shot leaves all 5 rounds.
    EXPECT_EQ(app->ammo[game::value_of(Weapon::Railgun) + 1], 5);
}

TEST_F(FireTest, KillConfirmPlaysAtNineTenthsTimesTheEffectsVolume) {
    app->sfx_kill_confirm = with_sound();
    arm(Weapon::Railgun, 5);
    struct Case {
        const char* sfx_volume;
        float peak;
    };
    // At the player, 0.75 a channel, of the half-scale sine under the default master of 0.8.
    const float played = 0.5f * 0.75f * 0.8f;
    // The product above is 0.3, so the expected peaks are 0.27 at full effects volume and 0.135 at
    // half.
    const Case cases[] = {{"1.0", played * 0.9f}, {"0.5", played * 0.9f * 0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sfx_volume);
        ASSERT_TRUE(app->cvars->set("s_sfxvolume", c.sfx_volume));
        app->bots.clear();
        bot_centred({300, 0, 40}, 50);
        // Moves past the 2 s window, so the second kill earns no excellent medal.
        app->game_time += 3.0f;
        ASSERT_TRUE(app->fire_weapon());
        ASSERT_EQ(app->bots[0].health.current, 0);
        const auto p = peaks();
        EXPECT_NEAR(p[0], c.peak, 1e-3f);
        EXPECT_NEAR(p[1], c.peak, 1e-3f);
        // Runs the mixer another 0.3 s, so that the first case's sound does not add to the second
        // one's peaks.
        app->sound->render(3 * 4800);
        app->update_audio();
    }
}

TEST_F(FireTest, TheFireLineShowsTheRealMasterVolume) {
    app->sfx_fire = {{Weapon::Railgun, with_sound()}};
    ASSERT_TRUE(app->cvars->set("s_volume", "0.5"));
    // Carries the changed setting to the sound system before the shot, since the log line reads
    // the volume from there and not from the cvar.
    app->update_audio();
    arm(Weapon::Railgun, 5);
    testsupport::LogCapture log(LogLevel::Info);
    ASSERT_TRUE(app->fire_weapon());
    EXPECT_TRUE(log.contains(
        LogLevel::Info,
        "sfx-fire: Railgun handle=SoundHandle(1) played=true master_vol=0.50 eye_pos=[0.0, 0.0, 40.0]"))
        << testing::PrintToString(log.texts("kr::app"));
}

TEST_F(FireTest, TheExcellentLineShowsTwoDecimals) {
    // The medal line is written only when this sound exists, so the test has to supply one.
    app->sfx_excellent = with_sound();
    arm(Weapon::Railgun, 5);
    testsupport::LogCapture log(LogLevel::Info);
    // Two kills 1.9 s apart. The float difference is not exactly 1.9, which is why the line is
    // checked in its rounded form.
    for (const float at : {10.0f, 11.9f}) {
        app->bots.clear();
        bot_centred({300, 0, 40}, 50);
        app->game_time = at;
        ASSERT_TRUE(app->fire_weapon());
    }
    EXPECT_TRUE(log.contains(LogLevel::Info, "medal: excellent (Δ = 1.90s)"))
        << testing::PrintToString(log.texts("kr::app"));
}

}  // namespace
}  // namespace kr::engine
