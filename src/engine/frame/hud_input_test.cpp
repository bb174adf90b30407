/*
 * Checks the record hud_input builds from a windowless App whose fields are set by hand. One test
 * covers the plain mapping and the remaining times, one the label, ammunition, explosion and water
 * rules, and one the tables of remote players. The rules are tried through hud_input as well as
 * directly, so passing them the wrong field of the App would show. A HudTexts is reused between
 * calls, which works because each record is read before the next one is built.
 */
#include <gtest/gtest.h>

#include "engine/frame/hud_input.hpp"
#include "engine/match/test_util.hpp"
#include "support/brush_world.hpp"

namespace kr::engine {
namespace {

TEST(HudInput, MapsTheAppsFieldsForTheHud) {
    auto app = testing_match::make_solo_app();
    app->game_time = 10.0f;
    app->match_clock_origin = 3.0f;
    app->respawn_at = 9.0f;  // overdue: never a negative countdown
    app->powerups[0] = 25.5f;
    app->powerups[3] = 8.0f;  // expired, not yet cleared
    app->hit_marker_until = 10.1f;
    // A 3-4-5 triangle with a large vertical part: the expected speed of 5 holds only if z is left
    // out.
    app->player_move.velocity = {3, 4, 100};
    // Set to 7 on purpose, a value the Gauntlet row must not show.
    app->ammo[game::value_of(game::Weapon::Railgun) + 1] = 7;

    struct Case {
        game::Weapon weapon;
        std::string_view name;
        std::optional<std::int32_t> ammo;
        std::uint8_t number;
    };
    // The HUD's weapon number is the enum value plus one. The Gauntlet expects no ammunition at
    // all, which differs from 0.
    const Case cases[] = {{game::Weapon::Gauntlet, "gauntlet", std::nullopt, 1},
                          {game::Weapon::Railgun, "railgun", 7, 7}};
    HudTexts texts;
    for (const auto& c : cases) {
        app->weapon = c.weapon;
        const HudInput in = hud_input(*app, texts);
        EXPECT_EQ(in.weapon_name, c.name);
        EXPECT_EQ(in.weapon_ammo, c.ammo) << c.name;
        EXPECT_EQ(in.weapon_number, c.number) << c.name;
    }
    const HudInput in = hud_input(*app, texts);
    EXPECT_TRUE(in.respawn_pending);
    // Compared exactly, since the clamp returns 0 itself and not a rounded result.
    EXPECT_EQ(in.respawn_in, 0.0f);
    EXPECT_TRUE(in.hit_confirm);
    EXPECT_FLOAT_EQ(in.match_time_left, 293.0f);
    EXPECT_EQ(in.powerup_timers[0].active, 1u);
    EXPECT_FLOAT_EQ(in.powerup_timers[0].seconds_left, 15.5f);
    // Slot 3 holds a time already passed, while slot 1 below was not given one here; the HUD must
    // treat both as inactive.
    EXPECT_EQ(in.powerup_timers[3].active, 0u);
    EXPECT_EQ(in.powerup_timers[1].active, 0u);
    EXPECT_FLOAT_EQ(in.horizontal_speed, 5.0f);
    EXPECT_EQ(in.health, 100);
    EXPECT_EQ(in.match_result, nullptr);
}

}  // namespace
}  // namespace kr::engine

namespace kr::engine {
namespace {

TEST(HudInput, FollowLabelLowAmmoExplosionsAndWater) {
    EXPECT_EQ(follow_label(3, std::nullopt), "FOLLOWING  slot 3");
    EXPECT_EQ(follow_label(3, "Anarki"), "FOLLOWING  Anarki");

    auto app = testing_match::make_solo_app();
    HudTexts texts;
    // Without a followed player the label is absent, not empty.
    EXPECT_FALSE(hud_input(*app, texts).follow_label);
    app->following = true;
    app->followed_slot = 5;
    // No name is stored for slot 5, so the label falls back to the slot number.
    EXPECT_EQ(hud_input(*app, texts).follow_label, "FOLLOWING  slot 5");

    struct AmmoCase {
        game::Weapon weapon;
        std::int32_t ammo;
        float factor;
    };
    using game::Weapon;
    // The factor falls from 1 to 0 over 20 rounds for the rapid weapons and over 5 for the rest:
    // one shotgun shell gives 1 - 1/5 = 0.8, ten lightning rounds 1 - 10/20 = 0.5. The plasma gun
    // and Bfg rows go past the two ends and must be clamped.
    const AmmoCase ammo_cases[] = {
        {Weapon::Gauntlet, 0, 0.0f},       {Weapon::Machinegun, 5, 0.75f},
        {Weapon::Shotgun, 1, 0.8f},        {Weapon::Grenadelauncher, 5, 0.0f},
        {Weapon::Rocketlauncher, 0, 1.0f}, {Weapon::Lightninggun, 10, 0.5f},
        {Weapon::Railgun, 4, 0.2f},        {Weapon::Plasmagun, 30, 0.0f},
        {Weapon::Bfg, -3, 1.0f},
    };
    for (const AmmoCase& c : ammo_cases) {
        EXPECT_FLOAT_EQ(low_ammo_factor(c.weapon, c.ammo), c.factor) << game::weapon_short_name(c.weapon);
        app->weapon = c.weapon;
        app->ammo[game::value_of(c.weapon) + 1] = c.ammo;
        // The same factor by way of the App, which also proves that the ammunition slot of the
        // current weapon is the one read.
        EXPECT_FLOAT_EQ(hud_input(*app, texts).low_ammo, c.factor) << game::weapon_short_name(c.weapon);
    }

    // The eye is 40 above the origin: 299 units from it is near, 301 is not.
    for (const auto& [distance, near] : {std::pair{299.0f, true}, std::pair{301.0f, false}}) {
        // The explosion is level with the eye at 140, so the whole distance lies along y. Measured
        // from the origin, the 299 case would be about 301.7 units away and fail.
        app->recent_explosions = {{{0.0f, distance, 140.0f}, 1.0f}};
        app->player_move.origin = {0.0f, 0.0f, 100.0f};
        EXPECT_EQ(hud_input(*app, texts).explosion_near, near) << distance;
    }

    // Water only counts on a BSP level: a pool with the eye inside it.
    testsupport::BrushWorld w;
    w.box({-256, -256, -16}, {256, 256, 0});
    // The pool reaches from 0 to 64. An origin at height 10 puts the eye at 50, inside it.
    w.box({-128, -128, 0}, {128, 128, 64}, testsupport::kFixtureWater);
    app->player_move.origin = {0.0f, 0.0f, 10.0f};
    // The player already stands where the pool will be, so only the missing level keeps this
    // false.
    EXPECT_FALSE(hud_input(*app, texts).underwater);
    app->world = game::World::from_bsp(w.build());
    EXPECT_TRUE(hud_input(*app, texts).underwater);
    app->player_move.origin = {0.0f, 0.0f, 40.0f};  // eye at 80, above the water
    EXPECT_FALSE(hud_input(*app, texts).underwater);
}

}  // namespace
}  // namespace kr::engine

namespace kr::engine {
namespace {

TEST(HudInput, RemoteScoresAndTheFollowedNameComeFromTheSnapshotTables) {
    auto app = testing_match::make_solo_app();
    // These three tracks make the three lines: slot 2 has a name and a score, slot 7 neither, and
    // slot 9 both.
    app->remote_tracks[2] = {};
    app->remote_tracks[7] = {};
    app->remote_tracks[9] = {};
    app->player_names = {{2, "Anna"}, {9, "Zed"}};
    app->scores = {{1, {4, 4, 1}}, {2, {-3, 5, 2}}, {9, {6, 0, 1}}};
    app->team = 1;
    app->following = true;
    app->followed_slot = 9;
    HudTexts texts;
    const HudInput in = hud_input(*app, texts);
    ASSERT_EQ(in.remote_scores.size(), 3u);  // the own slot 1 has a score but no track
    EXPECT_EQ(in.remote_scores[0].name, "Anna");
    EXPECT_EQ(in.remote_scores[0].frags, -3);
    EXPECT_EQ(in.remote_scores[0].team, 2);
    // Lines come in slot order, and a nameless player keeps a line of its own between the named
    // ones.
    EXPECT_EQ(in.remote_scores[1].name, "slot 7");
    EXPECT_EQ(in.remote_scores[1].deaths, 0);  // no score yet
    EXPECT_EQ(in.remote_scores[2].name, "Zed");
    EXPECT_EQ(in.local_team, 1);
    EXPECT_EQ(in.follow_label, "FOLLOWING  Zed");
}

}  // namespace
}  // namespace kr::engine
