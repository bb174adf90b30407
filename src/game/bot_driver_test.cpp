/*
 * Drives the solo bots against a small hand-built world and checks goal choice, movement, sight,
 * shooting and chatter, along with the bot record and flash helpers. Most cases build a bot list,
 * run drive for one or more frames, then read both the returned result and the bots themselves.
 * The bots are changed in place, so a multi-frame case depends on the order of its calls. Hits and
 * misses come from a random state shared by the whole program, which next_draw must set right
 * before the call whose shot matters.
 */
#include "game/bot_driver.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "collision/collision.hpp"
#include "game/rng.hpp"
#include "game/world.hpp"
#include "support/brush_world.hpp"

namespace kr::game {
namespace {

// The simulated step stays this long even when a test jumps `now` ahead, so timers can be checked
// without the bot walking for the same time.
constexpr float kFrame = 1.0f / 60.0f;

// A floor 4096 wide with its top at z = 0 and a tall wall across +x at x = 1400.
const collision::CollisionWorld& open_floor() {
    // Built on the first call and kept for the rest of the run. The returned reference must
    // outlive the call because drive uses it as a default argument.
    static const auto world = [] {
        testsupport::BrushWorld w;
        w.box({-2048, -2048, -16}, {2048, 2048, 0});
        // The wall stands behind a player at 500 or 1200 units, so a shot that misses carries on
        // and still has something to hit.
        w.box({1400, -2048, 0}, {1416, 2048, 1024});
        return collision::CollisionWorld::from_bsp(w.build());
    }();
    return world;
}

// Standing on the floor at (x, y), facing `yaw`.
ArenaBot make_bot(std::uint32_t id, float x, float y, float yaw = 0.0f) {
    ArenaBot bot;
    bot.id = id;
    bot.state.name = "bot" + std::to_string(id);
    // At this height the bot stands on the floor with its eye at z = 56, 32 above the origin. Bots
    // aim 40 above the player's origin, so a player at z = 24 is aimed at on z = 64.
    bot.move.origin = {x, y, 24.0f};
    bot.move.angles = {0.0f, yaw, 0.0f};
    bot.move.on_ground = 1;
    // Position and yaw are held twice, in the movement state and in the bot state, and both copies
    // must agree. `previous_yaw` matches as well, so the first frame does not register a turn.
    bot.state.position = bot.move.origin;
    bot.state.yaw = yaw;
    bot.previous_yaw = yaw;
    return bot;
}

// A bot that already saw the player long enough ago to shoot at once.
ArenaBot ready_shooter(std::uint8_t skill, float now) {
    ArenaBot bot = make_bot(7, 0, 0);
    bot.state.skill = skill;
    bot.spotted = 1;
    bot.engaged = 1;
    // Ten seconds is far past the tiers' reaction times, which all end within 0.6 s. `last_seen`
    // is `now`, so the sighting has not run out of memory either.
    bot.first_seen = now - 10.0f;
    bot.last_seen = now;
    return bot;
}

// Sets the shared random state so that the next draw is at least (or below) `u`.
void next_draw(bool at_least, float u) {
    // The search starts from a fixed state, so the same arguments give the same draw on every run.
    // The state stored is the one before the matching value, because the next draw advances first.
    // A bound that no draw can meet would loop forever.
    std::uint32_t s = GameRng::kInitialState;
    while ((GameRng::unit_from_state(GameRng::advance(s)) >= u) != at_least) s = GameRng::advance(s);
    GameRng::reset(s);
}

// `invisible` comes before `alive` here, the reverse of drive_bots. A call ending in `false,
// false` therefore means a visible but dead player, which is how many tests leave the bots without
// an enemy.
BotDriveResult drive(std::vector<ArenaBot>& bots, float now, glm::vec3 player,
                     std::span<const BotGoal> goals = {}, bool invisible = false, bool alive = true,
                     const collision::CollisionWorld& world = open_floor(),
                     std::span<const SpawnPoint> spawns = {}, const ModelHandle& rocket = {}) {
    return drive_bots(bots, kFrame, now, MoveParams{}, world, spawns, player, alive, invisible, rocket,
                      goals);
}

// `respawn_at` stays unset, so the pickup counts as present until a test gives it a respawn time.
MapPickup pickup(PickupKind kind, std::int32_t amount, std::int32_t cap, glm::vec3 at = {}) {
    MapPickup p;
    p.kind = kind;
    p.amount = amount;
    p.cap = cap;
    p.position = at;
    return p;
}

TEST(BotGoals, WeightsByKindAndAmount) {
    struct Case {
        MapPickup pickup;
        float arena, terrain;
    };
    MapPickup quad = pickup(PickupKind::Powerup, 0, 0);
    quad.set_powerup_seconds(30.0f);
    // The two columns differ only for weapons, 2 against 7. Health is weighed by its cap and not
    // its amount: 5 and 100 points both give 10 when the cap is 200. Armour goes by amount, and 5
    // points fall through to the common weight of 2.
    const Case cases[] = {
        {quad, 15, 15},
        {pickup(PickupKind::Health, 100, 200), 10, 10},  // mega
        {pickup(PickupKind::Health, 5, 200), 10, 10},    // small bubble, also cap 200
        {pickup(PickupKind::Health, 25, 100), 2, 2},
        {pickup(PickupKind::Armor, 100, 0), 8, 8},
        {pickup(PickupKind::Armor, 50, 0), 6, 6},
        {pickup(PickupKind::Armor, 5, 0), 2, 2},
        {pickup(PickupKind::Weapon, 10, 0), 2, 7},
        {pickup(PickupKind::Ammo, 50, 0), 2, 2},
        {pickup(PickupKind::Holdable, 0, 0), 2, 2},
    };
    for (const auto& c : cases) {
        const MapPickup one[] = {c.pickup};
        EXPECT_EQ(bot_goals(one).at(0).weight, c.arena)
            << static_cast<int>(c.pickup.kind) << " " << c.pickup.amount;
        EXPECT_EQ(bot_goals_terrain(one).at(0).weight, c.terrain) << static_cast<int>(c.pickup.kind);
    }
    EXPECT_FLOAT_EQ(quad.powerup_seconds(), 30.0f);
}

TEST(BotGoals, OneGoalPerPickupAvailableWhilePresent) {
    std::vector<MapPickup> pickups = {pickup(PickupKind::Armor, 100, 0, {1, 2, 3}),
                                      pickup(PickupKind::Health, 25, 100, {4, 5, 6}),
                                      pickup(PickupKind::None, 0, 0, {7, 8, 9})};
    // A pending respawn clears `available` but keeps the entry with its position and weight, so
    // goal indices still line up with pickup indices.
    pickups[1].respawn_at = 12.0f;
    const auto goals = bot_goals(pickups);
    ASSERT_EQ(goals.size(), 3u);
    EXPECT_EQ(goals[0], (BotGoal{{1, 2, 3}, 8, 1}));
    EXPECT_EQ(goals[1], (BotGoal{{4, 5, 6}, 2, 0}));
    EXPECT_EQ(goals[2].available, 0) << "an entry that is no item is never a goal";
}

TEST(ChooseGoal, ScoresByWeightOverDistance) {
    struct Case {
        const char* what;
        std::vector<BotGoal> goals;
        std::int32_t health;
        std::optional<glm::vec3> skip;
        std::optional<std::size_t> want;
    };
    // The bot stands at the origin. Two weight 6 goals at 300 both score 6 / 1.3 = 4.615, while
    // 299 gives 4.619 and wins. A weight 4 goal at 100 scores 3.64 against 2.4 for weight 6 at
    // 1500, but from 70 health it drops to 1.2 / 1.1 = 1.09 and loses. Weight 5 at 100 keeps its
    // full 4.55 and beats 4.0; scaled, it would lose. Rows about distance, availability or
    // skipping use health 50 to keep the scaling out.
    const Case cases[] = {
        {"exactly 2000 counts", {{{2000, 0, 0}, 2, 1}}, 50, {}, 0},
        {"beyond 2000 does not", {{{2000.5f, 0, 0}, 2, 1}}, 50, {}, {}},
        {"exactly 1 counts", {{{0, 1, 0}, 2, 1}}, 50, {}, 0},
        {"closer than 1 does not", {{{0, 0, 0.5f}, 15, 1}, {{900, 0, 0}, 2, 1}}, 50, {}, 1},
        {"unavailable is skipped", {{{100, 0, 0}, 15, 0}, {{900, 0, 0}, 2, 1}}, 50, {}, 1},
        {"equal scores keep the earlier", {{{0, 300, 0}, 6, 1}, {{300, 0, 0}, 6, 1}}, 50, {}, 0},
        {"strictly better wins", {{{0, 300, 0}, 6, 1}, {{299, 0, 0}, 6, 1}}, 50, {}, 1},
        {"nearer light beats farther heavy", {{{100, 0, 0}, 4, 1}, {{1500, 0, 0}, 6, 1}}, 69, {}, 0},
        {"healthy bots value light goals at 0.3", {{{100, 0, 0}, 4, 1}, {{1500, 0, 0}, 6, 1}}, 70, {}, 1},
        {"weight 5 is not scaled", {{{100, 0, 0}, 5, 1}, {{500, 0, 0}, 6, 1}}, 100, {}, 0},
        {"the reached goal is skipped",
         {{{100, 0, 0}, 8, 1}, {{900, 0, 0}, 2, 1}},
         50,
         glm::vec3(100, 0, 0),
         1},
        {"nothing left", {}, 50, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_goal(c.goals, {0, 0, 0}, c.health, c.skip), c.want) << c.what;
    }
}

TEST(ChooseGoal, NoDuplicateWaypointWithin64Units) {
    struct Case {
        std::vector<glm::vec3> queue;
        bool inserted;
    };
    // The goal is (100, 0, 0). The third row is sqrt(40² + 30²) = 50 units away, so it counts as
    // already queued. In the last row the goal itself sits second in the queue and is still
    // inserted, so the queue may hold the same point twice.
    const Case cases[] = {
        {{}, true},
        {{{164, 0, 0}}, false},  // exactly 64 away
        {{{100, 40, 30}}, false},
        {{{164.5f, 0, 0}}, true},
        {{{500, 0, 0}, {100, 0, 0}}, true},  // only the first waypoint counts
    };
    for (const auto& c : cases) {
        bot::BotState s;
        for (const auto& w : c.queue) s.waypoints.push_back(w);
        EXPECT_EQ(push_goal_waypoint(s, {100, 0, 0}), c.inserted) << c.queue.size();
        EXPECT_EQ(s.waypoints.size(), c.queue.size() + (c.inserted ? 1 : 0));
        if (c.inserted) {
            EXPECT_EQ(s.waypoints.front(), glm::vec3(100, 0, 0));
        }
    }
}

// The player is dead throughout, leaving the bot nothing to do but fetch. From y = -400 the armour
// is about 150 away and scores 8 / 1.15 = 6.96, the health about 700 away and scores 10 / 1.7 =
// 5.88, so the armour comes first.
TEST(DriveBots, BotReachesAnItemAndMovesOn) {
    const World world = World::from_bsp(testsupport::arena().build());
    std::vector<MapPickup> pickups = {pickup(PickupKind::Armor, 100, 0, {0, -250, 16}),
                                      pickup(PickupKind::Health, 100, 200, {0, 300, 16})};
    // Goals are computed once, so the armour stays on offer after the bot gets there. Only
    // skipping the goal reached last can send it on to the health.
    const auto goals = bot_goals(pickups);
    std::vector<ArenaBot> bots = {make_bot(1, 0, -400, 90)};

    // The goal reached last goes from none to the armour, then to the health.
    std::vector<glm::vec3> reached;
    // Kept only for the failure message, to show how near the bot came if it never arrived.
    float closest_to_armour = 1e9f;
    for (int frame = 0; frame < 1200 && reached.size() < 2; ++frame) {
        drive_bots(bots, kFrame, frame * kFrame, MoveParams{}, world.collision, world.spawn_points, {0, 0, 0},
                   false, false, {}, goals);
        const ArenaBot& bot = bots[0];
        closest_to_armour = std::fmin(closest_to_armour, glm::distance(bot.move.origin, pickups[0].position));
        // `reached_goal` stays set for many frames, so only a change is recorded. The bot must be
        // within 32 units in the very frame the goal is noted.
        if (bot.reached_goal && (reached.empty() || reached.back() != *bot.reached_goal)) {
            reached.push_back(*bot.reached_goal);
            EXPECT_LT(glm::distance(bot.state.position, *bot.reached_goal), 32.0f);
        }
    }
    ASSERT_EQ(reached.size(), 2u) << "closest to the armour: " << closest_to_armour;
    EXPECT_EQ(reached[0], pickups[0].position);
    EXPECT_EQ(reached[1], pickups[1].position) << "parked on the armour";
}

TEST(DriveBots, ReachedGoalIsForgottenWhenTheItemGoesAway) {
    std::vector<MapPickup> pickups = {pickup(PickupKind::Armor, 100, 0, {300, 0, 24})};
    std::vector<ArenaBot> bots = {make_bot(1, 0, 0)};
    // With its only goal marked as reached and still present, the bot has nothing to choose and
    // its queue stays empty.
    bots[0].reached_goal = pickups[0].position;
    auto goals = bot_goals(pickups);
    drive(bots, 0, {0, 0, 0}, goals, false, false);
    EXPECT_TRUE(bots[0].state.waypoints.empty()) << "still remembered as reached";
    // A goal holds a snapshot of the pickup's presence, so the list must be rebuilt after each
    // change here. Once the item is gone the memory of it is dropped, and when it returns below it
    // can be chosen again.
    pickups[0].respawn_at = 5.0f;
    goals = bot_goals(pickups);
    drive(bots, 0, {0, 0, 0}, goals, false, false);
    EXPECT_FALSE(bots[0].reached_goal);
    pickups[0].respawn_at.reset();
    goals = bot_goals(pickups);
    drive(bots, 0, {0, 0, 0}, goals, false, false);
    ASSERT_EQ(bots[0].state.waypoints.size(), 1u);
    EXPECT_EQ(bots[0].state.waypoints.front(), pickups[0].position);
}

TEST(DriveBots, IdleBotKeepsItsYaw) {
    std::vector<ArenaBot> bots = {make_bot(1, 0, 0, 77)};
    // No goals, no spawn points and a dead player leave nothing to steer towards, so the yaw must
    // stay exactly as it was.
    for (int i = 0; i < 10; ++i) drive(bots, i * kFrame, {0, 0, 0}, {}, false, false);
    EXPECT_EQ(bots[0].state.mode, bot::BotMode::Idle);
    EXPECT_EQ(bots[0].move.angles.y, 77);
}

TEST(DriveBots, PatrolStartsAfterTheRouteIndex) {
    const std::vector<SpawnPoint> spawns = {{{0, 0, 0}, {}}, {{100, 0, 0}, {}}, {{200, 0, 0}, {}}};
    std::vector<ArenaBot> bots = {make_bot(1, 0, -500)};
    // The route moves on to index 1 before queueing, then wraps: spawns 1, 2, 0, each raised by
    // 40. The bot starts 500 or more units from all of them, so no waypoint is used up in this
    // frame.
    drive(bots, 0, {0, 0, 0}, {}, false, false, open_floor(), spawns);
    EXPECT_EQ(bots[0].route_index, 1u);
    const auto& q = bots[0].state.waypoints;
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0], glm::vec3(100, 0, 40));
    EXPECT_EQ(q[1], glm::vec3(200, 0, 40));
    EXPECT_EQ(q[2], glm::vec3(0, 0, 40));
}

TEST(DriveBots, DeadBotsOnlyTrackTurns) {
    std::vector<ArenaBot> bots = {make_bot(1, 0, 0, 30)};
    bots[0].health.current = 0;
    bots[0].previous_yaw = -170;  // 160 degrees the short way
    const std::vector<SpawnPoint> spawns = {{{500, 0, 0}, {}}};
    // The player is alive, visible and straight ahead, and a spawn point is on offer. A live bot
    // would react to both, so the empty queue and missing enemy show that being dead is what stops
    // it.
    drive(bots, 3.0f, {300, 0, 0}, {}, false, true, open_floor(), spawns);
    EXPECT_EQ(bots[0].turn_time, 3.0f);
    EXPECT_EQ(bots[0].previous_yaw, 30);
    EXPECT_TRUE(bots[0].state.waypoints.empty());
    EXPECT_FALSE(bots[0].state.enemy);
    EXPECT_EQ(bots[0].move.origin, glm::vec3(0, 0, 24));
}

TEST(DriveBots, FleesBelow25HealthAndEngagesAt25) {
    struct Case {
        std::int32_t health;
        bool engages;
    };
    for (const Case c : {Case{24, false}, Case{25, true}}) {
        std::vector<ArenaBot> bots = {make_bot(4, 0, 0)};
        bots[0].health.current = c.health;
        // A queued waypoint shows that the flee point goes in front of the existing route instead
        // of replacing it.
        bots[0].state.waypoints.push_back({0, 900, 40});
        const auto out = drive(bots, 10.0f, {500, 0, 24});
        const ArenaBot& bot = bots[0];
        EXPECT_EQ(bot.state.enemy.has_value(), c.engages) << c.health;
        EXPECT_EQ(bot.engaged, c.engages ? 1u : 0u);
        EXPECT_EQ(bot.spotted, c.engages ? 1u : 0u);
        ASSERT_EQ(out.chatter.size(), 1u);
        EXPECT_EQ(out.chatter[0], (BotChatter{4, c.engages ? kChatterEnemySpotted : kChatterLowHealth}));
        if (c.engages) {
            // The stored enemy is the aim point 40 above the player's origin, not the origin
            // itself.
            EXPECT_EQ(*bot.state.enemy, glm::vec3(500, 0, 64));
            EXPECT_EQ(bot.first_seen, 10.0f);
        } else {
            ASSERT_EQ(bot.state.waypoints.size(), 2u);
            EXPECT_EQ(bot.state.waypoints[0], glm::vec3(-800, 0, 24))
                << "800 straight away, at the bot's height";
        }
    }

    // A fleeing bot never shoots, however long it sees the player.
    std::vector<ArenaBot> bots = {make_bot(4, 0, 0)};
    bots[0].health.current = 24;
    bots[0].state.skill = 4;
    // Two seconds of frames at the top tier outlast its reaction time, so only the low health can
    // be holding fire.
    for (int i = 0; i < 120; ++i) {
        const auto out = drive(bots, 10.0f + i * kFrame, {300, 0, 24});
        EXPECT_EQ(out.damage, 0);
        EXPECT_TRUE(out.rockets.empty());
    }
    EXPECT_EQ(bots[0].last_fire, kNever);
}

TEST(DriveBots, SightRangeConeAndMemory) {
    struct Case {
        const char* what;
        float distance;
        float off_view;  // degrees between the bot's view and the player
        bool invisible;
        bool sees;
    };
    // Pairs of rows bracket the limits: 1400 and 1600 around the range of 1500, 59 and 61 around a
    // half-cone of 60 degrees, 300 and 400 around the 375 that applies to an invisible player.
    const Case cases[] = {
        {"in range and in view", 1400, 0, false, true},
        {"beyond 1500", 1600, 0, false, false},
        {"behind the bot", 600, 180, false, false},
        {"59 degrees off is still in the cone", 600, 59, false, true},
        {"61 degrees off is not", 600, 61, false, false},
        {"invisible beyond 375", 400, 0, true, false},
        {"invisible within 375", 300, 0, true, true},
    };
    for (const auto& c : cases) {
        // The player stands toward -x, away from the wall, at eye height.
        std::vector<ArenaBot> bots = {make_bot(1, 0, 0, 180 + c.off_view)};
        drive(bots, 0, {-c.distance, 0, 16}, {}, c.invisible);
        EXPECT_EQ(bots[0].engaged != 0, c.sees) << c.what;
    }

    // Memory: 2 s normally, 0.5 s while invisible, counted from the last sighting.
    for (const bool invisible : {false, true}) {
        const float memory = invisible ? 0.5f : 2.0f;
        std::vector<ArenaBot> bots = {make_bot(1, 0, 0)};
        drive(bots, 0, {300, 0, 16}, {}, invisible);
        ASSERT_TRUE(bots[0].engaged);
        // Passing a dead player stops new sightings, so `last_seen` stays at 0. The limit is
        // inclusive: at exactly 2 s or 0.5 s the bot is still engaged, and 0.01 s later it has
        // forgotten.
        drive(bots, memory, {300, 0, 16}, {}, invisible, false);
        EXPECT_TRUE(bots[0].engaged) << invisible;
        drive(bots, memory + 0.01f, {300, 0, 16}, {}, invisible, false);
        EXPECT_FALSE(bots[0].engaged) << invisible;
        EXPECT_FALSE(bots[0].state.enemy);
        EXPECT_FALSE(bots[0].spotted);
    }
}

TEST(DriveBots, FirstShotWaitsForTheTierReaction) {
    for (std::uint8_t skill = 0; skill < 5; ++skill) {
        const float reaction = tier_params(tier_of(skill)).reaction;
        std::vector<ArenaBot> bots = {make_bot(1, 0, 0)};
        bots[0].state.skill = skill;
        // The value -1 means no shot yet. If the bot never fires it survives the loop and fails
        // the lower bound.
        float first_shot = -1;
        for (int i = 0; i < 60 && first_shot < 0; ++i) {
            const float now = 20.0f + i * 0.01f;
            drive(bots, now, {500, 0, 24});
            if (bots[0].last_fire == now) first_shot = now - 20.0f;
        }
        EXPECT_GE(first_shot, reaction - 1e-4f) << to_string(tier_of(skill));
        // The clock moves in steps of 0.01 s, so the first shot can come up to one step after the
        // reaction time has passed. The remaining 0.001 is slack for rounding.
        EXPECT_LT(first_shot, reaction + 0.011f) << to_string(tier_of(skill));
    }
}

TEST(DriveBots, HitscanWeaponByDistance) {
    struct Case {
        float distance;
        Weapon weapon;
        std::int32_t damage;
        float refire;  // multiplier of the tier's base
    };
    const Case cases[] = {
        {150, Weapon::Shotgun, 36, 1.2f},  // the volley: 6 pellets of 6
        {500, Weapon::Machinegun, 8, 0.6f},
        {1200, Weapon::Railgun, 35, 2.5f},
    };
    for (const auto& c : cases) {
        std::vector<ArenaBot> bots = {ready_shooter(0, 30.0f)};
        bots[0].tint = {0.05f, 0.75f, 0.45f, 1};
        bots[0].spawn_protection_until = 31.0f;
        // The rocket cooldown is pushed far ahead because 500 and 1200 are beyond the 250 units
        // where rockets start. Only the hitscan weapon should act here.
        bots[0].next_rocket = 99.0f;
        next_draw(true, 0.9f);  // tier I misses below 10 / 15
        const auto out = drive(bots, 30.0f, {c.distance, 0, 24});
        EXPECT_EQ(out.damage, c.damage) << c.distance;
        EXPECT_EQ(out.weapon, c.weapon) << c.distance;
        EXPECT_EQ(out.hitter, 7u);
        EXPECT_EQ(out.attacker_name, "bot7");
        EXPECT_TRUE(out.impacts.empty());
        // The tier's refire base is 1.5 s, so the waits come to 1.8 s for the shotgun, 0.9 s for
        // the machinegun and 3.75 s for the railgun.
        EXPECT_FLOAT_EQ(bots[0].next_shot, 30.0f + c.refire * 1.5f) << c.distance;
        EXPECT_EQ(bots[0].last_fire, 30.0f);
        EXPECT_EQ(bots[0].spawn_protection_until, 0.0f) << "a shot ends spawn protection";
        ASSERT_EQ(out.trails.size(), c.weapon == Weapon::Railgun ? 1u : 0u);
        if (!out.trails.empty()) {
            const FlashEffect& t = out.trails[0];
            EXPECT_EQ(t.kind, FlashKind::Rail);
            // The aim rises 8 units over 1200, yet the start is exactly at eye height. The muzzle
            // offset is therefore taken along the level facing and not along the shot.
            EXPECT_EQ(t.start, glm::vec3(10, 0, 56)) << "muzzle 10 units ahead of the eye";
            EXPECT_EQ(t.end, glm::vec3(1200, 0, 64));
            // The tint's channels are 0.05, 0.75 and 0.45, but all three are expected at 0.5, so
            // the trail colour is not a plain copy of the tint.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.colour[k], 0.5f, 1e-6f) << k;
            EXPECT_EQ(t.colour.a, 0.85f);
            EXPECT_FLOAT_EQ(t.expires_at, 30.6f);
            EXPECT_FLOAT_EQ(t.life, 0.6f);
        }
    }
}

TEST(DriveBots, MissedShotsMarkWhatTheyHit) {
    const float spread = tier_params(Tier::I).aim_spread;
    for (const float distance : {500.0f, 1200.0f}) {
        for (int shot = 0; shot < 8; ++shot) {
            std::vector<ArenaBot> bots = {ready_shooter(0, 30.0f)};
            bots[0].next_rocket = 99.0f;
            // The bounds run from 0.1 to 0.45, all under the miss chance of 0.667, so all eight
            // shots miss. Varying the bound can pick different random states and so different
            // jitters.
            next_draw(false, 0.1f + 0.05f * shot);  // tier I misses below 10 / 15
            const auto out = drive(bots, 30.0f, {distance, 0, 24});
            EXPECT_EQ(out.damage, 0);
            EXPECT_FALSE(out.hitter);
            // A miss costs the same wait as a hit: 3.75 s with the railgun and 0.9 s with the
            // machinegun.
            EXPECT_FLOAT_EQ(bots[0].next_shot, 30.0f + (distance > 900 ? 2.5f : 0.6f) * 1.5f);
            ASSERT_EQ(out.impacts.size(), 1u) << distance;
            const ImpactMark& m = out.impacts[0];
            if (m.normal == glm::vec3(-1, 0, 0)) {
                EXPECT_NEAR(m.point.x, 1400, 0.2f);  // traces stop just short of the surface
            } else {
                EXPECT_EQ(m.normal, glm::vec3(0, 0, 1)) << "a miss aimed low lands on the floor";
                EXPECT_NEAR(m.point.z, 0, 0.2f);
            }
            // Each of the two jitters is at most the tier's spread.
            const glm::vec3 eye{0, 0, 56};
            // The angle at the eye between the mark and the point aimed at. Two jitters at right
            // angles, each no larger than the spread, combine to at most sqrt(2) times the spread.
            const float off = std::acos(
                glm::dot(glm::normalize(m.point - eye), glm::normalize(glm::vec3(distance, 0, 64) - eye)));
            EXPECT_LE(off, std::sqrt(2.0f) * spread + 1e-3f);
            const bool rail = distance > 900;
            EXPECT_EQ(m.weapon, rail ? Weapon::Railgun : Weapon::Machinegun);
            ASSERT_EQ(out.trails.size(), rail ? 1u : 0u);
            if (rail) {
                EXPECT_EQ(out.trails[0].end, m.point);
            }
        }
    }
}

TEST(DriveBots, HitAndRocketAt260Units) {
    const ModelHandle rocket = std::make_shared<int>(0);
    std::vector<ArenaBot> bots = {ready_shooter(2, 40.0f)};
    bots[0].spawn_protection_until = 41.0f;
    // The shot must hit for the damage below to hold, so the draw is kept at 0.5 or more, above
    // this tier's miss chance.
    next_draw(true, 0.5f);
    const auto out = drive(bots, 40.0f, {260, 0, 24}, {}, false, true, open_floor(), {}, rocket);
    // Both weapons fire in this one call, but `damage` counts only the machinegun's 8. The
    // rocket's 100 travels with the projectile.
    EXPECT_EQ(out.damage, 8);
    EXPECT_EQ(out.weapon, Weapon::Machinegun);
    ASSERT_EQ(out.rockets.size(), 1u);
    const Projectile& p = out.rockets[0];
    const glm::vec3 eye{0, 0, 56};
    const glm::vec3 d = glm::normalize(glm::vec3(260, 0, 64) - eye);
    EXPECT_EQ(p.owner_kind, ProjectileOwner::Bot);
    EXPECT_EQ(p.owner_id, 7u);
    EXPECT_FALSE(p.homing_target);
    EXPECT_EQ(p.model, rocket);
    EXPECT_EQ(rocket.use_count(), 2) << "the rocket holds one more reference";
    // Unlike the rail muzzle, the rocket starts along the true aim direction, 16 units from the
    // eye, so its start is slightly above eye height.
    EXPECT_EQ(p.position, eye + 16.0f * d);
    EXPECT_EQ(p.velocity, 900.0f * d);
    EXPECT_EQ(p.damage, 100);
    EXPECT_EQ(p.splash_radius, 120.0f);
    EXPECT_EQ(p.splash_damage, 100);
    // Fired at 40, the rocket lives for 5 s. The next one may follow 3.5 s after this one, at
    // 43.5.
    EXPECT_EQ(p.expire_time, 45.0f);
    EXPECT_EQ(p.gravity, 0.0f);
    EXPECT_EQ(p.bounce, 0);
    EXPECT_EQ(p.weapon, Weapon::Rocketlauncher);
    EXPECT_EQ(p.colour, glm::vec4(1.0f));
    EXPECT_FLOAT_EQ(bots[0].next_rocket, 43.5f);
    EXPECT_EQ(bots[0].spawn_protection_until, 0.0f);

    // Below 250 units: no rocket.
    std::vector<ArenaBot> close = {ready_shooter(2, 40.0f)};
    EXPECT_TRUE(drive(close, 40.0f, {240, 0, 24}).rockets.empty());
}

TEST(DriveBots, ChatterAtMostOncePer4Seconds) {
    std::vector<ArenaBot> bots = {make_bot(3, 0, 0)};
    std::vector<float> said;
    for (int i = 0; i < 1200; ++i) {
        const float now = i * 0.02f;
        // Seen for 0.3 s, then hidden for 2.2 s (long enough to be forgotten), again and again;
        // low on health for a while in the middle.
        const bool seen = std::fmod(now, 2.5f) < 0.3f;
        bots[0].health.current = (now > 8 && now < 14) ? 20 : 100;
        const auto out = drive(bots, now, {400, 0, 24}, {}, false, seen);
        for (std::size_t k = 0; k < out.chatter.size(); ++k) said.push_back(now);
        // The bot moves and turns while engaged. Resetting it keeps the distance and view the same
        // for the next sighting.
        bots[0].move.origin = {0, 0, 24};  // stay put: only the chatter matters here
        bots[0].move.angles.y = 0;
    }
    ASSERT_GE(said.size(), 4u);
    for (std::size_t k = 1; k < said.size(); ++k) EXPECT_GE(said[k] - said[k - 1], 4.0f - 1e-4f) << k;
}

TEST(DriveBots, GroundTransitions) {
    std::vector<ArenaBot> bots = {make_bot(1, 0, 0)};
    bots[0].move.origin.z = 60;
    bots[0].move.on_ground = 0;
    float landed = -1;
    for (int i = 0; i < 60 && landed < 0; ++i) {
        drive(bots, i * kFrame, {0, 0, 0}, {}, false, false);
        if (bots[0].move.on_ground) landed = i * kFrame;
    }
    ASSERT_GE(landed, 0);
    // The landing time is the `now` of the same call whose movement put the bot on the ground, not
    // that of the following frame.
    EXPECT_EQ(bots[0].landed_at, landed);
    EXPECT_EQ(bots[0].airborne, 0u);
}

TEST(BotList, NextLiveNamedAndFindById) {
    std::vector<ArenaBot> bots = {make_bot(10, 0, 0), make_bot(11, 0, 0), make_bot(12, 0, 0),
                                  make_bot(13, 0, 0)};
    bots[0].state.name = "Ana";
    bots[1].state.name = "Bo";
    bots[2].state.name = "Ana";
    bots[3].state.name = "Ana";
    bots[2].health.current = 0;
    EXPECT_EQ(next_live_named(bots, "Ana"), 0u);
    EXPECT_EQ(next_live_named(bots, "Ana", 1), 3u) << "the dead one is passed over";
    // A start index equal to the list size is allowed and finds nothing, so a caller can resume
    // after a match on the last bot.
    EXPECT_FALSE(next_live_named(bots, "Ana", 4));
    EXPECT_FALSE(next_live_named(bots, "ana"));
    // The result is an index, not an id. Bot 12 is dead at this point and is still found, unlike
    // in the search by name.
    EXPECT_EQ(find_bot(bots, 12), 2u);
    EXPECT_FALSE(find_bot(bots, 99));
}

TEST(Records, StartValuesAndFlashColumn) {
    const ArenaBot bot;
    EXPECT_EQ(bot.health, (Health{100, 100}));
    EXPECT_EQ(bot.state.turn_rate, 540.0f);
    EXPECT_EQ(bot.corpse_orientation, glm::quat(1, 0, 0, 0));
    EXPECT_EQ(bot.last_fire, kNever);
    EXPECT_FALSE(bot.reached_goal);
    EXPECT_FALSE(bot.heard_noise);

    const FlashEffect f = FlashEffect::column({1, 2, 3}, {0.4f, 0.9f, 1, 1}, 10.0f);
    // The column rises 64 units from its base, 3 to 67, and lasts 0.45 s from the given time.
    EXPECT_EQ(f.end, glm::vec3(1, 2, 67));
    EXPECT_FLOAT_EQ(f.expires_at, 10.45f);
    EXPECT_FLOAT_EQ(f.life, 0.45f);
    EXPECT_EQ(f.kind, FlashKind::Flash);
}

TEST(Records, SkillToTier) {
    // Skills 1 to 5 map to one less, and values outside that range give the middle tier 2. tier_of
    // differs: it takes a tier index and caps large values at the last tier.
    const std::pair<std::int32_t, std::uint8_t> cases[] = {{1, 0}, {2, 1}, {3, 2}, {5, 4},
                                                           {0, 2}, {6, 2}, {-1, 2}};
    for (const auto& [skill, tier] : cases) EXPECT_EQ(bot_tier_for_skill(skill), tier) << skill;
}

TEST(Records, NewBotsByOrdinal) {
    struct Case {
        std::uint64_t ordinal;
        std::string_view personality;
        float distance;
        std::uint8_t variant;
    };
    // Ordinal 257 separates full from wrapped counting. Its variant is 1, which fits the ordinal's
    // low byte (257 becomes 1, and 1 % 3 = 1), whereas 257 % 3 would be 2. The tint uses the whole
    // ordinal: 257 % 12 = 5.
    const Case cases[] = {
        {1, "snipe", 900, 1}, {2, "camp", 500, 2},    {3, "bal", 400, 0},
        {4, "rush", 220, 1},  {257, "snipe", 900, 1},
    };
    for (const auto& c : cases) {
        const ArenaBot bot = make_arena_bot(42, "bot01", c.ordinal, 3, {1, 2, 64}, {0, 135, 0}, 7.0f);
        EXPECT_EQ(kBotPersonalities[bot.personality].name, c.personality) << c.ordinal;
        EXPECT_EQ(bot.state.preferred_distance, c.distance) << c.ordinal;
        EXPECT_EQ(bot.tint, kBotTints[c.ordinal % 12]) << c.ordinal;
        EXPECT_EQ(bot.death_variant, c.variant) << c.ordinal;
    }
    const ArenaBot bot = make_arena_bot(42, "bot01", 1, 3, {1, 2, 64}, {0, 135, 0}, 7.0f);
    EXPECT_EQ(bot.id, 42u);
    EXPECT_EQ(bot.state.name, "bot01");
    EXPECT_EQ(bot.tint, glm::vec4(0.55f, 0.78f, 1.0f, 1.0f));
    EXPECT_EQ(bot.state.skill, 3);
    EXPECT_EQ(bot.state.position, glm::vec3(1, 2, 64));
    EXPECT_EQ(bot.state.stuck_check_position, glm::vec3(1, 2, 64));
    EXPECT_EQ(bot.state.yaw, 135.0f);
    EXPECT_EQ(bot.move.angles, glm::vec3(0, 135, 0));
    EXPECT_EQ(bot.move.on_ground, 1);
    EXPECT_EQ(bot.state.dodge_until, kNever);
    EXPECT_EQ(bot.state.dodge_side, 1.0f);
    // Created at 7.0, the bot is protected for 2 s. Its first shot would end that sooner.
    EXPECT_EQ(bot.spawn_protection_until, 9.0f);
    EXPECT_EQ(bot.health, (Health{100, 100}));
    EXPECT_TRUE(bot.state.waypoints.empty());
}

}  // namespace
}  // namespace kr::game

namespace kr::game {
namespace {

TEST(PushGoalWaypoint, TheQueueStaysBoundedAndDropsItsLastPoints) {
    bot::BotState s;
    // Neighbouring goals are 100 units apart, more than the 64 that would count as already queued,
    // so all 200 are inserted. The newest is in front at 199 × 100 = 19900, and the oldest of the
    // 64 kept is number 136, at 13600.
    for (int i = 0; i < 200; ++i) push_goal_waypoint(s, glm::vec3(100.0f * static_cast<float>(i), 0, 0));
    EXPECT_EQ(s.waypoints.size(), kMaxWaypoints);
    EXPECT_EQ(s.waypoints.front(), glm::vec3(19900, 0, 0));
    EXPECT_EQ(s.waypoints.back(), glm::vec3(100.0f * (200 - kMaxWaypoints), 0, 0));
}

}  // namespace
}  // namespace kr::game
