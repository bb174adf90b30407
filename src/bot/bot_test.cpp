/*
 * Checks the steering by calling bot_think with a fixed step and comparing the command and the
 * state left behind. Positions change only where a test writes them, so a bot that is told to move
 * but is left in place looks blocked. Sight is replaced by two constant answers, except in the
 * last two tests, which trace through real collision worlds. The stuck tests count on six steps of
 * 0.1 s reaching the 0.6 s check.
 */
#include "bot/bot.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "collision/collision.hpp"
#include "support/brush_world.hpp"

namespace kr::bot {
namespace {

const SightTest kClear = [](const glm::vec3&, const glm::vec3&) { return true; };
const SightTest kBlocked = [](const glm::vec3&, const glm::vec3&) { return false; };

TEST(TurnToward, ShortWayRoundWithinBudget) {
    struct Case {
        float current, target, budget, want;
    };
    // 179 to -179 differs by -358, which wraps to 2 and fits the budget, and 181 wraps to -179. A
    // target of 540 reduces to 180, which keeps its sign.
    const Case cases[] = {
        {170, -90, 30, -160}, {0, 90, 30, 30},     {0, -90, 30, -30}, {10, 20, 30, 20},
        {-170, 170, 30, 170}, {0, 540, 1000, 180}, {45, 45, 0, 45},   {179, -179, 5, -179},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(turn_toward(c.current, c.target, c.budget), c.want, 1e-4)
            << c.current << " -> " << c.target << " by " << c.budget;
    }
}

TEST(BotThink, IdleKeepsItsViewAngles) {
    BotState s;
    s.yaw = 77;
    s.pitch = -5;
    const BotCmd cmd = bot_think(s, 0.1f, kClear);
    EXPECT_EQ(s.mode, BotMode::Idle);
    // The fields run forward, right, jump, pitch, yaw, roll, fire, so only the view angles are
    // non-zero.
    EXPECT_EQ(cmd, (BotCmd{0, 0, 0, -5, 77, 0, 0}));
    EXPECT_FLOAT_EQ(s.clock, 0.1f);
}

TEST(BotThink, WaypointReachedStrictlyInside32Units) {
    BotState s;
    // The squared distance is exactly 1024, and the test for arrival is a strict less-than.
    s.waypoints.push_back({32, 0, 0});
    bot_think(s, 0.01f, kClear);
    EXPECT_EQ(s.waypoints.size(), 1u) << "exactly 32 units is not reached";
    // Now 31.5 units away. Arrival returns before any turning, so the yaw of 12 set below must
    // survive although the goal lies at yaw 0.
    s.position = {0.5f, 0, 0};
    s.yaw = 12;
    const BotCmd cmd = bot_think(s, 0.01f, kClear);
    EXPECT_TRUE(s.waypoints.empty());
    EXPECT_EQ(cmd.forward, 0);
    EXPECT_EQ(cmd.yaw, 12);
    EXPECT_EQ(s.reached_waypoint, glm::vec3(32, 0, 0));
    bot_think(s, 0.01f, kClear);
    EXPECT_FALSE(s.reached_waypoint) << "only the step that reached it reports it";
}

TEST(BotThink, StuckCheckResumesOnceWithin200Units) {
    BotState s;
    s.waypoints.push_back({250, 0, 0});
    // Two seconds pass, but beyond 200 units the stuck timer does not advance.
    for (int i = 0; i < 20; ++i) bot_think(s, 0.1f, kClear);  // blocked 250 units away
    EXPECT_EQ(s.escape_timer, 0);
    s.position = {60, 0, 0};  // now 190 units away, and stays there
    // The sixth step brings the first check, which measures from the starting reference point at
    // the origin, so 60 units count as movement.
    for (int i = 0; i < 6; ++i) bot_think(s, 0.1f, kClear);
    EXPECT_EQ(s.escape_timer, 0) << "the first check measures the 60 units moved since the last one";
    // The second check finds 0 units moved since the first and drops the only waypoint.
    for (int i = 0; i < 6; ++i) bot_think(s, 0.1f, kClear);
    EXPECT_GT(s.escape_timer, 0);
    EXPECT_TRUE(s.waypoints.empty());
    EXPECT_FALSE(s.reached_waypoint) << "a waypoint dropped as stuck is not reached";
}

TEST(BotThink, TravelWeavesAndHopsWithoutStuckChecks) {
    BotState s;
    s.waypoints.push_back({1000, 0, 0});
    int jumps = 0;
    for (int i = 0; i < 100; ++i) {
        const BotCmd cmd = bot_think(s, 0.1f, kClear);  // never moves: blocked, but far away
        EXPECT_EQ(cmd.forward, 1);
        jumps += cmd.jump > 0;
    }
    EXPECT_EQ(s.waypoints.size(), 1u);
    EXPECT_EQ(s.escape_timer, 0);
    // Ten seconds at one hop per 0.6 s gives 16 hops; the bound leaves one to spare for rounding.
    EXPECT_GE(jumps, 15);
}

TEST(BotThink, StuckWithin200UnitsDropsTheWaypointAndEscapes) {
    struct Case {
        float moved;
        bool escapes;
    };
    // The limit is strict: 15.9 units in one check interval is stuck, 16 is not.
    const Case cases[] = {{15.9f, true}, {16.0f, false}, {40.0f, false}};
    for (const auto& c : cases) {
        BotState s;
        s.waypoints.push_back({150, 0, 0});
        s.waypoints.push_back({150, 300, 0});
        // The reference point starts at the origin, so this offset is exactly what the single
        // check measures. The goal stays between 110 and 135 units away, too far to be reached and
        // near enough to be checked.
        s.position = {c.moved, 0, 0};
        BotCmd cmd;
        for (int i = 0; i < 6; ++i) cmd = bot_think(s, 0.1f, kClear);  // 0.6 s: one check
        EXPECT_EQ(s.escape_timer > 0, c.escapes) << c.moved;
        EXPECT_EQ(s.waypoints.size(), c.escapes ? 1u : 2u) << c.moved;
        if (c.escapes) {
            EXPECT_EQ(cmd.jump, 1);
            // Half speed marks the escape; ordinary walking would give 1.
            EXPECT_EQ(cmd.forward, 0.5f);
        }
    }
}

TEST(BotThink, CombatSpacingStrafeAndFire) {
    BotState s;
    // 1000 is beyond 1.5 x 400, so the bot closes in; the strafe phase has only just begun, so it
    // still goes right.
    s.enemy = glm::vec3(1000, 0, 0);
    BotCmd cmd = bot_think(s, 0.01f, kClear);
    EXPECT_EQ(s.mode, BotMode::Combat);
    EXPECT_EQ(cmd.forward, 1);
    EXPECT_EQ(cmd.right, 1);
    EXPECT_EQ(cmd.fire, 1);
    // 100 is below 0.6 x 400 = 240, so the bot backs off, and the blocked sight withholds fire.
    s.enemy = glm::vec3(100, 0, 0);
    cmd = bot_think(s, 0.01f, kBlocked);
    EXPECT_FLOAT_EQ(cmd.forward, -0.6f);
    EXPECT_EQ(cmd.fire, 0);
    // The same point as the bot takes the early return, which gives an idle command.
    s.enemy = s.position;
    EXPECT_EQ(bot_think(s, 0.01f, kClear).forward, 0);
}

TEST(BotThink, CombatInComfortBandIsNeverStuckAndEscapesDoNotFire) {
    BotState s;
    // 400 is the default preferred distance, so forward stays 0 and the checks made over these 3 s
    // must not start an escape.
    s.enemy = glm::vec3(400, 0, 0);
    for (int i = 0; i < 30; ++i) bot_think(s, 0.1f, kClear);
    EXPECT_EQ(s.escape_timer, 0);

    BotState far;
    far.enemy = glm::vec3(2000, 0, 0);
    BotCmd cmd;
    // Here forward is 1 and nothing moves, so the sixth step starts the escape, which leaves fire
    // at 0 even with clear sight.
    for (int i = 0; i < 6; ++i) cmd = bot_think(far, 0.1f, kClear);
    EXPECT_GT(far.escape_timer, 0);
    EXPECT_EQ(cmd.fire, 0);
    EXPECT_EQ(cmd.jump, 1);
}

TEST(BotThink, DodgeUsesTheChosenSide) {
    BotState s;
    s.enemy = glm::vec3(1000, 0, 0);
    // The clock reads 0.1 after the step, still before 1.0, so the dodge is active. It halves the
    // advance of 1 and replaces the strafe side.
    s.dodge_until = 1.0f;
    s.dodge_side = -1.0f;
    const BotCmd cmd = bot_think(s, 0.1f, kClear);
    EXPECT_EQ(cmd.right, -1);
    EXPECT_EQ(cmd.forward, 0.5f);
    EXPECT_EQ(cmd.jump, 1);
    EXPECT_EQ(cmd.fire, 1);
}

TEST(TraceVisible, AWorldWithoutNodesSeesEverything) {
    const auto empty = collision::CollisionWorld::from_bsp({});
    // An empty map has no nodes, so trace_visible answers before it traces anything.
    EXPECT_TRUE(trace_visible(empty, {0, 0, 0}, {5000, -300, 12}));
    EXPECT_TRUE(trace_visible(empty, {1, 2, 3}, {1, 2, 3}));
}

TEST(TraceVisible, WallsBlockAndWaterDoesNot) {
    testsupport::BrushWorld w;
    // A floor with its top at z 0, a wall 128 high from x 100 to 116, and a block of water on the
    // other side.
    w.box({-256, -256, -16}, {256, 256, 0});
    w.box({100, -256, 0}, {116, 256, 128});
    w.box({-200, -100, 0}, {-100, 100, 64}, testsupport::kFixtureWater);
    const auto world = collision::CollisionWorld::from_bsp(w.build());
    // Without nodes every pair would count as visible and the cases would say nothing about
    // tracing.
    ASSERT_TRUE(world.has_nodes);
    struct Case {
        glm::vec3 from, to;
        bool visible;
    };
    const Case cases[] = {
        {{0, 0, 40}, {90, 0, 40}, true},     // short of the wall
        {{0, 0, 40}, {200, 0, 40}, false},   // through it
        {{0, 0, 140}, {200, 0, 140}, true},  // over it
        {{0, 0, 32}, {-240, 0, 32}, true},   // through water
        {{0, 0, 40}, {0, 0, -40}, false},    // into the floor
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trace_visible(world, c.from, c.to), c.visible) << c.to.x << " " << c.to.z;
    }
}

}  // namespace
}  // namespace kr::bot
