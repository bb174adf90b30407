// The solo combat phases on windowless Apps: the zone, the bots' damage to the player on an arena
// and on a flat height field, and explosions pushed directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/match/test_util.hpp"
#include "engine/window/event_loop.hpp"
#include "game/bot_driver.hpp"
#include "game/rng.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"
#include "support/pk3_writer.hpp"
#include "support/process.hpp"
#include "support/temp_tree.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using game::DetonationHit;
using game::ProjectileOwner;
using game::Weapon;
using testsupport::LogCapture;

// The value of both App clocks in the fixtures below. Expected end times are written as an offset
// from it: a respawn 1.5 s after a death is due at 11.5.
constexpr float kNow = 10.0f;
// One step at 60 Hz. At the zone's 2 points per second it brings only about 0.034 points, so the
// tests that want a zone hit in a single frame preload the remainder with 0.99.
constexpr float kFrame = 1.0f / 60.0f;

// Flat at height 0 everywhere, 3200 units across around the origin.
std::shared_ptr<const terrain::Heightmap> flat_field() {
    // The field goes out as a shared pointer to const, so a test that needs places on it has to
    // copy it first, change the copy and swap the pointer.
    return std::make_shared<const terrain::Heightmap>(
        testsupport::make_heightmap(testsupport::centred_flat_spec(200, 16.0f)));
}

// One phase: a circle of radius 1000 at the origin that stays put, 2 per second outside.
terrain::BrZone still_zone() {
    terrain::BrZone zone;
    // Start and end radius are both 1000, so the circle keeps its size, and the 600 s phase is far
    // longer than any test that uses this zone.
    zone.phases = {{600.0f, 1000.0f, 1000.0f, 2.0f, 0}};
    return zone;
}

// Moves both clocks together. A test that shifts only one would compare end times stamped from one
// clock with a value read from the other.
void set_clock(App& app, float t) {
    app.game_clock = t;
    app.game_time = t;
}

// The match began at 3 and the clock stands at 10, so play is 7 s old. The player stands at y =
// -400, which leaves the middle of the arena free for bots and explosions that must not touch him
// by accident.
std::unique_ptr<App> arena_app() {
    auto app = testing_match::make_solo_app();
    app->world = game::World::from_bsp(testsupport::arena().build());
    set_clock(*app, kNow);
    app->match_start = 3.0f;
    app->player_move.origin = {0.0f, -400.0f, 24.0f};
    return app;
}

// The same clock and match start as on the arena, but with a height field as the level. The player
// stands at the middle of the field, so a distance from the world origin is also the distance from
// him and from the still zone's centre.
std::unique_ptr<App> terrain_app() {
    auto app = testing_match::make_solo_app();
    app->terrain = flat_field();
    set_clock(*app, kNow);
    app->match_start = 3.0f;
    app->player_move.origin = {0.0f, 0.0f, game::kPlayerFeet};
    return app;
}

// Sets the shared random state so that the next `n` draws are all at least `lo`.
void next_draws_at_least(int n, float lo) {
    std::uint32_t s = game::GameRng::kInitialState;
    for (;;) {
        std::uint32_t t = s;
        bool ok = true;
        for (int k = 0; k < n && ok; ++k) {
            t = game::GameRng::advance(t);
            ok = game::GameRng::unit_from_state(t) >= lo;
        }
        if (ok) break;
        s = game::GameRng::advance(s);
    }
    // Resets to the state before the accepted draws, not after them, so the next caller receives
    // just the values that were checked. Any other draw in between would use them up, which is why
    // the tests call this right before the phase.
    game::GameRng::reset(s);
}

// A tier V bot at `origin` that has had the player in sight long enough to shoot now.
game::ArenaBot& shooter(App& app, std::string name, glm::vec3 origin) {
    game::ArenaBot& bot = testing_match::add_bot(app, std::move(name));
    bot.state.skill = 4;
    bot.move.origin = bot.state.position = origin;
    bot.move.on_ground = 1;
    bot.spotted = 1;
    bot.engaged = 1;
    bot.first_seen = app.game_time - 10.0f;
    bot.last_seen = app.game_time;
    bot.state.enemy = app.player_move.origin + glm::vec3(0, 0, 40);
    // An infinite next rocket time never comes, so the bot's damage in these tests is that of its
    // gun and no projectile has to fly first.
    bot.next_rocket = std::numeric_limits<float>::infinity();
    return bot;
}

// --- Zone ---------------------------------------------------------------------------------

TEST(Zone, TheDamageOutsideDependsOnTimeNotOnTheFrameRate) {
    std::vector<std::int32_t> lost;
    for (const float dt : {1.0f / 30.0f, 1.0f / 144.0f, 1.0f / 1000.0f}) {
        SCOPED_TRACE(dt);
        auto app = terrain_app();
        app->zone = still_zone();
        app->player_move.origin = {1010.0f, 0.0f, game::kPlayerFeet};
        // Rounded, not truncated: 1 / (1/30) in floats may land just under 30 and would then drop
        // a frame.
        const int frames = static_cast<int>(std::lround(1.0f / dt));
        for (int k = 0; k < frames; ++k) {
            app->game_time += dt;
            app->zone_phase(dt);
        }
        lost.push_back(100 - app->health.current);
        EXPECT_GT(app->hurt_flash_until, app->game_time);
    }
    // 2 × 1.01 per second.
    for (const std::int32_t l : lost) EXPECT_NEAR(l, 2, 1);
    // The frame rates may differ by the one point that is still in the remainder when the second
    // ends, but by no more.
    EXPECT_LE(std::abs(lost[0] - lost[2]), 1);
}

// Death by the zone is handled apart from death by a bot: health reaches 0, yet neither the death
// count nor the respawn time moves.
TEST(Zone, AZoneDeathCountsNoDeathAndArmsNoRespawn) {
    auto app = terrain_app();
    app->zone = still_zone();
    app->player_move.origin = {1010.0f, 0.0f, game::kPlayerFeet};
    app->health.current = 1;
    // 0.99 plus the frame's 0.034 passes 1, so this single frame takes the last health point.
    app->zone_damage_remainder = 0.99f;
    app->zone_phase(kFrame);
    EXPECT_EQ(app->health.current, 0);
    EXPECT_EQ(app->deaths, 0u);
    EXPECT_FALSE(app->respawn_at);
    EXPECT_FLOAT_EQ(app->hurt_flash_until, kNow + 0.15f);
    // Dead: no more zone damage or flash.
    app->hurt_flash_until = 0.0f;
    // The flash was set back to 0 just before, so any write to it by this second call would show.
    app->zone_phase(kFrame);
    EXPECT_EQ(app->hurt_flash_until, 0.0f);
}

// Walks a zone of two one-second phases to its end. Each new phase must start where the last one
// was heading, and choose its own goal among the places whose tier meets the phase's minimum.
TEST(Zone, PhasesAdvanceToANewPlaceAndSayTheirRadiusAndRate) {
    auto app = terrain_app();
    // The App holds its terrain as const, so the places are added to a copy that then replaces it.
    auto field = std::make_shared<terrain::Heightmap>(*app->terrain);
    field->meta.pois = {{"A", terrain::PoiKind::City, 300.0f, 0.0f, 50.0f, 1},
                        {"B", terrain::PoiKind::Town, -300.0f, 0.0f, 50.0f, 3}};
    app->terrain = field;
    terrain::BrZone zone;
    // The second phase asks for tier 3, which rules out the city of tier 1 at x = 300 and leaves
    // the town at x = -300 as the one possible goal.
    zone.phases = {{1.0f, 1000.0f, 800.0f, 2.0f, 0}, {1.0f, 800.0f, 400.0f, 5.0f, 3}};
    zone.end_center = {100.0f, 0.0f, 0.0f};
    app->zone = zone;
    LogCapture log(LogLevel::Info);
    // 0.6 s of a 1 s phase changes nothing and logs nothing. The next call brings the total to 1.2
    // s and ends the phase.
    app->zone_phase(0.6f);
    EXPECT_TRUE(log.texts("kr::app").empty());
    app->zone_phase(0.6f);
    EXPECT_EQ(app->zone->current, 1u);
    EXPECT_EQ(app->zone->start_center, glm::vec3(100.0f, 0.0f, 0.0f));
    // The only place of tier 3 or more.
    EXPECT_EQ(app->zone->end_center, glm::vec3(-300.0f, 0.0f, 0.0f));
    app->zone_phase(1.2f);
    // By now the last phase is over. One more step must not log the closing line again, as the
    // comparison below covers the whole log.
    app->zone_phase(1.2f);
    EXPECT_EQ(log.texts("kr::app"), (std::vector<std::string>{"BR: phase 1 commence (rayon 800, dps 5)",
                                                              "BR: ring fermé, match en mode endgame"}));
    // The index is now equal to the number of phases, which marks the end; the radius then stays
    // at the last phase's 400 and must not read past the list.
    EXPECT_EQ(app->zone->current, 2u);
    EXPECT_FLOAT_EQ(app->zone->radius(), 400.0f);
}

// --- The bots' damage to the player --------------------------------------------------------

TEST(BotDamage, GodModeShieldsFromArenaBotsOnly) {
    struct Case {
        const char* what;
        bool terrain;
        std::optional<const char*> godmode;  // none: no such cvar
        std::int32_t lost;
    };
    const Case cases[] = {
        {"arena, 0", false, "0", 8},       {"arena, 1", false, "1", 0},  {"arena, missing", false, {}, 8},
        {"arena, 2", false, "2", 0},       {"terrain, 0", true, "0", 7}, {"terrain, 1", true, "1", 7},
        {"terrain, missing", true, {}, 7}, {"terrain, 2", true, "2", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto app = c.terrain ? terrain_app() : arena_app();
        if (c.godmode) {
            ASSERT_TRUE(app->cvars->set("g_godmode", *c.godmode));
        } else {
            // An empty registry is what makes the variable missing; leaving the App's own in place
            // would test its default value instead.
            app->cvars = std::make_shared<common::CvarRegistry>();
        }
        // 400 units off: the machine gun's 8 on the arena.
        shooter(*app, "bot01", app->player_move.origin + glm::vec3(0, 400, 0));
        next_draws_at_least(1, 0.5f);
        app->bots_phase(kFrame);
        EXPECT_EQ(100 - app->health.current, c.lost);
    }
}

// Follows one hit of 8 through everything it sets off. Armour can take half, 4, but only 3 is
// left, so it falls to 0 and health loses the remaining 5.
TEST(BotDamage, AnArenaHitGoesThroughArmourWithPainNumberAndDirection) {
    auto app = arena_app();
    const sound::SoundHandle sine = testing_match::give_loopback_sound(*app);
    // The pain sound is given a real handle so that it can be heard at all; the busy channel
    // counted below is how the test sees it play.
    app->sfx_pain25 = sine;
    app->armor = 3;
    const game::ArenaBot& bot = shooter(*app, "bot01", {0.0f, 0.0f, 24.0f});
    next_draws_at_least(1, 0.5f);
    app->bots_phase(kFrame);
    // Half of 8, as far as the armour goes.
    EXPECT_EQ(app->armor, 0);
    EXPECT_EQ(app->health.current, 95);
    EXPECT_FLOAT_EQ(app->armor_flash_until, kNow + 0.25f);
    EXPECT_FLOAT_EQ(app->hurt_flash_until, kNow + 0.35f);
    EXPECT_EQ(app->sound->busy_channels(), 1u);
    ASSERT_EQ(app->damage_numbers.size(), 1u);
    // The number shows the 5 points of health lost, not the 8 of the shot.
    EXPECT_EQ(app->damage_numbers[0].amount, 5);
    EXPECT_EQ(app->damage_numbers[0].self_hit, 1);
    EXPECT_EQ(app->damage_numbers[0].position, app->player_move.origin + glm::vec3(0, 0, 40));
    // From the bot's centre to the player's.
    const glm::vec3 v =
        app->player_move.origin + glm::vec3(0, 0, 40) - (bot.move.origin + glm::vec3(0, 0, 36));
    EXPECT_NEAR(glm::distance(app->damage_dir, v / glm::length(v)), 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(app->damage_dir_until, kNow + 2.0f);
    EXPECT_EQ(app->deaths, 0u);

    // Under spawn protection nothing gets through.
    app->spawn_protection_until = kNow + 1.0f;
    // Makes the gun ready again. If it were still waiting for its next shot, unchanged health
    // would prove nothing about the protection.
    app->bots[0].next_shot = 0.0f;
    next_draws_at_least(1, 0.5f);
    app->bots_phase(kFrame);
    EXPECT_EQ(app->health.current, 95);
}

// Both levels count the death and set the respawn for 11.5. Only the arena goes on to write a kill
// feed entry and give the bot its frag.
TEST(BotDamage, AKillCountsTheDeathAndOnlyOnTheArenaFeedsItAndCreditsTheBot) {
    struct Case {
        bool terrain;
        std::int32_t health;  // one hit's worth
        const char* line;
    };
    // On the arena the hit of 8 meets 5 health and must stop at 0, not at -3. On terrain 7 meets
    // exactly 7.
    const Case cases[] = {{false, 5, "joueur abattu — respawn dans 1.5s (deaths=1)"},
                          {true, 7, "BR: joueur abattu par bot — respawn dans 1.5s (deaths=1)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto app = c.terrain ? terrain_app() : arena_app();
        app->health.current = c.health;
        shooter(*app, "bot01", c.terrain ? glm::vec3(300.0f, 0.0f, game::kPlayerFeet) : glm::vec3(0, 0, 24));
        next_draws_at_least(1, 0.5f);
        LogCapture log(LogLevel::Info);
        app->bots_phase(kFrame);
        EXPECT_EQ(app->health.current, 0);
        EXPECT_EQ(app->deaths, 1u);
        EXPECT_EQ(app->respawn_at, std::optional<float>(kNow + 1.5f));
        EXPECT_TRUE(log.contains(LogLevel::Info, c.line));
        EXPECT_EQ(app->bots[0].frags, c.terrain ? 0u : 1u);
        if (c.terrain) {
            EXPECT_TRUE(app->kill_feed.empty());
            continue;
        }
        ASSERT_EQ(app->kill_feed.size(), 1u);
        EXPECT_EQ(app->kill_feed[0].killer, Killer(killer::Bot{"bot01"}));
        EXPECT_EQ(app->kill_feed[0].victim, Killer(killer::Player{}));
        EXPECT_EQ(app->kill_feed[0].cause, "Machinegun");
    }
}

// Both bots hit for 7, so the damage adds up to 14, while the effects are raised once for the
// frame: one pain sound, one flash and one direction.
TEST(BotDamage, TwoTerrainHitsInOneFrameHurtOnceFromTheLastBot) {
    auto app = terrain_app();
    const sound::SoundHandle sine = testing_match::give_loopback_sound(*app);
    app->sfx_pain25 = sine;
    shooter(*app, "north", {0.0f, 300.0f, game::kPlayerFeet});
    shooter(*app, "east", {300.0f, 0.0f, game::kPlayerFeet});
    // Two draws are prepared this time, as two bots shoot within the same phase.
    next_draws_at_least(2, 0.5f);
    app->bots_phase(kFrame);
    EXPECT_EQ(app->health.current, 100 - 14);
    EXPECT_EQ(app->sound->busy_channels(), 1u);
    // From the east bot, the last one listed.
    EXPECT_LT(app->damage_dir.x, -0.9f);
    EXPECT_FLOAT_EQ(app->hurt_flash_until, kNow + 0.35f);
    // No damage numbers on terrain.
    EXPECT_TRUE(app->damage_numbers.empty());
}

// The bots' share of the zone damage is applied in the bots' phase, with a remainder kept on each
// bot, so this test never calls zone_phase.
TEST(BotDamage, TheZoneKillsATerrainBotWithItsDeathTimeAndALine) {
    auto app = terrain_app();
    app->zone = still_zone();
    game::ArenaBot& bot = testing_match::add_bot(*app, "lost", 1);
    bot.move.origin = {1500.0f, 0.0f, game::kPlayerFeet};
    // Even the base rate of 2 per second adds 0.033 in this frame, which lifts 0.99 past 1 and
    // costs the bot its only health point.
    bot.zone_damage_remainder = 0.99f;
    LogCapture log(LogLevel::Info);
    app->bots_phase(kFrame);
    EXPECT_EQ(app->bots[0].health.current, 0);
    EXPECT_EQ(app->bots[0].death_time, std::optional<float>(kNow));
    EXPECT_TRUE(log.contains(LogLevel::Info, "BR: bot 'lost' éliminé hors-zone"));
}

// --- Explosions ---------------------------------------------------------------------------

game::Detonation blast(ProjectileOwner owner, DetonationHit hit, glm::vec3 at, std::int32_t damage,
                       std::int32_t splash, std::uint32_t target = 0) {
    game::Detonation d;
    d.owner_kind = owner;
    d.owner_id = 1;  // the first bot, for bot owners
    d.hit = hit;
    d.target_id = target;
    d.position = at;
    d.damage = damage;
    d.splash_radius = 120.0f;
    d.splash_damage = splash;
    d.direction = {1.0f, 0.0f, 0.0f};
    d.weapon = Weapon::Rocketlauncher;
    return d;
}

// The splash falls off in a straight line: at 60 of 120 units it deals half of 100, at 120
// nothing. God mode stops what bots cause, push included, but not the player's own rocket. The
// BattleSuit takes away the splash damage yet leaves the push, and does nothing against a direct
// hit.
TEST(Explosions, WhatReachesThePlayerByOwnerKindGodModeAndBattleSuit) {
    struct Case {
        const char* what;
        ProjectileOwner owner;
        DetonationHit hit;
        float distance;  // from the player's centre
        const char* godmode;
        bool suit;
        std::int32_t lost;
        bool knocked;
    };
    const auto P = ProjectileOwner::Player;
    const auto B = ProjectileOwner::Bot;
    const auto direct = DetonationHit::Player;
    const auto none = DetonationHit::None;
    const Case cases[] = {
        // A direct victim is left out of the splash: 50, not 50 + 100.
        {"a bot's direct hit", B, direct, 0.0f, "0", false, 50, true},
        {"a bot's direct hit under god mode", B, direct, 0.0f, "1", false, 0, false},
        {"a bot's direct hit through the BattleSuit", B, direct, 0.0f, "0", true, 50, true},
        {"a bot's splash at half the radius", B, none, 60.0f, "0", false, 50, true},
        {"a bot's splash under god mode", B, none, 60.0f, "1", false, 0, false},
        {"a bot's splash under god mode 2", B, none, 60.0f, "2", false, 0, false},
        {"the player's own splash under god mode", P, none, 60.0f, "1", false, 50, true},
        {"a splash against the BattleSuit", B, none, 60.0f, "0", true, 0, true},
        {"a splash at the radius edge", B, none, 120.0f, "0", false, 0, false},
        {"a splash out of reach", P, none, 130.0f, "0", false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto app = arena_app();
        // The bot that owns the rocket stands far outside the 120 units, so the splash cannot
        // involve it.
        testing_match::add_bot(*app, "owner").move.origin = {400.0f, 400.0f, 24.0f};
        ASSERT_TRUE(app->cvars->set("g_godmode", c.godmode));
        // A powerup is stored as the time it runs out, so an end 10 s ahead makes it active.
        if (c.suit) app->powerups[game::value_of(game::Powerup::BattleSuit)] = kNow + 10.0f;
        const glm::vec3 centre = app->player_move.origin + glm::vec3(0, 0, 40);
        // The explosion sits on the player's -x side, so being pushed away from it gives a
        // positive x velocity, the same sign as a direct hit along +x.
        const game::Detonation d = blast(c.owner, c.hit, centre - glm::vec3(c.distance, 0, 0), 50, 100);
        app->apply_explosions(std::vector{d});
        EXPECT_EQ(100 - app->health.current, c.lost);
        EXPECT_EQ(app->player_move.velocity.x > 0.0f, c.knocked);
        EXPECT_EQ(app->damage_numbers.size(), c.lost > 0 ? 1u : 0u);
        if (c.lost > 0) {
            EXPECT_EQ(app->damage_numbers[0].self_hit, 1);
        }
        // The explosion itself happens whatever it did to the player.
        EXPECT_EQ(app->recent_explosions.size(), 1u);
    }
}

// Turns the flight direction upwards to check the push along it: 100 damage gives 500 units per
// second, even though the player has only 40 health to lose. The throw must also take him off the
// ground.
TEST(Explosions, ADirectHitFromBelowThrowsThePlayerUpAndAKillCreditsTheBot) {
    auto app = arena_app();
    testing_match::add_bot(*app, "owner").move.origin = {400.0f, 400.0f, 24.0f};
    app->health.current = 40;
    game::Detonation d =
        blast(ProjectileOwner::Bot, DetonationHit::Player, app->player_move.origin, 100, 100);
    d.direction = {0.0f, 0.0f, 1.0f};
    LogCapture log(LogLevel::Info);
    app->apply_explosions(std::vector{d});
    EXPECT_FLOAT_EQ(app->player_move.velocity.z, 500.0f);
    EXPECT_EQ(app->player_move.on_ground, 0);
    EXPECT_TRUE(app->airborne);
    EXPECT_EQ(app->deaths, 1u);
    EXPECT_EQ(app->respawn_at, std::optional<float>(kNow + 1.5f));
    EXPECT_TRUE(log.contains(LogLevel::Info, "joueur mort (direct rocket bot)"));
    ASSERT_EQ(app->kill_feed.size(), 1u);
    EXPECT_EQ(app->kill_feed[0].killer, Killer(killer::Bot{"owner"}));
    EXPECT_EQ(app->kill_feed[0].cause, "Rocketlauncher");
    EXPECT_EQ(app->bots[0].frags, 1u);
}

// The player's rockets hurt bots and a bot's splash does not. A corpse can still be pushed by a
// direct hit, but it gives no second frag and no new death time.
TEST(Explosions, WhatReachesABotByOwnerAndKind) {
    struct Case {
        const char* what;
        ProjectileOwner owner;
        DetonationHit hit;
        float offset;  // the bot's centre from the explosion
        std::int32_t damage;
        std::int32_t health_before;
        float protected_for;
        std::int32_t health_after;
        bool knocked;
        std::uint32_t frags;
    };
    const auto P = ProjectileOwner::Player;
    const auto B = ProjectileOwner::Bot;
    const Case cases[] = {
        {"the player's direct hit, left out of the splash", P, DetonationHit::Bot, 0.0f, 30, 100, 0, 70, true,
         0},
        {"the player's killing direct hit", P, DetonationHit::Bot, 0.0f, 100, 100, 0, 0, true, 1},
        {"a direct hit on a corpse", P, DetonationHit::Bot, 0.0f, 100, 0, 0, 0, true, 0},
        {"the player's splash at half the radius", P, DetonationHit::None, 60.0f, 0, 100, 0, 50, true, 0},
        {"the player's killing splash", P, DetonationHit::None, 60.0f, 0, 40, 0, 0, true, 1},
        {"the player's splash at the radius edge", P, DetonationHit::None, 120.0f, 0, 100, 0, 100, false, 0},
        {"the player's splash on a protected bot", P, DetonationHit::None, 60.0f, 0, 100, 1.0f, 100, false,
         0},
        {"a bot's splash", B, DetonationHit::None, 60.0f, 0, 100, 0, 100, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto app = arena_app();
        testing_match::add_bot(*app, "owner").move.origin = {400.0f, 400.0f, 24.0f};
        const glm::vec3 p{0.0f, 0.0f, 60.0f};
        game::ArenaBot& target = testing_match::add_bot(*app, "target", c.health_before);
        // The bot's centre is 36 above its origin, so subtracting 36 puts the centre level with
        // the explosion, and `offset` alone is the distance between them.
        target.move.origin = p + glm::vec3(c.offset, 0.0f, -36.0f);
        // Rows with 0 set the end of the protection to exactly now and still expect damage, so the
        // protection must already be over at its end time.
        target.spawn_protection_until = kNow + c.protected_for;
        app->apply_explosions(std::vector{blast(c.owner, c.hit, p, c.damage, 100, target.id)});
        const game::ArenaBot& bot = app->bots[1];
        EXPECT_EQ(bot.health.current, c.health_after);
        EXPECT_EQ(bot.move.velocity.x > 0.0f, c.knocked);
        EXPECT_EQ(app->frags, c.frags);
        EXPECT_EQ(app->kill_feed.size(), c.frags);
        // A death time belongs to the step from alive to dead. The corpse row starts at 0 health
        // and must not receive one.
        EXPECT_EQ(bot.death_time.has_value(), c.health_before >= 1 && c.health_after < 1);
        const bool hurt = c.health_after < c.health_before;
        EXPECT_EQ(app->hits, hurt && c.owner == P ? 1u : 0u);
        if (hurt) {
            ASSERT_FALSE(app->damage_numbers.empty());
            EXPECT_EQ(app->damage_numbers[0].self_hit, c.owner == P ? 0 : 1);
            // The dodge starts on every hurting hit.
            EXPECT_FLOAT_EQ(bot.state.dodge_until, bot.state.clock + 0.45f);
        }
    }
}

// The shake is 1.5 up to 300 units and falls in a straight line to 0 at 900: at 600 it is 1.5 ×
// 300 / 600 = 0.75. The explosions carry no damage, so the shake depends on distance alone.
TEST(Explosions, TheShakeFadesFrom300To900Units) {
    struct Case {
        float distance;
        float shake;
    };
    const Case cases[] = {{299.0f, 1.5f}, {600.0f, 0.75f}, {900.0f, 0.0f}, {1200.0f, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        auto app = arena_app();
        const glm::vec3 centre = app->player_move.origin + glm::vec3(0, 0, 40);
        app->apply_explosions(std::vector{
            blast(ProjectileOwner::Player, DetonationHit::None, centre + glm::vec3(0, c.distance, 0), 0, 0)});
        EXPECT_FLOAT_EQ(app->shake, c.shake);
        // Without a shake the end time is not touched and keeps its 0.
        EXPECT_EQ(app->shake_until, c.shake > 0.0f ? kNow + 0.25f : 0.0f);
    }
}

// Separates what is counted per victim from what is counted per rocket. Two frags, two feed
// entries and two steps of the streak follow the bots' order; the sound, the medal and the hit
// come once.
TEST(Explosions, OneRocketTwoKillsGiveTwoFragsInOrderOneSoundAndOneMedal) {
    auto app = arena_app();
    const sound::SoundHandle sine = testing_match::give_loopback_sound(*app);
    app->sfx_kill_confirm = sine;
    // One second since the last frag is inside the two-second window, so the medal is due.
    app->last_frag_at = kNow - 1.0f;
    const glm::vec3 p{0.0f, 0.0f, 60.0f};
    for (const float x : {-30.0f, 30.0f}) {
        // At 30 of 120 units the splash is worth 75, far more than the 10 health of either bot.
        testing_match::add_bot(*app, x < 0 ? "west" : "east", 10).move.origin = p + glm::vec3(x, 0, -36);
    }
    app->apply_explosions(std::vector{blast(ProjectileOwner::Player, DetonationHit::None, p, 0, 100)});
    EXPECT_EQ(app->frags, 2u);
    ASSERT_EQ(app->kill_feed.size(), 2u);
    EXPECT_EQ(app->kill_feed[0].victim, Killer(killer::Bot{"west"}));
    EXPECT_EQ(app->kill_feed[1].victim, Killer(killer::Bot{"east"}));
    EXPECT_EQ(app->kill_feed[0].killer, Killer(killer::Player{}));
    EXPECT_EQ(app->sound->busy_channels(), 1u);
    ASSERT_EQ(app->medals.size(), 1u);
    EXPECT_EQ(app->medals[0].kind, 1);
    // on_local_frag once per frag.
    EXPECT_EQ(app->frag_streak, 2u);
    EXPECT_FLOAT_EQ(app->last_frag_at, kNow);
    EXPECT_EQ(app->hits, 1u);
    // Two dealt numbers, then a kill marker above each gib.
    ASSERT_EQ(app->damage_numbers.size(), 4u);
    EXPECT_EQ(app->damage_numbers[2].kind, 1);
    EXPECT_EQ(app->damage_numbers[2].self_hit, 0);
    // The marker floats 36 above the bot's centre, which is itself 36 above its origin.
    EXPECT_EQ(app->damage_numbers[2].position, p + glm::vec3(-30, 0, 36));
    // The combo adds the health really taken, 10 + 10, and not the 75 each blast had to offer.
    EXPECT_EQ(app->damage_combo, 20);
}

// The window includes its end: 2.0 s still earns the medal, 2.01 s does not. The infinite gap
// gives a last frag at minus infinity, which stands for no frag so far. The time of the last frag
// is renewed with or without a medal.
TEST(Explosions, TheExcellentMedalNeedsAFragWithinTwoSeconds) {
    struct Case {
        float since;
        bool medal;
    };
    const Case cases[] = {{2.0f, true}, {2.01f, false}, {std::numeric_limits<float>::infinity(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since);
        auto app = arena_app();
        set_clock(*app, 12.0f);
        app->last_frag_at = 12.0f - c.since;
        const glm::vec3 p{0.0f, 0.0f, 60.0f};
        testing_match::add_bot(*app, "bot01", 10).move.origin = p - glm::vec3(0, 0, 36);
        app->apply_explosions(std::vector{blast(ProjectileOwner::Player, DetonationHit::None, p, 0, 100)});
        EXPECT_EQ(app->frags, 1u);
        EXPECT_EQ(app->medals.size(), c.medal ? 1u : 0u);
        EXPECT_FLOAT_EQ(app->last_frag_at, 12.0f);
    }
}

// One call handles both ways to die, a splash and a direct hit, and each must leave the same marks
// on the bot. The respawn then has to clear them all, or the new life would start with an old
// death time or a body still in flight.
TEST(Explosions, EveryDeathRecordsItsTimeAndARespawnClearsItWithTheFlungBody) {
    auto app = arena_app();
    const glm::vec3 p{0.0f, 0.0f, 60.0f};
    testing_match::add_bot(*app, "direct", 10);
    testing_match::add_bot(*app, "splashed", 10);
    // Taken after both bots have been added, so that growing the list cannot leave the reference
    // dangling.
    const game::ArenaBot& direct = app->bots[0];
    app->bots[0].move.origin = {-300.0f, 300.0f, 24.0f};
    app->bots[1].move.origin = p + glm::vec3(30, 0, -36);
    app->apply_explosions(std::vector{blast(ProjectileOwner::Player, DetonationHit::None, p, 0, 100),
                                      blast(ProjectileOwner::Player, DetonationHit::Bot,
                                            direct.move.origin + glm::vec3(0, 0, 36), 100, 0, direct.id)});
    for (const game::ArenaBot& bot : app->bots) {
        SCOPED_TRACE(bot.state.name);
        EXPECT_EQ(bot.dead, 1u);
        EXPECT_EQ(bot.death_time, std::optional<float>(kNow));
        EXPECT_EQ(bot.corpse_active, 0);
    }
    app->bots[0].corpse_active = 1;  // as a flinging shot leaves it
    // The clock has not moved since the deaths, so the respawn depends on the bots being dead and
    // not on a waiting time.
    app->respawn_dead_bots();
    for (const game::ArenaBot& bot : app->bots) {
        SCOPED_TRACE(bot.state.name);
        EXPECT_EQ(bot.health.current, 100);
        EXPECT_EQ(bot.dead, 0u);
        EXPECT_FALSE(bot.death_time);
        EXPECT_EQ(bot.corpse_active, 0);
    }
}

// Puts the expiring projectile in the middle, so that removing it has to close the gap without
// swapping its neighbours. The red colour identifies the first and the weapon identifies the last.
TEST(Explosions, TheProjectilesPhaseKeepsTheOthersInOrderAndTrailsThePlasma) {
    auto app = arena_app();
    game::Projectile flying;
    flying.position = {0.0f, 0.0f, 200.0f};
    flying.velocity = {0.0f, 100.0f, 0.0f};
    flying.expire_time = kNow + 5.0f;
    // The trail time lies beyond this frame for the copies too, except for the plasma bolt, which
    // sets it back to 0 and is the only one due.
    flying.next_trail_time = kNow + 5.0f;
    game::Projectile first = flying;
    first.colour = {1.0f, 0.0f, 0.0f, 1.0f};
    game::Projectile spent = flying;
    // An expiry equal to the current time already counts as expired.
    spent.expire_time = kNow;  // detonates in the air this frame
    game::Projectile plasma = flying;
    plasma.weapon = Weapon::Plasmagun;
    plasma.next_trail_time = 0.0f;
    app->projectiles = {first, spent, plasma};
    app->projectiles_phase(kFrame);
    ASSERT_EQ(app->projectiles.size(), 2u);
    EXPECT_EQ(app->projectiles[0].colour, glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(app->projectiles[1].weapon, Weapon::Plasmagun);
    EXPECT_EQ(app->recent_explosions.size(), 1u);
    // Four spiral points behind the bolt, short-lived and pale blue.
    const auto spiral = std::count_if(app->particles.begin(), app->particles.end(), [](const Particle& p) {
        return p.colour == glm::vec4(0.55f, 0.8f, 1.0f, 1.0f) && p.life == 0.18f;
    });
    EXPECT_EQ(spiral, 4);
}

// --- The frame ----------------------------------------------------------------------------

TEST(CombatFrame, FlashesAndRecentExplosionsStayBoundedWithoutARenderer) {
    struct Case {
        const char* what;
        bool arena;
    };
    for (const Case c : {Case{"the arena", true}, Case{"no level", false}}) {
        SCOPED_TRACE(c.what);
        auto app = c.arena ? arena_app() : testing_match::make_solo_app();
        app->match_start = 0.0f;
        app->weapon = Weapon::Machinegun;
        // Enough rounds to keep firing for the whole run; a dry gun would stop adding flashes.
        app->ammo[game::value_of(Weapon::Machinegun) + 1] = 100000;
        app->held.attack = true;
        EventLoop loop;
        std::size_t most = 0;
        for (int frame = 0; frame < 1440; ++frame) {
            // What a client's snapshot events add without a map.
            app->flashes.push_back({{}, {}, {}, app->game_time + 0.08f, 0.08f, game::FlashKind::Lightning});
            app->recent_explosions.push_back({{}, app->game_time + 0.35f});
            app->run_frame(loop, 1.0f / 144.0f);
            // Measured after the frame, when expired entries should be gone, and kept as a maximum
            // so that a peak in the middle of the run also fails the test.
            most = std::max(most, app->flashes.size() + app->recent_explosions.size());
        }
        if (c.arena) {
            EXPECT_GT(app->shots_fired, 90u);
        }
        EXPECT_LT(most, 80u);
    }
}

// The whole program: the 3 s countdown, three seconds of a match against four bots, then the
// automatic screenshot ends it.
TEST(SoloPlayGpu, FourBotsFightForThreeSecondsWithoutAnError) {
    // The program opens a real window, so without a display the test is skipped, not failed.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    testsupport::TempTree tree;
    testsupport::BrushWorld w = testsupport::arena();
    // One spawn point for each of the four bots, spread out so that all of them can enter the
    // match.
    for (const char* origin : {"-200 0 24", "200 0 24", "0 200 24", "0 -300 24"})
        w.entity({{"classname", "info_player_deathmatch"}, {"origin", origin}});
    testsupport::Pk3Writer().add("maps/fixture.bsp", w.bytes()).write(tree.path("base/basekr/pak0.pk3"));
    tree.write("cfg/kr-forge/krconfig.cfg", "seta r_fullscreen \"0\"\n");
    testsupport::EnvChanges env = testsupport::isolated_game_env(tree.root());
    env["KR_AUTOSHOT"] = "6";
    const auto result =
        testsupport::run_process(KR_KRFORGE,
                                 {"--map", "maps/fixture.bsp", "--bots", "4", "--base",
                                  tree.path("base").string(), "--width", "64", "--height", "48"},
                                 env, tree.root().string());
    // Stops here on a failed run and prints both streams, as the searches below mean little
    // without a normal end.
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("spawn initial : 4 bot(s) demandés, 4 effectivement présents"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("screenshot: capture demandée"), std::string::npos) << result.out;
    for (const std::string_view level : {"Z error ", "Z critical "}) {
        // Both streams are searched, since a logged error need not change the exit code.
        EXPECT_EQ(result.out.find(level), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find(level), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace kr::engine
