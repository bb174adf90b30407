/*
 * Drives terrain bots frame by frame and checks whole_zone_damage on its own. The bot tests build
 * a flat or ridged heightmap and a list of bots, call drive with a player position and a time,
 * then read both the returned result (shots, damage, hitter, zone kills) and the fields changed in
 * the bots. Sight, reaction and refire are tested by placing the bots' stored times around the
 * fixed kNow instead of waiting. Hits draw on the shared GameRng state, so a test that expects a
 * hit, a miss or a hit rate sets that state before it drives.
 */
#include "game/terrain_bots.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "game/rng.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::game {
namespace {

constexpr float kFrame = 1.0f / 60.0f;
// Large enough that times set 10 s back, as in ready_shooter, stay above zero.
constexpr float kNow = 100.0f;

// Flat at height 0 (also off the grid), 3200 units across around the origin; with `ridge`, a
// wall 400 high across y at x = 500..532.
terrain::Heightmap field(bool ridge = false) {
    testsupport::HeightmapSpec spec = testsupport::centred_flat_spec(200, 16.0f);
    if (ridge) {
        // The samples lie in rows of 200, so i steps along x and j along y. Filling the same three
        // columns in each row leaves no gap in the wall.
        for (std::uint64_t j = 0; j < 200; ++j)
            for (std::uint64_t i = 131; i <= 133; ++i) spec.samples[j * 200 + i] = 400;
    }
    return testsupport::make_heightmap(spec);
}

glm::vec3 ground(float x, float y) { return {x, y, kPlayerFeet}; }

ArenaBot make_bot(std::uint32_t id, glm::vec3 origin, std::uint8_t skill = 2) {
    ArenaBot bot;
    bot.id = id;
    bot.state.name = "bot" + std::to_string(id);
    bot.state.skill = skill;
    bot.move.origin = origin;
    bot.move.on_ground = 1;
    // The position is held twice, in the movement state and in the steering state; both start
    // equal so that the first frame sees one consistent place.
    bot.state.position = origin;
    return bot;
}

// A bot that saw the player long enough ago to shoot at once.
ArenaBot ready_shooter(std::uint32_t id, glm::vec3 origin, std::uint8_t skill) {
    ArenaBot bot = make_bot(id, origin, skill);
    // 10 s is far beyond the slowest reaction tested below, which lies between 0.44 and 0.46 s for
    // tier I.
    bot.first_seen = kNow - 10.0f;
    bot.last_seen = kNow;
    bot.state.enemy = origin;
    return bot;
}

// Sets the shared random state so that the next draw lies in [lo, hi).
void next_draw_in(float lo, float hi) {
    // The search starts from a fixed state, so a given range leads to the same draw on each run.
    // It ends only once a draw falls in the range, so lo must be below hi and the range must
    // overlap what the generator can return.
    std::uint32_t s = GameRng::kInitialState;
    for (;;) {
        const float u = GameRng::unit_from_state(GameRng::advance(s));
        if (u >= lo && u < hi) break;
        s = GameRng::advance(s);
    }
    // Stores the state before the matching draw. Storing the advanced state would use that draw
    // up, and the bot would get the one after it.
    GameRng::reset(s);
}

// The defaults describe a plain frame: no zone, a live player, no goals and 1/60 s. The bots are
// changed in place, so calling this again with the same list continues from the frame before.
TerrainDriveResult drive(std::vector<ArenaBot>& bots, const terrain::Heightmap& map, glm::vec3 player,
                         float now = kNow, const terrain::BrZone* zone = nullptr, bool alive = true,
                         std::span<const BotGoal> goals = {}, float dt = kFrame) {
    return drive_terrain_bots(bots, dt, now, MoveParams{}, map, zone, player, alive, goals);
}

TEST(TerrainBots, TwoHitsInOneFrameAddUpAndTheLastHitterWins) {
    const terrain::Heightmap map = field();
    std::vector<ArenaBot> bots{ready_shooter(3, ground(0, 200), 4), ready_shooter(9, ground(0, -200), 4)};
    // Both draws hit tier V.
    std::uint32_t s = GameRng::kInitialState;
    // Looks for a state whose first and second draws are both at least 0.1. Tier V misses below
    // 0.8 / 15 = 0.0533, so both shots hit with room to spare. Two draws are needed because each
    // bot takes one in the same frame.
    while (GameRng::unit_from_state(GameRng::advance(s)) < 0.1f ||
           GameRng::unit_from_state(GameRng::advance(GameRng::advance(s))) < 0.1f)
        s = GameRng::advance(s);
    GameRng::reset(s);
    const TerrainDriveResult out = drive(bots, map, ground(300, 0));
    EXPECT_EQ(out.damage, 2 * kTerrainShotDamage);
    // Bot 9 comes second in the list, so its hit is the later one and names the hitter, while the
    // damage of both is summed.
    EXPECT_EQ(out.hitter, std::optional<std::uint32_t>(9));
    ASSERT_EQ(out.shots.size(), 2u);
    // The origin is read after the frame, so the shot has to start 36 above the place where the
    // bot ends up.
    EXPECT_EQ(out.shots[0], bots[0].move.origin + glm::vec3(0, 0, 36));
}

TEST(TerrainBots, OneDrawPerShotAgainstTheTiersMissChance) {
    const terrain::Heightmap map = field();
    struct Case {
        std::uint8_t skill;
        float lo, hi;  // where the draw lies
        bool hit;
    };
    const Case cases[] = {
        {0, 0.655f, 0.6666f, false},                               // tier I misses below 10 / 15
        {0, 0.6667f, 0.68f, true},   {4, 0.045f, 0.0533f, false},  // tier V below 0.8 / 15
        {4, 0.0534f, 0.06f, true},   {9, 0.0534f, 0.06f, true},    // past the last tier counts as the last
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "skill " << int(c.skill) << " draw " << c.lo);
        std::vector<ArenaBot> bots{ready_shooter(1, ground(0, 0), c.skill)};
        next_draw_in(c.lo, c.hi);
        const std::uint32_t before = GameRng::state();
        const TerrainDriveResult out = drive(bots, map, ground(400, 0));
        // Exactly one advance of the generator. A second draw in the frame would shift each later
        // result that depends on the shared state.
        EXPECT_EQ(GameRng::state(), GameRng::advance(before));
        EXPECT_EQ(out.damage, c.hit ? kTerrainShotDamage : 0);
        // A miss is still reported as a shot; only the damage tells the two apart.
        EXPECT_EQ(out.shots.size(), 1u);
    }
}

TEST(TerrainBots, TierOneMissesTwoShotsInThree) {
    const terrain::Heightmap map = field();
    // A fixed starting state makes the 3000 draws, and so the measured share, the same on each
    // run.
    GameRng::reset();
    std::vector<ArenaBot> bots{ready_shooter(1, ground(0, 0), 0)};
    int hits = 0;
    constexpr int kShots = 3000;
    for (int k = 0; k < kShots; ++k) {
        // Time stands still at kNow in this loop, so the refire wait set by the previous shot
        // would block the next one. Clearing it gives one shot per pass.
        bots[0].next_shot = 0.0f;
        // Undoes the movement of the last frame, so that the distance and the line of sight stay
        // the same for all shots.
        bots[0].move.origin = ground(0, 0);
        hits += drive(bots, map, ground(400, 0)).damage / kTerrainShotDamage;
    }
    // The standard deviation of the share is about sqrt(2/9 / 3000) = 0.0086, so 0.03 allows
    // roughly three and a half of them.
    EXPECT_NEAR(static_cast<double>(kShots - hits) / kShots, 2.0 / 3.0, 0.03);
}

TEST(TerrainBots, TheShotWaitsForTheReactionTheRefireTimeAndSight) {
    const terrain::Heightmap map = field();
    const terrain::Heightmap ridge = field(true);
    struct Case {
        const char* what;
        std::uint8_t skill;
        float seen_for;      // now - first seen
        float next_shot_in;  // next shot time - now
        const terrain::Heightmap* map;
        bool shoots;
    };
    const Case cases[] = {
        {"tier I ready", 0, 0.46f, 0.0f, &map, true},
        {"tier I before its reaction", 0, 0.44f, 0.0f, &map, false},
        {"tier V ready", 4, 0.09f, 0.0f, &map, true},
        {"tier V before its reaction", 4, 0.07f, 0.0f, &map, false},
        {"before the refire time", 2, 5.0f, 0.01f, &map, false},
        {"the player behind a ridge", 2, 5.0f, 0.0f, &ridge, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bot starts with a remembered enemy and last_seen at kNow, so the ridge case shows
        // that memory of the player is not enough to shoot; the line must be clear in this frame.
        std::vector<ArenaBot> bots{ready_shooter(1, ground(0, 0), c.skill)};
        bots[0].first_seen = kNow - c.seen_for;
        bots[0].next_shot = kNow + c.next_shot_in;
        const TerrainDriveResult out = drive(bots, *c.map, ground(900, 0));
        EXPECT_EQ(out.shots.size(), c.shoots ? 1u : 0u);
        if (c.shoots) {
            EXPECT_FLOAT_EQ(bots[0].next_shot, kNow + terrain_refire(tier_of(c.skill)));
            EXPECT_FLOAT_EQ(bots[0].last_fire, kNow);
        }
    }
    const float refire[] = {0.9f, 0.72f, 0.6f, 0.51f, 0.42f};
    for (std::uint8_t t = 0; t < 5; ++t) EXPECT_FLOAT_EQ(terrain_refire(tier_of(t)), refire[t]);
}

TEST(TerrainBots, SightNeedsRangeAClearLineAndALivePlayerAndFadesAfterTwoSeconds) {
    const terrain::Heightmap map = field();
    const terrain::Heightmap ridge = field(true);
    struct Case {
        const char* what;
        glm::vec3 player;
        bool alive;
        const terrain::Heightmap* map;
        std::optional<float> last_seen_ago;  // before this frame
        bool enemy;                          // after the frame
    };
    // The first two cases put the sight range between 1400 and 1520, and the last two put the
    // memory between 1.9 and 2.1 s. For the case at the eye, the aim point is the player raised by
    // 40; lowering the player by 8 puts it 32 above the bot's origin, where the direction to it
    // has no length.
    const Case cases[] = {
        {"in range", ground(1400, 0), true, &map, std::nullopt, true},
        {"out of range", ground(1520, 0), true, &map, std::nullopt, false},
        {"behind the ridge", ground(900, 0), true, &ridge, std::nullopt, false},
        {"dead", ground(400, 0), false, &map, std::nullopt, false},
        // The target stands at the bot's own eye.
        {"at the eye", ground(0, 0) - glm::vec3(0, 0, 8), true, &map, std::nullopt, false},
        {"lost for 1.9 s", ground(900, 0), true, &ridge, 1.9f, true},
        {"lost for 2.1 s", ground(900, 0), true, &ridge, 2.1f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ArenaBot> bots{make_bot(1, ground(0, 0))};
        // Gives the bot an older sighting, so that the frame has something to keep or to drop.
        if (c.last_seen_ago) {
            bots[0].state.enemy = c.player;
            bots[0].last_seen = kNow - *c.last_seen_ago;
            bots[0].first_seen = kNow - 5.0f;
        }
        drive(bots, *c.map, c.player, kNow, nullptr, c.alive);
        EXPECT_EQ(bots[0].state.enemy.has_value(), c.enemy);
        // first_seen has to go together with the enemy. If it outlived the enemy, the next
        // sighting would count as an old one and skip the reaction time.
        EXPECT_EQ(bots[0].first_seen.has_value(), c.enemy);
        // Only a new sighting sets these values; a remembered enemy keeps its earlier ones.
        if (c.enemy && !c.last_seen_ago) {
            EXPECT_EQ(*bots[0].state.enemy, c.player + glm::vec3(0, 0, 40));
            EXPECT_EQ(bots[0].first_seen, std::optional<float>(kNow));
        }
    }
}

TEST(TerrainBots, AnIdleBotBetweenTwoGoalsLeavesTheFirstItReaches) {
    const terrain::Heightmap map = field();
    const std::vector<BotGoal> goals{{ground(0, -150), 2.0f, 1}, {ground(0, 150), 2.0f, 1}};
    // The bot starts 30 units from the first goal and 270 from the second. A bot that kept
    // choosing the nearest goal would stay at the first and never get to the other.
    std::vector<ArenaBot> bots{make_bot(1, ground(0, -120))};
    float t = kNow;
    bool reached_first = false;
    bool reached_second = false;
    for (int frame = 0; frame < 300; ++frame) {
        // The player far off, out of sight.
        drive(bots, map, ground(-1500, -1500), t, nullptr, true, goals);
        t += kFrame;
        const glm::vec3 o = bots[0].move.origin;
        reached_first = reached_first || glm::distance(o, goals[0].position) < 32.0f;
        // Counts only after the first goal, so the order of the two visits is checked as well. The
        // bot has 300 frames, or 5 s, for the trip.
        reached_second = reached_second || (reached_first && glm::distance(o, goals[1].position) < 32.0f);
    }
    EXPECT_TRUE(reached_first);
    EXPECT_TRUE(reached_second);
    EXPECT_NE(bots[0].move.angles.y, 0.0f);
}

TEST(TerrainBots, DeadBotsStayPut) {
    const terrain::Heightmap map = field();
    // A tier V bot with a long sighting would shoot at once at this range, so the empty shot list
    // comes from the zero health alone.
    std::vector<ArenaBot> bots{ready_shooter(1, ground(0, 0), 4)};
    bots[0].health.current = 0;
    const TerrainDriveResult out = drive(bots, map, ground(300, 0));
    EXPECT_TRUE(out.shots.empty());
    EXPECT_EQ(bots[0].move.origin, ground(0, 0));
}

// One phase: a circle of radius 1000 at the origin, 2 per second outside.
terrain::BrZone still_zone() {
    terrain::BrZone zone;
    zone.phases = {{600.0f, 1000.0f, 1000.0f, 2.0f, 0}};
    return zone;
}

TEST(TerrainBots, TheZoneHurtsByTimeNotByFrames) {
    const terrain::Heightmap map = field();
    const terrain::BrZone zone = still_zone();
    // At 1000 frames per second a frame costs about 0.002 points. Rounding each frame to whole
    // points would give no damage at all, so the fraction has to be carried over.
    for (const float dt : {1.0f / 30.0f, 1.0f / 144.0f, 1.0f / 1000.0f}) {
        SCOPED_TRACE(dt);
        // One bot stands 10 units outside the circle and one 10 units inside.
        std::vector<ArenaBot> bots{make_bot(1, ground(1010, 0)), make_bot(2, ground(990, 0))};
        // Rounded, because 1 / dt in float can land just below the whole number and a cast alone
        // would lose a frame.
        const int frames = static_cast<int>(std::lround(1.0f / dt));
        for (int k = 0; k < frames; ++k) {
            // Stays where it is: only the zone acts.
            bots[0].move.origin = ground(1010, 0);
            drive(bots, map, ground(-1500, -1500), kNow + static_cast<float>(k) * dt, &zone, true, {}, dt);
        }
        // 2 × 1.01 per second outside.
        EXPECT_NEAR(100 - bots[0].health.current, 2, 1);
        EXPECT_EQ(bots[1].health.current, 100);
    }
}

TEST(TerrainBots, AZoneDeathIsReportedWithItsDeathTime) {
    const terrain::Heightmap map = field();
    const terrain::BrZone zone = still_zone();
    std::vector<ArenaBot> bots{make_bot(4, ground(2900, 0)), make_bot(5, ground(0, 0))};
    bots[0].health.current = 1;
    // One frame outside costs at least 2 / 60 = 0.033, so 0.99 passes 1 and takes the last hit
    // point in this very frame.
    bots[0].zone_damage_remainder = 0.99f;
    const TerrainDriveResult out = drive(bots, map, ground(-1500, -1500), kNow, &zone);
    EXPECT_EQ(out.zone_kills, std::vector<std::uint32_t>{4});
    EXPECT_EQ(bots[0].dead, 1u);
    EXPECT_EQ(bots[0].death_time, std::optional<float>(kNow));
    // Dead now: the next frame neither moves it nor reports it again.
    EXPECT_TRUE(drive(bots, map, ground(-1500, -1500), kNow + 1.0f, &zone).zone_kills.empty());
}

TEST(WholeZoneDamage, KeepsTheFractionForTheNextFrame) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float remainder, amount;
        std::int32_t whole;
        float remainder_after;
    };
    // Negative and NaN amounts count as nothing and leave the remainder alone. An infinite amount
    // gives the largest int32 and clears the remainder, and a NaN remainder counts as 0, so one
    // bad value does not spoil later frames. The finite fractions are exact in binary.
    const Case cases[] = {
        {0.0f, 0.5f, 0, 0.5f},
        {0.75f, 0.5f, 1, 0.25f},
        {0.25f, 2.5f, 2, 0.75f},
        {0.5f, 0.0f, 0, 0.5f},
        {0.5f, -3.0f, 0, 0.5f},
        {0.5f, std::nanf(""), 0, 0.5f},
        {0.5f, kInf, std::numeric_limits<std::int32_t>::max(), 0.0f},
        {std::nanf(""), 1.5f, 1, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.remainder << " + " << c.amount);
        // A copy, because the function writes the new remainder back through its argument and the
        // cases are const.
        float remainder = c.remainder;
        EXPECT_EQ(whole_zone_damage(remainder, c.amount), c.whole);
        EXPECT_FLOAT_EQ(remainder, c.remainder_after);
    }
}

}  // namespace
}  // namespace kr::game
