// App::add_bot on arena worlds made of spawn points and on small in-memory terrains.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/app/app.hpp"
#include "engine/level/level.hpp"
#include "engine/match/test_util.hpp"
#include "game/bot_driver.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testing_match::make_solo_app;
using testing_match::numbered_points;
using testing_match::spawn_world;
using testsupport::LogCapture;

// Where a point at p puts a bot, or a waypoint, when nothing overhead is in the way.
glm::vec3 up40(glm::vec3 p) { return p + glm::vec3(0.0f, 0.0f, 40.0f); }

// Copies the patrol into a plain vector so that a whole list can be compared at once.
std::vector<glm::vec3> waypoints_of(const game::ArenaBot& bot) {
    return {bot.state.waypoints.begin(), bot.state.waypoints.end()};
}

TEST(AddBot, TheOrdinalPicksTheSpawnPointAndTheOthersArePatrolled) {
    auto app = make_solo_app();
    const auto points = numbered_points(4);
    app->world = spawn_world(points);
    // Ordinals 1 to 5 on four points: one more bot than points, to see the choice wrap round.
    for (int i = 0; i < 5; ++i) app->add_bot(fmt::format("b{}", i + 1), std::nullopt);
    ASSERT_EQ(app->bots.size(), 5u);
    // w = 1 takes point 1 and patrols 0, 2, 3; w = 5 takes point 1 again.
    for (const std::size_t b : {0u, 4u}) {
        const game::ArenaBot& bot = app->bots[b];
        EXPECT_EQ(bot.move.origin, up40(points[1].origin)) << b;
        EXPECT_EQ(bot.state.position, up40(points[1].origin)) << b;
        EXPECT_EQ(bot.move.angles, points[1].angles) << b;
        EXPECT_EQ(waypoints_of(bot), (std::vector<glm::vec3>{up40(points[0].origin), up40(points[2].origin),
                                                             up40(points[3].origin)}))
            << b;
    }
    // Bots are indexed from 0 and ordinals from 1: index 1 is ordinal 2 on point 2, and index 3 is
    // ordinal 4, which wraps to point 0.
    EXPECT_EQ(app->bots[1].move.origin, up40(points[2].origin));
    EXPECT_EQ(app->bots[3].move.origin, up40(points[0].origin));
}

// One App goes through three states in turn: no level, a level with nowhere to spawn, then a level
// with a player start. The first two must warn and leave the bot list empty, which the later count
// of 2 relies on.
TEST(AddBot, APlayerStartAloneGivesNoWaypointsAndNoLevelOrSpawnPlaceAddsNothing) {
    auto app = make_solo_app();
    LogCapture capture(LogLevel::Warn);
    app->add_bot("a", std::nullopt);
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "addbot: pas de map chargée"));
    app->world = spawn_world({});
    app->add_bot("a", std::nullopt);
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "addbot: la map n'a pas de point de spawn"));
    EXPECT_TRUE(app->bots.empty());

    const game::SpawnPoint start{{10, 20, 30}, {0, 45, 0}};
    // Both bots share the one start, raised from z 30 to 70, and keep its angles.
    app->world = spawn_world({}, start);
    app->add_bot("a", std::nullopt);
    app->add_bot("b", std::nullopt);
    ASSERT_EQ(app->bots.size(), 2u);
    for (const auto& bot : app->bots) {
        EXPECT_EQ(bot.move.origin, glm::vec3(10, 20, 70));
        EXPECT_EQ(bot.move.angles, start.angles);
        EXPECT_TRUE(bot.state.waypoints.empty());
    }
    // Without a rig the bot still plays.
    EXPECT_TRUE(capture.contains(
        LogLevel::Warn,
        "addbot: 'a' spawné SANS rig MD3 (asset manquant) — rendu fallback beam, gameplay normal"));
}

// The floor's top is at 0, the ceiling's underside at 74 and the point at 24, so the usual 40
// units of lift do not fit. The exact height is taken from spawn_origin itself; the two bounds
// below check apart from it that the bot was lowered, yet still raised by more than 9.
TEST(AddBot, UnderALowCeilingTheBotStandsLower) {
    testsupport::BrushWorld w;
    w.box({-128, -128, -16}, {128, 128, 0});
    w.box({-128, -128, 74}, {128, 128, 90});  // 50 units above the point
    w.entity({{"classname", "info_player_deathmatch"}, {"origin", "0 0 24"}});
    auto app = make_solo_app();
    app->world = game::World::from_bsp(w.build());
    app->add_bot("a", std::nullopt);
    ASSERT_EQ(app->bots.size(), 1u);
    const glm::vec3 at = app->bots[0].move.origin;
    EXPECT_EQ(at, game::spawn_origin(app->world->collision, glm::vec3(0, 0, 24)));
    EXPECT_LT(at.z, 24.0f + 40.0f);
    EXPECT_GT(at.z, 24.0f + 9.0f);
}

// Checks both which skill is used and the tier it gives: 1 gives tier 0, 3 gives 2 and 5 gives 4.
TEST(AddBot, SkillTiers) {
    struct Case {
        std::optional<std::int32_t> skill;
        std::optional<std::string> bot_skill;  // none: the cvar does not exist
        std::uint8_t tier;
    };
    // In the first three cases an out-of-range argument gives tier 2 although the cvar's 5 would
    // give 4, so a bad argument does not fall back to the cvar. The cvar counts where no argument
    // is given, and text that is not a number, or no cvar, leaves the default.
    const Case cases[] = {
        {0, "5", 2},
        {6, "5", 2},
        {-1, "5", 2},
        {5, "1", 4},
        {1, "5", 0},
        {std::nullopt, "5", 4},
        {std::nullopt, "3", 2},
        {std::nullopt, "x", 2},
        {std::nullopt, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        // A fresh App for each case, so a cvar set or removed by one does not reach the next.
        auto app = make_solo_app();
        app->world = spawn_world(numbered_points(1));
        if (c.bot_skill) {
            ASSERT_TRUE(app->cvars->set("bot_skill", *c.bot_skill));
        } else {
            // A new registry in place of the App's own, so that looking up bot_skill finds
            // nothing.
            app->cvars = std::make_shared<common::CvarRegistry>();
        }
        app->add_bot("a", c.skill);
        ASSERT_EQ(app->bots.size(), 1u);
        EXPECT_EQ(app->bots[0].state.skill, c.tier)
            << c.skill.value_or(99) << " " << c.bot_skill.value_or("-");
    }
}

TEST(AddBot, PersonalityTintAndIdFollowTheOrdinal) {
    auto app = make_solo_app();
    app->world = spawn_world(numbered_points(2));
    LogCapture capture(LogLevel::Info);
    for (const char* name : {"a", "b", "c", "d"}) app->add_bot(name, std::nullopt);
    const std::string_view names[] = {"snipe", "camp", "bal", "rush"};
    // Index i is ordinal i + 1, hence the tint index and the id. The personality names are listed
    // for ordinals 1 to 4, not from the start of the personality table.
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& bot = app->bots[i];
        EXPECT_EQ(game::kBotPersonalities[bot.personality].name, names[i]);
        EXPECT_EQ(bot.tint, game::kBotTints[i + 1]);
        EXPECT_EQ(bot.id, i + 1);
        EXPECT_EQ(bot.spawn_protection_until, 2.0f);
        EXPECT_EQ(bot.health, (game::Health{100, 100}));
    }
    // Ordinal 1 of two points takes point 1, at x = 100, and the start is 40 above it.
    EXPECT_TRUE(capture.contains(
        LogLevel::Info, "addbot: 'a' spawné à [100.0, 0.0, 40.0] (tint=[0.55, 0.78, 1.0, 1.0], pers=snipe)"));
    // The next bot has ordinal 1 again but id 5: emptying the list does not give old ids back.
    app->bots.clear();
    app->add_bot("e", std::nullopt);
    EXPECT_EQ(app->bots[0].id, 5u);
}

// The patrol runs 0, 2, 3 and so on without the bot's own point 1, so the 64th and last waypoint
// is point 64 and points 65 to 99 are dropped.
TEST(AddBot, PatrolsAreCutAtTheWaypointBound) {
    auto app = make_solo_app();
    const auto points = numbered_points(100);
    app->world = spawn_world(points);
    app->add_bot("a", std::nullopt);
    const auto waypoints = waypoints_of(app->bots.at(0));
    ASSERT_EQ(waypoints.size(), game::kMaxWaypoints);
    EXPECT_EQ(waypoints.front(), up40(points[0].origin));
    EXPECT_EQ(waypoints[1], up40(points[2].origin));  // point 1 is the bot's own
    EXPECT_EQ(waypoints.back(), up40(points[64].origin));
}

// An 8 x 8 terrain 100 units apart, 50 high everywhere (it reads ocean_z off the grid).
terrain::Heightmap flat_terrain(std::vector<terrain::Poi> pois) {
    // The 64 samples fill the 8 x 8 grid. The origin is moved in x alone, so the centre is at 300
    // by 400 and a mix-up of the axes would show.
    testsupport::HeightmapSpec spec;
    spec.width = 8;
    spec.height = 8;
    spec.units_per_sample = 100.0f;
    spec.origin_x = -100.0f;
    spec.samples.assign(64, 50);
    terrain::Heightmap map = testsupport::make_heightmap(spec);
    map.meta.pois = std::move(pois);
    return map;
}

terrain::Poi place(float x, float y, std::uint8_t tier) {
    terrain::Poi poi;
    poi.name = fmt::format("p{}", x);
    poi.x = x;
    poi.y = y;
    poi.tier = tier;
    return poi;
}

// The one place is of tier 1, too low to start at or patrol, so the bots share the centre, at 50
// of ground plus 60. Heights are compared with a tolerance because they are read through
// height_at.
TEST(AddBot, OnTerrainWithoutMajorPlacesBotsStartAtTheCentre) {
    auto app = make_solo_app();
    app->terrain = std::make_shared<terrain::Heightmap>(flat_terrain({place(100, 100, 1)}));
    app->add_bot("a", std::nullopt);
    app->add_bot("b", std::nullopt);
    for (const auto& bot : app->bots) {
        EXPECT_EQ(bot.move.origin.x, 300.0f);
        EXPECT_EQ(bot.move.origin.y, 400.0f);
        EXPECT_NEAR(bot.move.origin.z, 110.0f, 1e-3f);
        EXPECT_EQ(bot.move.angles, glm::vec3(0.0f));
        EXPECT_TRUE(bot.state.waypoints.empty());
    }
}

TEST(TerrainBotSpawn, ThePlaceComesFromTheOrdinalAndTheClock) {
    // The first place is of tier 1 and is filtered out, so picks 0, 1 and 2 stand for `pois` 1, 2
    // and 3.
    const std::vector<terrain::Poi> pois = {place(0, 100, 1), place(100, 100, 2), place(300, 500, 3),
                                            place(500, 200, 2)};
    const terrain::Heightmap map = flat_terrain(pois);
    struct Case {
        std::uint64_t ordinal;
        float game_time;
        std::size_t place;  // index in `pois`
    };
    // (w × 2654435761 XOR the bits of the time) mod 3 over the three places of tier 2 or more.
    const Case cases[] = {{1, 0.0f, 2}, {2, 0.0f, 3}, {3, 0.0f, 1}, {1, 1.5f, 2}, {2, 1.5f, 1}};
    // At time 0 the bits are all zero and the product alone decides: 2654435761 mod 3 is 1, so
    // ordinal 1 takes the second eligible place, `pois` 2. Ordinal 2 gives 2 because the product
    // is not cut to 32 bits. At 1.5 the same ordinal 2 moves to `pois` 1.
    for (const auto& c : cases) {
        const BotSpawn spawn = terrain_bot_spawn(map, c.ordinal, c.game_time);
        // The same single-precision steps as the code under test, so x and y can be compared
        // exactly.
        const float a = 60.0f * std::sin(13.0f * static_cast<float>(c.ordinal));
        EXPECT_EQ(spawn.position.x, pois[c.place].x + a) << c.ordinal << " " << c.game_time;
        EXPECT_EQ(spawn.position.y, pois[c.place].y + 80.0f * std::cos(a)) << c.ordinal << " " << c.game_time;
        EXPECT_NEAR(spawn.position.z, 110.0f, 1e-3f);
        // Waypoints sit on the places themselves, without the scatter given to the start.
        ASSERT_EQ(spawn.waypoints.size(), 3u);
        EXPECT_EQ(spawn.waypoints[0].x, 100.0f);
        EXPECT_EQ(spawn.waypoints[2].y, 200.0f);
        EXPECT_NEAR(spawn.waypoints[1].z, 110.0f, 1e-3f);
    }
}

}  // namespace
}  // namespace kr::engine
