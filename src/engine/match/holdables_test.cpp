#include <gtest/gtest.h>

#include "engine/match/rules.hpp"
#include "engine/match/test_util.hpp"
#include "game/rng.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testing_match::make_solo_app;
using testing_match::numbered_points;
using testing_match::spawn_world;

TEST(Medkit, HealsTo125UnlessAlreadyThere) {
    struct Case {
        game::Health before;
        std::int32_t after;
        bool consumed;
    };
    const Case cases[] = {
        {{124, 100}, 125, true},  {{100, 100}, 125, true},  // over the maximum
        {{1, 100}, 125, true},    {{125, 100}, 125, false},
        {{180, 200}, 180, false}, {{0, 100}, 0, false},  // dead
    };
    for (const auto& c : cases) {
        auto app = make_solo_app();
        app->holdable = game::Holdable::Medkit;
        app->health = c.before;
        testsupport::LogCapture capture(LogLevel::Info);
        app->use_holdable();
        EXPECT_EQ(app->health.current, c.after) << c.before.current;
        EXPECT_EQ(app->health.max, c.before.max);
        EXPECT_EQ(app->holdable.has_value(), !c.consumed) << c.before.current;
        EXPECT_EQ(capture.contains(LogLevel::Info, fmt::format("use medkit: {} → 125 HP", c.before.current)),
                  c.consumed);
    }
}

TEST(Medkit, NotDuringTheMatchOverBanner) {
    auto app = make_solo_app();
    app->holdable = game::Holdable::Medkit;
    app->health.current = 10;
    app->match_result = killer::Player{};
    app->use_holdable();
    EXPECT_EQ(app->health.current, 10);
    EXPECT_TRUE(app->holdable);
}

TEST(Teleporter, StaysHeldWithoutDeathmatchPoints) {
    auto app = make_solo_app();
    app->holdable = game::Holdable::Teleporter;
    app->player_move.origin = {1, 2, 3};
    app->use_holdable();  // no level
    app->world = spawn_world({}, game::SpawnPoint{{50, 50, 0}, {}});
    app->use_holdable();  // only a player start
    EXPECT_EQ(app->holdable, game::Holdable::Teleporter);
    EXPECT_EQ(app->player_move.origin, glm::vec3(1, 2, 3));
    EXPECT_TRUE(app->flashes.empty());
}

TEST(Teleporter, LandsWhereARespawnWouldInTheSameMillisecond) {
    auto app = make_solo_app();
    app->world = spawn_world(numbered_points(16));
    app->game_time = 21.004f;
    app->deaths = 2;
    app->player_move.origin = {-5, -5, 30};
    app->player_move.velocity = {100, 0, 50};
    app->player_move.on_ground = 1;
    app->holdable = game::Holdable::Teleporter;

    testsupport::LogCapture capture(LogLevel::Info);
    app->use_holdable();
    const auto point = player_spawn_index(21.004f, 2, 16);
    const glm::vec3 want{100.0f * static_cast<float>(point), 0.0f, 40.0f};
    EXPECT_EQ(app->player_move.origin, want);
    EXPECT_EQ(app->player_move.angles.y, 10.0f * static_cast<float>(point));
    EXPECT_EQ(app->player_move.velocity, glm::vec3(0.0f));
    EXPECT_EQ(app->player_move.on_ground, 0);
    EXPECT_FALSE(app->holdable);
    ASSERT_EQ(app->flashes.size(), 2u);
    EXPECT_EQ(app->flashes[0].start, glm::vec3(-5, -5, 30));
    EXPECT_EQ(app->flashes[1].start, want);
    EXPECT_EQ(app->flashes[1].colour, glm::vec4(0.5f, 0.3f, 1.0f, 1.0f));
    EXPECT_TRUE(capture.contains(LogLevel::Info, "use teleporter: [-5.0, -5.0, 30.0] → " + point_text(want)));

    // Again within the same millisecond and death count: the same point.
    app->holdable = game::Holdable::Teleporter;
    app->use_holdable();
    EXPECT_EQ(app->player_move.origin, want);
}

TEST(DropRandomPickup, NothingWithoutARenderer) {
    auto app = make_solo_app();
    game::GameRng::reset();
    app->drop_random_pickup({10, 10, 0});
    EXPECT_TRUE(app->pickups.empty());
    EXPECT_EQ(game::GameRng::state(), game::GameRng::kInitialState);  // no draw either
}

}  // namespace
}  // namespace kr::engine
