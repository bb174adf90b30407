/*
 * Sets up an App by hand, puts stale values into its fields, calls a flow method and checks what
 * changed and what stayed. Small worlds with numbered spawn points make the chosen point readable
 * from the resulting position and yaw. Expected point indices come from the same rules functions
 * the App uses, so these tests check the arguments passed and not the selection formula. Captured
 * log lines confirm banners, respawns and restarts.
 */
#include <gtest/gtest.h>

#include "engine/match/rules.hpp"
#include "engine/match/test_util.hpp"
#include "game/rng.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testing_match::add_bot;
using testing_match::make_solo_app;
using testing_match::numbered_points;
using testing_match::spawn_world;

// One App goes through all the steps, so the remembered count carries over from each call to the
// next.
TEST(OnLocalFrag, AnnouncerCountsDownOncePerCount) {
    auto app = make_solo_app();
    // remembered is the last_frags_left expected after the call, not before it.
    struct Step {
        std::uint32_t frags;
        std::optional<std::uint32_t> remembered;
    };
    // With 20 frags to win, 16 leaves four and is not announced, while 17, 18 and 19 leave three,
    // two and one. The second 17 changes nothing, and at 20 and 21 the memory stays at one.
    const Step steps[] = {{16, std::nullopt}, {17, 3u}, {17, 3u}, {18, 2u}, {19, 1u}, {20, 1u}, {21, 1u}};
    for (const auto& step : steps) {
        app->frags = step.frags;
        app->on_local_frag();
        EXPECT_EQ(app->last_frags_left, step.remembered) << step.frags;
    }
    // The streak counts calls, so the repeated 17 and the frags past 20 add to it too.
    EXPECT_EQ(app->frag_streak, 7u);
}

TEST(OnLocalFrag, StreakBannersKeepTheNewestFour) {
    auto app = make_solo_app();
    app->game_time = 4.0f;
    testsupport::LogCapture capture(LogLevel::Info);
    // frags is never raised here, so only the streak moves and the announcer has nothing to say.
    for (int k = 0; k < 20; ++k) app->on_local_frag();
    // Streaks 3, 5, 7, 10, 15, 20 made six banners; the first two went.
    ASSERT_EQ(app->banners.size(), 4u);
    // With the banners for 3 and 5 gone, the one for a streak of 7 is the oldest left.
    EXPECT_EQ(app->banners.front().text, "DOMINATING!");
    EXPECT_EQ(app->banners.back().text, "WICKED SICK!");
    // Pushed at 4.0 with a life of 2.5 seconds, so it expires at 6.5.
    EXPECT_FLOAT_EQ(app->banners.back().expire_time, 6.5f);
    EXPECT_EQ(app->banners.back().life, 2.5f);
    EXPECT_TRUE(capture.contains(LogLevel::Info, "streak: 3 kills → KILLING SPREE!"));
    EXPECT_TRUE(capture.contains(LogLevel::Info, "streak: 20 kills → WICKED SICK!"));
    // Dropping a banner does not undo its log line: six were written although four banners remain.
    EXPECT_EQ(capture.texts("kr::app").size(), 6u);
}

TEST(RespawnPlayer, PicksThePointFromTimeAndDeaths) {
    auto app = make_solo_app();
    app->world = spawn_world(numbered_points(16));
    app->game_time = 12.345f;
    app->deaths = 3;
    // A dead player with leftovers of the old life, each of which the respawn has to clear.
    app->health = game::Health{0, 100};
    app->armor = 50;
    app->holdable = game::Holdable::Medkit;
    app->respawn_at = 12.0f;
    app->frag_streak = 4;
    app->death_killer = killer::World{};
    app->powerups[0] = 99.0f;
    app->player_move.velocity = {5, 5, 5};
    app->player_move.crouched = 1;

    testsupport::LogCapture capture(LogLevel::Info);
    app->respawn_player();
    const std::size_t want = player_spawn_index(12.345f, 3, 16);
    // Point i lies at x = 100 * i with yaw 10 * i, so index 3 would give (300, 0, 40) and yaw 30.
    // The 40 is the standing height above the point.
    EXPECT_EQ(app->player_move.origin, glm::vec3(100.0f * static_cast<float>(want), 0.0f, 40.0f));
    EXPECT_EQ(app->player_move.angles, glm::vec3(0.0f, 10.0f * static_cast<float>(want), 0.0f));
    EXPECT_EQ(app->player_move.velocity, glm::vec3(0.0f));
    EXPECT_EQ(app->player_move.on_ground, 1);
    EXPECT_EQ(app->player_move.crouched, 0);
    EXPECT_EQ(app->health, (game::Health{100, 100}));
    EXPECT_EQ(app->armor, 0);
    EXPECT_FALSE(app->holdable || app->respawn_at || app->death_killer || app->powerups[0]);
    EXPECT_EQ(app->frag_streak, 0u);
    // Two seconds of protection from 12.345.
    EXPECT_FLOAT_EQ(app->spawn_protection_until, 14.345f);
    EXPECT_EQ(app->last_respawn_at, 12.345f);
    ASSERT_EQ(app->flashes.size(), 1u);
    EXPECT_EQ(app->flashes[0].start, app->player_move.origin);
    EXPECT_EQ(app->particles.size(), 30u);
    EXPECT_TRUE(capture.contains(LogLevel::Info, "respawn → " + point_text(app->player_move.origin)));
}

// The start at z 9 puts the player at 49. The second world has neither points nor a start, which
// leaves the default point at zero and a height of 40.
TEST(RespawnPlayer, FallsBackToThePlayerStartThenTheOrigin) {
    auto app = make_solo_app();
    app->world = spawn_world({}, game::SpawnPoint{{7, 8, 9}, {0, 90, 0}});
    app->respawn_player();
    EXPECT_EQ(app->player_move.origin, glm::vec3(7, 8, 49));
    app->world = spawn_world({});
    app->respawn_player();
    EXPECT_EQ(app->player_move.origin, glm::vec3(0, 0, 40));
}

// A dead player stays dead and in place, since respawn_player returns right after noting the time.
TEST(RespawnPlayer, WithoutABspLevelOnlyTheTimeMoves) {
    auto app = make_solo_app();
    app->game_time = 5.0f;
    app->health = game::Health{0, 100};
    app->player_move.origin = {1, 2, 3};
    app->respawn_player();
    EXPECT_EQ(app->last_respawn_at, 5.0f);
    EXPECT_EQ(app->health.current, 0);
    EXPECT_EQ(app->player_move.origin, glm::vec3(1, 2, 3));
    EXPECT_TRUE(app->flashes.empty());
}

TEST(RespawnDeadBots, OnlyDeadBotsComeBackAtTheirIndexPoint) {
    auto app = make_solo_app();
    app->world = spawn_world(numbered_points(8));
    app->game_time = 9.75f;
    // The last argument is the bot's health: the first bot is alive, and both zero and -20 must
    // count as dead.
    add_bot(*app, "alive");
    add_bot(*app, "bot02", 0).state.waypoints.push_back({1, 1, 1});
    add_bot(*app, "bot03", -20).gesture_start = 3.0f;
    // A count above zero shows that the respawn adds one to it instead of setting it.
    app->bots[2].deaths = 4;

    testsupport::LogCapture capture(LogLevel::Info);
    app->respawn_dead_bots();
    EXPECT_EQ(app->bots[0].deaths, 0u);
    for (std::size_t n : {1u, 2u}) {
        const auto& bot = app->bots[n];
        // n is the bot's index in the whole list, living bots included, not its rank among the
        // dead.
        const std::size_t point = bot_spawn_index(9.75f, n, 8);
        EXPECT_EQ(bot.move.origin, glm::vec3(100.0f * static_cast<float>(point), 0, 40)) << n;
        EXPECT_EQ(bot.state.position, bot.move.origin);
        EXPECT_EQ(bot.state.yaw, 10.0f * static_cast<float>(point));
        EXPECT_TRUE(bot.state.waypoints.empty());
        EXPECT_FALSE(bot.gesture_start);
        EXPECT_EQ(bot.health.current, 100);
        EXPECT_FLOAT_EQ(bot.spawn_protection_until, 11.75f);
        EXPECT_EQ(bot.death_variant, bot_death_variant(bot.deaths, bot.state.name));
    }
    EXPECT_EQ(app->bots[1].deaths, 1u);
    EXPECT_EQ(app->bots[2].deaths, 5u);
    // One flash per returning bot, in list order; the living bot gets none.
    ASSERT_EQ(app->flashes.size(), 2u);
    EXPECT_EQ(app->flashes[0].start, app->bots[1].move.origin);
    EXPECT_EQ(app->flashes[1].colour, glm::vec4(1.0f, 0.7f, 0.85f, 1.0f));
    EXPECT_TRUE(capture.contains(
        LogLevel::Info, "bot 'bot03' respawn → " + point_text(app->bots[2].move.origin) + " (deaths=5)"));
}

TEST(SpawnHeight, RespawnsAndTheTeleporterStandUnderALowCeiling) {
    // One spawn point 24 units above the floor, the ceiling's underside 50 units above it.
    testsupport::BrushWorld w;
    w.map().entity_text = "{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"0 0 24\"\n}\n";
    // The floor's top is at 0 and the ceiling's underside at 74. The usual lift of 40 would put
    // the origin at 64, too close to the ceiling for the body.
    w.box({-256, -256, -16}, {256, 256, 0});
    w.box({-256, -256, 74}, {256, 256, 90});
    auto app = make_solo_app();
    app->world = game::World::from_bsp(w.build());
    const glm::vec3 want = game::spawn_origin(app->world->collision, {0, 0, 24});
    // Makes sure the expected origin itself fits below the ceiling before the rest of the test
    // compares against it.
    ASSERT_LT(want.z + game::kPlayerTop, 74.0f);

    app->respawn_player();
    EXPECT_EQ(app->player_move.origin, want);
    add_bot(*app, "bot01", 0);
    app->respawn_dead_bots();
    EXPECT_EQ(app->bots[0].move.origin, want);
    EXPECT_EQ(app->bots[0].state.position, want);
    // Moved away first, so that ending at the spawn origin proves the teleporter did it. With a
    // single point the choice does not depend on time or deaths.
    app->player_move.origin = {100, 100, 30};
    app->holdable = game::Holdable::Teleporter;
    app->use_holdable();
    EXPECT_EQ(app->player_move.origin, want);
}

// The same dead bot goes through all three calls: the first two must leave it dead, and the third
// stands it 40 above the player start.
TEST(RespawnDeadBots, NeedsSomewhereToStand) {
    auto app = make_solo_app();
    add_bot(*app, "bot01", 0);
    app->respawn_dead_bots();  // no level
    app->world = spawn_world({});
    app->respawn_dead_bots();  // no points, no player start
    EXPECT_EQ(app->bots[0].health.current, 0);
    app->world = spawn_world({}, game::SpawnPoint{{5, 5, 5}, {}});
    app->respawn_dead_bots();
    EXPECT_EQ(app->bots[0].move.origin, glm::vec3(5, 5, 45));
}

// Gives every kind of match state a stale value, restarts once at time 30, then checks the values
// one by one.
TEST(RestartMatch, EveryCountGoesBackToZero) {
    auto app = make_solo_app();
    app->world = spawn_world(numbered_points(4));
    app->game_time = 30.0f;
    app->frags = 12;
    app->deaths = 3;
    app->frag_streak = 5;
    app->first_blood = true;
    app->last_frags_left = 3;
    app->match_result = killer::Player{};
    app->chat_cooldown = 40.0f;
    // Bits 1 to 9 set; after the restart only bits 1 and 2 remain, the gauntlet and the machine
    // gun, which makes 6.
    app->owned_weapons = 0x3fe;
    app->weapon = game::Weapon::Bfg;
    app->ammo.fill(7);
    app->shots_fired = 50;
    app->kill_feed.push_back({});
    app->chat_feed.push_back({});
    app->banners.push_back({});
    app->projectiles.push_back({});
    app->pickups.resize(2);
    // Still 20 seconds from coming back, so it is present after the restart only if the wait was
    // cancelled.
    app->pickups[1].respawn_at = 50.0f;
    auto& bot = add_bot(*app, "bot01");
    bot.frags = 9;
    bot.deaths = 2;
    add_bot(*app, "bot02", 0).frags = 1;

    testsupport::LogCapture capture(LogLevel::Info);
    app->restart_match();
    EXPECT_TRUE(capture.contains(LogLevel::Info, "restart match"));
    EXPECT_EQ(app->frags, 0u);
    EXPECT_EQ(app->deaths, 0u);
    EXPECT_EQ(app->frag_streak, 0u);
    EXPECT_FALSE(app->first_blood || app->last_frags_left || app->match_result);
    EXPECT_EQ(app->match_start, 33.0f);
    EXPECT_EQ(app->match_clock_origin, 33.0f);
    // The respawned bots may chatter, which starts a fresh cooldown from now.
    EXPECT_TRUE(app->chat_cooldown == 0.0f || (app->chat_cooldown > 30.0f && app->chat_cooldown < 40.0f))
        << app->chat_cooldown;
    EXPECT_EQ(app->owned_weapons, 6u);
    EXPECT_EQ(app->weapon, game::Weapon::Machinegun);
    // Only the machine gun's slot is filled; the old sevens must not survive in the others.
    EXPECT_EQ(app->ammo, (std::array<std::int32_t, 10>{0, 0, 100, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(app->shots_fired, 0u);
    EXPECT_TRUE(app->kill_feed.empty() && app->banners.empty());
    // Only the respawned bots may have spoken since.
    for (const auto& line : app->chat_feed) EXPECT_TRUE(line.name == "bot01" || line.name == "bot02");
    EXPECT_TRUE(app->projectiles.empty());
    for (const auto& pickup : app->pickups) EXPECT_TRUE(pickup.present());
    for (const auto& b : app->bots) {
        EXPECT_EQ(b.frags, 0u) << b.state.name;
        EXPECT_EQ(b.deaths, 0u) << b.state.name;
        EXPECT_EQ(b.health.current, 100) << b.state.name;
        EXPECT_FLOAT_EQ(b.spawn_protection_until, 32.0f);
    }
    // The player's and the bots' spawn flashes are the only effects left.
    EXPECT_EQ(app->flashes.size(), 3u);
}

TEST(RestartMatch, OnTerrainEveryoneComesBackAtTheTerrainsPlaces) {
    // A flat terrain without major places: the player starts at the map centre (5, 5), 80 units
    // up, and the bots there 60 units up.
    testsupport::HeightmapSpec spec;
    // Eleven samples of 10 units from -50 put the centre at -50 + 11 * 10 / 2 = 5 on both axes.
    spec.width = spec.height = 11;
    spec.units_per_sample = 10.0f;
    spec.origin_x = spec.origin_y = -50.0f;
    auto app = make_solo_app();
    app->terrain = std::make_shared<terrain::Heightmap>(testsupport::make_heightmap(spec));
    ASSERT_TRUE(app->cvars->set("br_bots", "1"));
    app->game_time = 4.0f;
    app->player_move.origin = {10, 20, 30};
    app->health = game::Health{0, 100};
    app->holdable = game::Holdable::Medkit;
    // One living bot and one flagged dead, so both kinds have to come back with the same values.
    add_bot(*app, "bot01").frags = 3;
    add_bot(*app, "bot02").dead = 1;
    app->restart_match();
    for (const game::ArenaBot& bot : app->bots) {
        EXPECT_TRUE(bot.alive()) << bot.state.name;
        EXPECT_EQ(bot.dead, 0u) << bot.state.name;
        EXPECT_EQ(bot.frags, 0u) << bot.state.name;
        EXPECT_EQ(bot.deaths, 0u) << bot.state.name;
        EXPECT_EQ(bot.move.origin, glm::vec3(5, 5, 60)) << bot.state.name;
        // Two seconds of protection from time 4.
        EXPECT_EQ(bot.spawn_protection_until, 6.0f) << bot.state.name;
    }
    EXPECT_EQ(app->bots[1].state.name, "bot02");
    EXPECT_EQ(app->player_move.origin, glm::vec3(5, 5, 80));
    EXPECT_EQ(app->player_move.angles, glm::vec3(0.0f));
    EXPECT_EQ(app->health, (game::Health{100, 100}));
    EXPECT_FALSE(app->holdable);
    EXPECT_EQ(app->spawn_protection_until, 6.0f);
    // The bots add none here: without a world respawn_dead_bots returns before it reaches its
    // flashes.
    EXPECT_EQ(app->flashes.size(), 1u);  // the player's spawn flash
    ASSERT_TRUE(app->zone);
    EXPECT_EQ(app->zone->current, 0u);

    // Without br_bots there is no zone.
    ASSERT_TRUE(app->cvars->set("br_bots", "0"));
    // A second restart on the same App, so the zone made by the first has to be removed and not
    // just left unmade.
    app->restart_match();
    EXPECT_FALSE(app->zone);
}

}  // namespace
}  // namespace kr::engine
