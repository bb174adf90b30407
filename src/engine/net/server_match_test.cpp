// The listen server's pickups, respawns, flags and match flow, each through whole ticks over the
// in-memory link and a manual clock.
#include <gtest/gtest.h>

#include "engine/net/server_test_util.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using common::LogLevel;
using testing_server::address;
using testing_server::ServerRig;
using testsupport::LogCapture;
using MatchEnded = net::server_event::MatchEnded;

// A floor with four spawn points, a medium health, a mega health, a body armour and a weapon,
// then `extra` entities.
game::World item_world(const std::vector<testsupport::EntityKeys>& extra = {}) {
    testsupport::BrushWorld w;
    w.box({-512, -512, -16}, {512, 512, 0});
    // Entity order is part of the fixture: worldspawn is entity 0, the spawn points are 1 to 4,
    // the three items 5 to 7 and the weapon 8. Tests rely on these numbers for pickup ids and
    // spawn indices, so anything new goes through `extra`, which comes last and shifts nothing.
    w.entity({{"classname", "worldspawn"}});
    for (const char* origin : {"-200 0 24", "200 0 24", "0 200 24", "0 -200 24"})
        w.entity({{"classname", "info_player_deathmatch"}, {"origin", origin}});
    w.entity({{"classname", "item_health"}, {"origin", "100 100 24"}});
    w.entity({{"classname", "item_health_mega"}, {"origin", "-100 100 24"}});
    w.entity({{"classname", "item_armor_body"}, {"origin", "100 -100 24"}});
    // The weapon is here to be passed over: the tests expect three pickups from this map, the two
    // health items and the armour.
    w.entity({{"classname", "weapon_rocketlauncher"}, {"origin", "0 0 24"}});
    for (const auto& keys : extra) w.entity(keys);
    return game::World::from_bsp(w.build());
}

// Server bots standing in for players (ticks without a world leave them still, and they never
// time out), with the given teams; their entries.
std::vector<ServerClient*> players(ServerRig& rig, int count, const std::vector<std::uint8_t>& teams = {}) {
    // The returned pointers stay in use while more clients are added, so the client table has to
    // keep its entries in place when it grows. A pointer is good only until its client is kicked.
    std::vector<ServerClient*> out;
    for (int i = 0; i < count; ++i) {
        // The slot from add_bot is dereferenced unchecked, so `count` must not exceed the free
        // slots of the rig.
        ServerClient* entry = rig.server->find_slot(*rig.server->add_bot("p" + std::to_string(i), 2));
        // A `teams` list shorter than `count` leaves the remaining players on team 0.
        entry->team = i < static_cast<int>(teams.size()) ? teams[i] : 0;
        out.push_back(entry);
    }
    return out;
}

void place(ServerClient& client, glm::vec3 at) { client.move_state.stand_at(at, glm::vec3(0.0f)); }

// Reads the winners of the queued match ends without removing the events. A second call therefore
// sees the earlier ends again, and a size that stays at 1 means that no further match has ended.
std::vector<std::uint8_t> match_ends(const ServerState& server) {
    std::vector<std::uint8_t> out;
    for (const auto& event : server.pending_events) {
        if (const auto* end = std::get_if<MatchEnded>(&event)) out.push_back(end->winner);
    }
    return out;
}

TEST(ServerMatch, PickupsLoadOnceAndComeBackAfterTheirDelay) {
    ServerRig rig;
    const game::World world = item_world();
    LogCapture capture(LogLevel::Debug);
    // A tick of 0 s runs the server's steps without moving the clock, so in these tests time
    // passes only where rig.clock.advance says so.
    rig.tick(0.0f, &world);
    EXPECT_TRUE(
        capture.contains(LogLevel::Info, "net/server: 3 pickups (santé/armor) chargés depuis la map"));
    ASSERT_EQ(rig.server->pickups.size(), 3u);
    EXPECT_TRUE(rig.server->pickups_loaded);
    const ServerPickup medium = rig.server->pickups[0];
    EXPECT_EQ(medium.kind, game::ItemKind::HealthMed);
    EXPECT_EQ(medium.origin, glm::vec3(100, 100, 24));
    EXPECT_EQ(medium.id, 5);  // the worldspawn and four spawn points come first
    EXPECT_EQ(world.entities[5].entity_class.name, "item_health");
    // The same world again: a second load would leave six pickups instead of three.
    rig.tick(0.0f, &world);
    EXPECT_EQ(rig.server->pickups.size(), 3u);  // once

    const auto p = players(rig, 2);
    // One row puts a player with the given health and armour on one pickup. `pickup` is an index
    // in load order, `back` is how long the item stays away, and `sound` is the id expected in the
    // Sound event.
    struct Case {
        glm::vec3 at;
        std::int16_t health, armor;
        std::int16_t health_after, armor_after;
        std::size_t pickup;
        std::chrono::seconds back;
        std::uint8_t sound;
    };
    // The medium health adds 25 but ends at no more than 100: 50 becomes 75 further down, while
    // 150 drops to 100. The body armour row ends at 200 from 150.
    const Case cases[] = {
        {{100, 100, 24}, 150, 0, 100, 0, 0, 30s, 1},   // medium health lowers 150 to 100
        {{-100, 100, 24}, 200, 0, 200, 0, 1, 35s, 1},  // a mega still taken at 200
        {{100, -100, 24}, 100, 150, 100, 200, 2, 25s, 2},
    };
    for (const auto& c : cases) {
        ServerClient& taker = *p[0];
        place(taker, c.at);
        // The other player waits away from the items, so only the taker can touch one.
        place(*p[1], {0, -300, 24});
        taker.health = c.health;
        taker.armor = c.armor;
        // Events and log lines of the previous row would otherwise count here; the tick below must
        // leave exactly one event.
        rig.server->pending_events.clear();
        capture.clear();
        // No world is passed: the pickups loaded earlier stay in the server and are still taken
        // and brought back.
        rig.tick(0.0f);
        EXPECT_EQ(taker.health, c.health_after);
        EXPECT_EQ(taker.armor, c.armor_after);
        // A reference, not a copy, so the checks after the later ticks see the current state of
        // the pickup.
        const ServerPickup& pickup = rig.server->pickups[c.pickup];
        EXPECT_FALSE(pickup.available);
        EXPECT_TRUE(capture.contains(
            LogLevel::Debug,
            fmt::format("net/server: slot {} ramasse pickup #{} ({})", taker.slot, pickup.id, pickup.kind)));
        ASSERT_EQ(rig.server->pending_events.size(), 1u);
        EXPECT_EQ(rig.server->pending_events[0],
                  net::ServerEvent(net::server_event::Sound{c.sound, {c.at.x, c.at.y, c.at.z}}));
        // The taker steps off first; left standing there, it could take the item again as soon as
        // it returned, and `available` would read false.
        place(taker, {0, -300, 24});
        // Tests both sides of the limit: 1 ms before the delay is over the item is still away, and
        // at exactly the full delay it is back.
        rig.clock.advance(c.back - 1ms);
        rig.tick(0.0f);
        EXPECT_FALSE(pickup.available);
        rig.clock.advance(1ms);
        rig.tick(0.0f);
        EXPECT_TRUE(pickup.available);
    }

    // Two players on one pickup: the first in table order takes it.
    for (ServerClient* client : p) {
        place(*client, {100, 100, 24});
        client->health = 50;
    }
    rig.tick(0.0f);
    // The winner is looked up by table position, not through `p`, because the order of the table
    // follows its keys and need not be the order in which the bots were added.
    const ServerClient& first = rig.server->clients.begin()->second;
    const ServerClient& second = std::next(rig.server->clients.begin())->second;
    EXPECT_EQ(first.health, 75);
    EXPECT_EQ(second.health, 50);
    // Dead players and spectators take nothing.
    rig.clock.advance(30s);
    // Both still stand on the medium health when its 30 s are over, so only their state keeps them
    // from taking it. Health 0 alone makes a player dead here; died_at stays empty, and without it
    // no respawn steps in.
    p[0]->health = 0;
    p[1]->spectator = true;
    rig.tick(0.0f);
    EXPECT_TRUE(rig.server->pickups[0].available);
}

TEST(ServerMatch, TheDeadComeBackAtTheHashedSpawnPoint) {
    // The slot and the deaths are each multiplied by an odd 64-bit constant, combined with xor and
    // reduced modulo the number of points. For slot 2, 3 deaths and 4 points, both constants leave
    // 1 modulo 4, so the index is 2 xor 3 = 1.
    EXPECT_EQ(respawn_spawn_index(2, 3, 4), 1u);
    EXPECT_EQ(respawn_spawn_index(0, 0, 4), 0u);
    // Multiplication binds tighter than xor, so each product is formed first and wraps at 64 bits.
    // A death count of -1 is sign-extended, which makes it ~0ull.
    EXPECT_EQ(respawn_spawn_index(5, -1, 7), (5 * 0x9E3779B97F4A7C15ull ^ ~0ull * 0xBF58476D1CE4E5B9ull) % 7);

    ServerRig rig;
    const game::World world = item_world();
    rig.tick(0.0f, &world);
    // The three bots take slots 0, 1 and 2. The dead one must be slot 2 with 3 deaths, the pair
    // worked out above as index 1 of four points.
    for (int i = 0; i < 3; ++i) rig.server->add_bot("b", 2);
    ServerClient& dead = *rig.server->find_slot(2);
    dead.deaths = 3;
    dead.health = -20;
    dead.armor = 50;
    dead.ammo[5] = 9;
    dead.powerups = 1;
    dead.powerup_until[0] = rig.clock.now() + 20s;
    dead.weapon = 5;
    dead.frags = 4;
    dead.died_at = rig.clock.now();
    // The respawn delay is 1.5 s and its end counts: nothing happens at 1499 ms, and the player is
    // back at 1500 ms.
    rig.clock.advance(1499ms);
    rig.tick(0.0f, &world);
    EXPECT_TRUE(dead.died_at);
    LogCapture capture(LogLevel::Debug);
    rig.clock.advance(1ms);
    rig.tick(0.0f, &world);
    EXPECT_FALSE(dead.died_at);
    EXPECT_EQ(dead.move_state.origin, world.spawn_points[1].origin);
    EXPECT_EQ(dead.move_state.velocity, glm::vec3(0.0f));
    EXPECT_FALSE(dead.move_state.on_ground);
    EXPECT_EQ(dead.health, 100);
    EXPECT_EQ(dead.armor, 0);
    // The initialisers left out are zero, so this also checks that the 9 rounds at index 5 are
    // gone and only the 100 at index 2 are given.
    EXPECT_EQ(dead.ammo, (std::array<std::int16_t, 10>{0, 0, 100}));
    EXPECT_EQ(dead.powerups, 0);
    EXPECT_FALSE(dead.powerup_until[0]);
    EXPECT_EQ(dead.protected_until, rig.clock.now() + 500ms);
    EXPECT_EQ(dead.weapon, 5);  // kept, as are the scores
    EXPECT_EQ(dead.frags, 4);
    EXPECT_EQ(dead.deaths, 3);
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "net/server: respawn slot 2 à [200.0, 0.0, 24.0]"));

    // Without a world: where it died.
    ServerRig bare;
    bare.server->add_bot("b", 2);
    ServerClient& lone = *bare.server->find_slot(0);
    place(lone, {7, 8, 9});
    lone.health = 0;
    lone.died_at = bare.clock.now();
    // This tick moves the clock by the whole 1.5 s itself, so a single call reaches the respawn.
    bare.tick(1.5f);
    EXPECT_EQ(lone.health, 100);
    EXPECT_EQ(lone.move_state.origin, glm::vec3(7, 8, 9));
}

// One continuous story: each stage starts from the flags, positions and captures the stage before
// left behind, so a stage cannot be moved or removed alone. Team 1 is red and team 2 blue.
TEST(ServerMatch, CaptureTheFlagScript) {
    ServerRig rig(8, GameType::CaptureTheFlag);
    const auto p = players(rig, 3, {1, 2, 1});
    ServerClient& red = *p[0];
    ServerClient& blue = *p[1];
    ServerClient& red2 = *p[2];
    ServerState& s = *rig.server;
    // Everybody starts away from both flag homes, so nothing happens until a player is placed on
    // purpose.
    for (ServerClient* c : p) place(*c, {0, 300, 24});
    LogCapture capture(LogLevel::Info);

    // A red player takes the blue flag at its home, which then follows it 32 units up.
    place(red, {500, 0, 40});
    rig.tick(0.0f);
    EXPECT_TRUE(s.blue_flag.carried);
    EXPECT_EQ(s.blue_flag.carrier, red.slot);
    EXPECT_TRUE(capture.contains(fmt::format("ctf: drapeau bleu pickup par slot={}", red.slot)));
    place(red, {0, 0, 24});
    rig.tick(0.0f);
    // The carrier stands at height 24, and 24 + 32 = 56.
    EXPECT_EQ(s.blue_flag.position, glm::vec3(0, 0, 56));

    // Its own flag out in the field: no capture at the red home.
    s.red_flag.position = {0, -400, 64};
    s.red_flag.dropped_at = rig.clock.now();
    place(red, {-512, 0, 40});
    rig.tick(0.0f);
    EXPECT_EQ(s.red_captures, 0u);
    EXPECT_TRUE(s.blue_flag.carried);
    // Returned by its own team, then the capture.
    place(red2, {0, -400, 40});
    rig.tick(0.0f);
    EXPECT_TRUE(capture.contains(fmt::format("ctf: drapeau rouge returned par slot={}", red2.slot)));
    EXPECT_EQ(s.red_flag.position, s.red_flag.home);
    place(red, {-500, 0, 40});
    rig.tick(0.0f);
    EXPECT_EQ(s.red_captures, 1u);
    EXPECT_FALSE(s.blue_flag.carried);
    // A capture sends the captured flag straight home, with no wait in the field.
    EXPECT_EQ(s.blue_flag.position, glm::vec3(512, 0, 64));
    EXPECT_TRUE(capture.contains("ctf: CAPTURE! équipe 1 (red=1 blue=0)"));

    // Dropped on death where it was, home again 30 s later.
    place(red, {500, 0, 40});
    rig.tick(0.0f);
    place(red, {200, 0, 24});
    rig.tick(0.0f);
    // Health is set directly, not through apply_damage, so died_at stays empty and red does not
    // respawn during the 30 s below. It lies under the dropped flag all that time and, being dead,
    // does not pick it up again.
    red.health = 0;
    rig.tick(0.0f);
    EXPECT_FALSE(s.blue_flag.carried);
    EXPECT_EQ(s.blue_flag.position, glm::vec3(200, 0, 56));
    EXPECT_TRUE(capture.contains(fmt::format("ctf: porteur slot={} mort, drapeau bleu lâché", red.slot)));
    // The return limit is reached at exactly 30 s: after 29 s the flag still has its drop time,
    // one second later it is home.
    rig.clock.advance(29s);
    rig.tick(0.0f);
    EXPECT_TRUE(s.blue_flag.dropped_at);
    rig.clock.advance(1s);
    rig.tick(0.0f);
    EXPECT_EQ(s.blue_flag.position, s.blue_flag.home);
    EXPECT_TRUE(capture.contains("ctf: drapeau BLEU auto-return (timeout)"));

    // A carrier kicked, a newcomer in its slot: the flag does not pass to it.
    red.died_at.reset();
    red.health = 100;
    rig.clock.advance(2s);  // out of respawn
    place(red, {500, 0, 40});
    rig.tick(0.0f);
    ASSERT_TRUE(s.blue_flag.carried);
    // The number is copied because the kick removes the entry that `red` refers to; from then on
    // `red` and p[0] must not be used.
    const std::uint8_t slot = red.slot;
    ASSERT_TRUE(s.kick(slot));
    // A bot takes the lowest free slot, which is the one just vacated; the assertion below makes
    // sure of it, since the test means nothing otherwise.
    rig.server->add_bot("newcomer", 2);
    ASSERT_EQ(s.find_slot(slot)->name, "newcomer");
    // Placed far from the flag, so the newcomer cannot pick it up by touching it and blur the
    // result.
    place(*s.find_slot(slot), {0, 500, 24});
    rig.tick(0.0f);
    EXPECT_FALSE(s.blue_flag.carried);
    EXPECT_TRUE(s.blue_flag.dropped_at);
    (void)blue;
}

// Each row builds its own server, writes the scores directly, moves the clock and lets a single
// tick decide whether the match is over and who won.
TEST(ServerMatch, MatchesEndAtTheirLimitsAndRestartFifteenSecondsLater) {
    // `frags` has one value per slot and so also sets the number of bots. `red` and `blue` are
    // captures, and `elapsed` is the age of the match. The winner is a slot in free-for-all and
    // team deathmatch, and a team constant in capture the flag.
    struct Case {
        GameType type;
        std::vector<std::int16_t> frags;
        std::uint32_t red, blue;
        std::chrono::seconds elapsed;
        std::optional<std::uint8_t> winner;  // none: still running
    };
    // A match ends at 20 frags, at 5 captures in capture the flag, or after 300 s. A shared best
    // score is a draw, as is an empty server when time runs out. The row with 19 frags at 299 s
    // stays just under both limits, and the one with 20 and 25 frags shows that capture the flag
    // ignores frags.
    const Case cases[] = {
        {GameType::FreeForAll, {3, 20, 5}, 0, 0, 10s, 1},
        {GameType::FreeForAll, {20, 19}, 0, 0, 10s, 0},
        {GameType::FreeForAll, {20, 20}, 0, 0, 10s, MatchEnded::kDraw},
        {GameType::FreeForAll, {19, 2}, 0, 0, 299s, std::nullopt},
        {GameType::FreeForAll, {4, 2}, 0, 0, 300s, 0},
        {GameType::FreeForAll, {}, 0, 0, 300s, MatchEnded::kDraw},
        {GameType::TeamDeathmatch, {1, 20}, 0, 0, 10s, 1},
        {GameType::CaptureTheFlag, {20, 25}, 0, 0, 10s, std::nullopt},
        {GameType::CaptureTheFlag, {0}, 3, 2, 300s, MatchEnded::kRedTeam},
        {GameType::CaptureTheFlag, {0}, 5, 4, 1s, MatchEnded::kRedTeam},
        {GameType::CaptureTheFlag, {0}, 1, 5, 1s, MatchEnded::kBlueTeam},
        {GameType::CaptureTheFlag, {0}, 2, 2, 300s, MatchEnded::kDraw},
    };
    for (const auto& c : cases) {
        ServerRig rig(8, c.type);
        for (std::size_t i = 0; i < c.frags.size(); ++i) {
            rig.server->add_bot("b", 2);
            rig.server->find_slot(static_cast<std::uint8_t>(i))->frags = c.frags[i];
        }
        rig.server->red_captures = c.red;
        rig.server->blue_captures = c.blue;
        rig.clock.advance(c.elapsed);
        LogCapture capture(LogLevel::Info);
        rig.tick(0.0f);
        const auto ends = match_ends(*rig.server);
        // A match still running has no end to check and no restart to wait for, so the row stops
        // here.
        if (!c.winner) {
            EXPECT_TRUE(ends.empty()) << to_string(c.type) << " " << c.elapsed.count();
            EXPECT_FALSE(rig.server->match_over);
            continue;
        }
        ASSERT_EQ(ends, std::vector<std::uint8_t>{*c.winner})
            << to_string(c.type) << " " << c.elapsed.count();
        EXPECT_TRUE(rig.server->match_over);
        EXPECT_EQ(rig.server->winner, *c.winner);
        EXPECT_TRUE(
            capture.contains(*c.winner == MatchEnded::kDraw
                                 ? std::string("net/server: match terminé (winner = slot DRAW)")
                                 : fmt::format("net/server: match terminé (winner = slot {})", *c.winner)));
        // Over: nothing more ends; 15 s later a new match.
        rig.clock.advance(14999ms);
        rig.tick(0.0f);
        EXPECT_EQ(match_ends(*rig.server).size(), 1u);
        EXPECT_TRUE(rig.server->match_over);
        rig.clock.advance(1ms);
        rig.tick(0.0f);
        EXPECT_FALSE(rig.server->match_over);
        EXPECT_TRUE(capture.contains("net/server: nouveau match"));
        // Both counts are unsigned and small, so a sum of 0 means that each was reset.
        EXPECT_EQ(rig.server->red_captures + rig.server->blue_captures, 0u);
    }
}

// One tick that has work for every step: its log lines come in the tick's order, and the
// snapshot step at its end already carries the match's end.
TEST(ServerTick, RunsItsStepsInOrder) {
    // Capture the flag gives the flag step something to do, and its 300 s limit ends the match
    // below without any score.
    ServerRig rig(8, GameType::CaptureTheFlag);
    // A shard on spawn point 1, where slot 2 with 3 deaths comes back.
    const game::World world = item_world({{{"classname", "item_armor_shard"}, {"origin", "200 0 24"}}});
    // The order of joining fixes the slots: talker 0, silent 1, dead 2, runner 3. The respawn
    // point is hashed from the slot, so another order could bring the dead player back away from
    // the shard.
    auto& talker = rig.join(address("10.0.0.2", 1), "\\name\\talker\\team\\blue");
    rig.join(address("10.0.0.3", 1), "\\name\\silent");
    rig.server->add_bot("dead", 2);
    rig.server->add_bot("runner", 2);
    ServerClient& dead = *rig.server->find_slot(2);
    ServerClient& runner = *rig.server->find_slot(3);
    dead.bot.reset();  // standing in for players: no thinking
    runner.bot.reset();
    runner.team = 1;
    runner.move_state.stand_at({512, 0, 40}, glm::vec3(0.0f));  // on the blue flag
    dead.health = 0;
    dead.deaths = 3;
    // The clock moves before died_at is set, so the death is 2 s old, past the 1.5 s delay, and
    // the respawn falls into the tested tick. The 301 s also take the match over its time limit.
    rig.clock.advance(301s);
    dead.died_at = rig.clock.now() - 2s;
    // The long jump leaves every client's last packet far in the past. All but `silent` get a
    // fresh time, so exactly one timeout line is expected.
    for (auto& [key, client] : rig.server->clients) {
        if (client.name != "silent") client.last_packet = rig.clock.now();
    }
    auto& entry = rig.server->clients.at(ClientKey{address("10.0.0.2", 1), false});
    // Away from items and flags, so the talker adds no pickup line of its own.
    entry.move_state.stand_at({0, -300, 24}, glm::vec3(0.0f));
    talker.send_oob("say hi");

    LogCapture capture(LogLevel::Debug);
    rig.tick(0.05f, &world);
    std::vector<std::string> seen;
    // The outer loop runs over the log, so `seen` keeps the order of the lines and not that of the
    // prefix list. Lines that match no prefix are left out.
    for (const auto& text : capture.texts("kr::net::server")) {
        for (const char* prefix :
             {"net/server: chat slot", "net/server: timeout slot", "net/server: 4 pickups",
              "net/server: respawn slot 2", "net/server: slot 2 ramasse", "ctf: drapeau bleu pickup",
              "net/server: match terminé"}) {
            if (text.starts_with(prefix)) seen.push_back(prefix);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"net/server: chat slot", "net/server: timeout slot",
                                              "net/server: 4 pickups", "net/server: respawn slot 2",
                                              "net/server: slot 2 ramasse", "ctf: drapeau bleu pickup",
                                              "net/server: match terminé"}))
        << fmt::format("{}", fmt::join(capture.texts(), "\n"));
    // The client's newest snapshot must already hold the end of the match, which happens only if
    // the events are sent after the match step of the same tick.
    ASSERT_TRUE(talker.latest);
    bool ended = false;
    for (const auto& event : talker.latest->events)
        ended = ended || std::holds_alternative<MatchEnded>(event);
    EXPECT_TRUE(ended);
}

// Eight server bots and two idle remote players for a minute on the arena with four spawn points
// and a few items: the bots hunt the players, who die and come back, and the server logs nothing
// but its own lines.
TEST(ServerTick, AMinuteOfEightBotsOnTheArena) {
    testsupport::BrushWorld w = testsupport::arena();
    // The arena brings one spawn point of its own, so three more make the four asserted below.
    for (const char* origin : {"-300 300 24", "300 300 24", "-300 -300 24"})
        w.entity({{"classname", "info_player_deathmatch"}, {"origin", origin}});
    w.entity({{"classname", "item_health"}, {"origin", "-200 200 24"}});
    w.entity({{"classname", "item_armor_combat"}, {"origin", "200 -200 24"}});
    const game::World world = game::World::from_bsp(w.build());
    ASSERT_EQ(world.spawn_points.size(), 4u);
    ServerRig rig(16);
    LogCapture capture(LogLevel::Info);
    for (int i = 1; i <= 8; ++i) rig.server->add_bot(fmt::format("bot{:02}", i), 2);
    auto& first = rig.join(address("10.0.0.2", 1), "\\name\\idle1", &world);
    auto& second = rig.join(address("10.0.0.3", 1), "\\name\\idle2", &world);
    ASSERT_TRUE(first.connected() && second.connected());
    // Everyone starts on a real spawn point, shared out by slot: slots 0, 4 and 8 get the first,
    // 1, 5 and 9 the second.
    for (auto& [key, client] : rig.server->clients) {
        const auto& spawn = world.spawn_points[client.slot % 4];
        client.move_state.stand_at(spawn.origin, spawn.angles);
    }
    int deaths = 0;
    std::size_t respawned = 0;
    // 3600 ticks of 1/60 s make the minute.
    for (int frame = 0; frame < 60 * 60; ++frame) {
        std::size_t dead_before = 0;
        for (const auto& [key, client] : rig.server->clients) dead_before += client.died_at.has_value();
        rig.tick(1.0f / 60.0f, &world);
        std::size_t dead_after = 0;
        for (const auto& [key, client] : rig.server->clients) dead_after += client.died_at.has_value();
        // Only a net fall in the number of dead is counted. A death and a respawn in the same tick
        // cancel out, so this is a lower bound, which is enough for the check that somebody came
        // back.
        if (dead_after < dead_before) respawned += dead_before - dead_after;
        // The idle players send an empty command each frame, so they stay connected without moving
        // or shooting.
        for (auto* idle : {&first, &second}) idle->send(idle->command({}, 16));
    }
    // Signed, because a suicide takes a frag away and single scores can be negative.
    std::int32_t frags = 0;
    for (const auto& [key, client] : rig.server->clients) {
        deaths += client.deaths;
        frags += client.frags;
    }
    EXPECT_GT(deaths, 0);
    EXPECT_GT(frags, 0);
    EXPECT_GT(respawned, 0u);
    // The capture starts at Info, so the Debug lines about deaths and respawns do not show up. A
    // match end is not among the accepted lines either, so the minute must also pass without one.
    for (const auto& line : capture.lines()) {
        const bool own = line.text.starts_with("net/server: bot '") ||
                         line.text.starts_with("net/server: slot ") ||
                         line.text == "net/server: 2 pickups (santé/armor) chargés depuis la map";
        EXPECT_TRUE(own) << line.target << ": " << line.text;
    }
}

}  // namespace
}  // namespace kr::engine
