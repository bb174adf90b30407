// The listen server's match rules over its client table: bot slots, damage between slots with
// team and spawn protection, deaths, frags and the kill event, and a new match.
#include <gtest/gtest.h>

#include <bit>

#include "engine/net/server_test_util.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using common::LogLevel;
using testing_server::address;
using testing_server::ServerRig;
using testsupport::LogCapture;

// The slot must be taken. ASSERT_NE works only in functions returning void, so an empty slot is
// merely reported here before the pointer is used.
ServerClient& at_slot(ServerRig& rig, std::uint8_t slot) {
    ServerClient* client = rig.server->find_slot(slot);
    EXPECT_NE(client, nullptr) << int(slot);
    return *client;
}

// Copies the kill events and leaves them queued, so the result grows over a test and later checks
// also count earlier kills.
std::vector<net::ServerEvent> kills(const ServerState& server) {
    std::vector<net::ServerEvent> out;
    for (const auto& event : server.pending_events) {
        if (std::holds_alternative<net::server_event::PlayerKilled>(event)) out.push_back(event);
    }
    return out;
}

TEST(ServerRules, ABotTakesTheLowestFreeSlotInItsOwnKeySpace) {
    ServerRig rig;
    // Four remote players fill slots 0 to 3; kicking slot 2 clears its bit, and the mask goes from
    // 0b1111 to 0b1011. The lowest clear bit is then 2, the slot the bot must get.
    for (std::uint16_t port = 1; port <= 4; ++port) rig.join(address("10.0.0.2", port));
    ASSERT_TRUE(rig.server->kick(2));
    ASSERT_EQ(rig.server->slot_mask, 0b1011u);
    LogCapture capture(LogLevel::Info);
    ASSERT_EQ(rig.server->add_bot("bot01", 2), 2);
    // The log counts skill from one in Roman numerals: skill 2 appears as III.
    EXPECT_EQ(capture.texts("kr::net::server"),
              std::vector<std::string>{"net/server: bot 'bot01' (slot 2, skill III) ajouté"});
    const ServerClient& bot = at_slot(rig, 2);
    EXPECT_EQ(bot.address, address("127.0.0.1", 5002));
    // The flag in the key separates bots from remote clients, so the same address without it finds
    // nothing and the two can never collide in the table.
    EXPECT_TRUE(rig.server->clients.contains(ClientKey{bot.address, true}));
    EXPECT_FALSE(rig.server->clients.contains(ClientKey{bot.address, false}));
    ASSERT_TRUE(bot.bot);
    EXPECT_EQ(bot.bot->name, "bot01");
    EXPECT_EQ(bot.bot->skill, 2);
    EXPECT_EQ(bot.bot->turn_rate, 540.0f);
    EXPECT_EQ(bot.bot->preferred_distance, 400.0f);
    EXPECT_EQ(bot.health, 100);
    EXPECT_EQ(bot.ammo[2], 100);
    EXPECT_EQ(bot.team, 0);
    EXPECT_FALSE(bot.spectator);
    EXPECT_EQ(bot.move_state.origin, glm::vec3(0.0f));
    EXPECT_FALSE(bot.protected_until);

    // Every slot below max_clients taken: none, and the mask stays.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(rig.server->add_bot("more", 4));
    EXPECT_EQ(rig.server->slot_mask, 0xFFu);
    EXPECT_EQ(rig.server->add_bot("late", 0), std::nullopt);
    EXPECT_EQ(rig.server->slot_mask, 0xFFu);
    EXPECT_EQ(rig.server->clients.size(), 8u);
}

// Slot 0 always attacks. The hit is refused only when all conditions meet: team deathmatch,
// friendly fire off, the same team other than 0, and two different players. Each of the other rows
// breaks one of them.
TEST(ServerRules, TeamProtectionOnlyInTeamDeathmatchWithoutFriendlyFire) {
    struct Case {
        GameType type;
        bool friendly_fire;
        std::uint8_t attacker_team;
        std::uint8_t victim_team;
        bool self;
        // Each hit is worth 10, so 90 means that it went through and 100 that it was refused.
        std::int16_t health_after;
    };
    const Case cases[] = {
        {GameType::TeamDeathmatch, false, 1, 1, false, 100},  // teammates
        {GameType::TeamDeathmatch, false, 1, 2, false, 90},
        {GameType::TeamDeathmatch, false, 0, 0, false, 90},  // team 0 is nobody's team
        {GameType::TeamDeathmatch, false, 2, 2, true, 90},   // oneself
        {GameType::TeamDeathmatch, true, 1, 1, false, 90},
        {GameType::CaptureTheFlag, false, 1, 1, false, 90},
        {GameType::FreeForAll, false, 1, 1, false, 90},
    };
    for (const auto& c : cases) {
        ServerRig rig(8, c.type, c.friendly_fire);
        rig.server->add_bot("a", 2);
        rig.server->add_bot("v", 2);
        at_slot(rig, 0).team = c.attacker_team;
        at_slot(rig, 1).team = c.victim_team;
        const std::uint8_t victim = c.self ? 0 : 1;
        // The arguments are victim, attacker, damage and weapon, in that order; swapping the first
        // two would still compile.
        rig.server->apply_damage(victim, 0, 10, 2);
        EXPECT_EQ(at_slot(rig, victim).health, c.health_after)
            << to_string(c.type) << " ff=" << c.friendly_fire << " " << int(c.attacker_team) << "/"
            << int(c.victim_team) << " self=" << c.self;
    }
}

TEST(ServerRules, DamageDeathsFragsAndTheKillEvent) {
    ServerRig rig;
    rig.server->add_bot("a", 2);
    rig.server->add_bot("v", 2);
    rig.server->add_bot("s", 2);
    ServerClient& attacker = at_slot(rig, 0);
    ServerClient& victim = at_slot(rig, 1);
    at_slot(rig, 2).spectator = true;

    // Ignored: no damage, a spectator, a missing slot.
    rig.server->apply_damage(1, 0, 0, 2);
    rig.server->apply_damage(2, 0, 50, 2);
    rig.server->apply_damage(9, 0, 50, 2);
    rig.server->apply_damage(1, 9, 10, 2);  // a missing attacker still hurts
    EXPECT_EQ(victim.health, 90);
    EXPECT_EQ(at_slot(rig, 2).health, 100);

    // 40 on 30 kills once.
    victim.health = 30;
    LogCapture capture(LogLevel::Debug);
    rig.server->apply_damage(1, 0, 40, 5);
    // Health is not cut off at zero: 30 - 40 leaves -10.
    EXPECT_EQ(victim.health, -10);
    EXPECT_EQ(victim.deaths, 1);
    EXPECT_EQ(victim.died_at, rig.clock.now());
    EXPECT_EQ(attacker.frags, 1);
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "net/server: slot 1 tué par 0 (dmg=40)"));
    // A hit on a player already dead changes nothing: health, deaths and frags stay, and no second
    // kill event is queued.
    rig.server->apply_damage(1, 0, 40, 5);
    EXPECT_EQ(victim.health, -10);
    EXPECT_EQ(victim.deaths, 1);
    EXPECT_EQ(attacker.frags, 1);
    EXPECT_EQ(kills(*rig.server), (std::vector<net::ServerEvent>{net::server_event::PlayerKilled{1, 0, 5}}));

    // Suicide: one frag less, one death more.
    rig.server->apply_damage(0, 0, 500, 5);
    EXPECT_EQ(attacker.frags, 0);
    EXPECT_EQ(attacker.deaths, 1);
    EXPECT_EQ(attacker.health, -400);
    // The first kill is still queued, so the suicide makes two.
    EXPECT_EQ(kills(*rig.server).size(), 2u);

    // Saturating: health at the bottom of i16, counters at their ends.
    ServerClient& third = at_slot(rig, 2);
    // A spectator takes no damage, so the flag has to go before the limits can be tested.
    third.spectator = false;
    third.deaths = 32767;
    third.frags = -32768;
    // Hitting oneself moves all three values in one call: health down, deaths up, frags down.
    // Wrapping in 16 bits would turn 32767 deaths into -32768 and -32768 frags into 32767, so each
    // must stop at its end instead.
    rig.server->apply_damage(2, 2, 2'000'000'000, 1);
    EXPECT_EQ(third.health, -32768);
    EXPECT_EQ(third.deaths, 32767);
    EXPECT_EQ(third.frags, -32768);
}

TEST(ServerRules, ANewMatchRestoresEveryoneAndProtectsThemHalfASecond) {
    ServerRig rig;
    rig.join(address("10.0.0.2", 1));
    rig.server->add_bot("b", 2);
    ServerClient& bot = at_slot(rig, 1);
    // Every field a new match should reset is given a value different from its starting one, so
    // that a forgotten reset shows up. Team and position are changed too, to prove that they are
    // kept.
    bot.health = -5;
    bot.armor = 50;
    bot.frags = 7;
    bot.deaths = 3;
    bot.died_at = rig.clock.now();
    bot.powerups = 0b1001;
    bot.powerup_until[0] = rig.clock.now() + 10s;
    bot.regen_acc = 0.5f;
    bot.ammo[5] = 10;
    bot.ammo[2] = 3;
    bot.team = 2;
    bot.move_state.origin = {5, 6, 7};
    // A mega health already taken, with 20 s to go: the new match must bring it back at once and
    // clear the time.
    rig.server->pickups.push_back({rig.clock.now() + 20s, {}, 4, false, game::ItemKind::HealthMega});
    rig.server->red_flag.carried = true;
    rig.server->red_flag.position = {1, 2, 3};
    rig.server->blue_flag.dropped_at = rig.clock.now();
    rig.server->red_captures = 3;
    rig.server->blue_captures = 2;
    rig.server->match_over = true;
    rig.server->next_match_at = rig.clock.now() + 15s;
    // Moves the clock away from the start of the rig, so that match_started_at can only match if
    // new_match really sets it.
    rig.clock.advance(60s);
    // Joining and the setup may have queued events; the check below wants the NewMatch event
    // alone.
    rig.server->pending_events.clear();

    LogCapture capture(LogLevel::Info);
    rig.server->new_match();
    EXPECT_TRUE(capture.contains(LogLevel::Info, "net/server: nouveau match"));
    EXPECT_EQ(rig.server->match_started_at, rig.clock.now());
    EXPECT_FALSE(rig.server->match_over);
    EXPECT_FALSE(rig.server->next_match_at);
    EXPECT_EQ(bot.health, 100);
    EXPECT_EQ(bot.armor, 0);
    EXPECT_EQ(bot.frags, 0);
    EXPECT_EQ(bot.deaths, 0);
    EXPECT_FALSE(bot.died_at);
    EXPECT_EQ(bot.powerups, 0);
    EXPECT_FALSE(bot.powerup_until[0]);
    EXPECT_EQ(bot.regen_acc, 0.0f);
    EXPECT_EQ(bot.ammo, (std::array<std::int16_t, 10>{0, 0, 100}));
    EXPECT_EQ(bot.team, 2);                                // teams stay
    EXPECT_EQ(bot.move_state.origin, glm::vec3(5, 6, 7));  // and positions
    EXPECT_TRUE(rig.server->pickups[0].available);
    EXPECT_FALSE(rig.server->pickups[0].respawn_at);
    EXPECT_FALSE(rig.server->red_flag.carried);
    EXPECT_EQ(rig.server->red_flag.position, glm::vec3(-512, 0, 64));
    EXPECT_FALSE(rig.server->blue_flag.dropped_at);
    EXPECT_EQ(rig.server->blue_flag.position, glm::vec3(512, 0, 64));
    EXPECT_EQ(rig.server->red_captures + rig.server->blue_captures, 0u);
    EXPECT_EQ(rig.server->pending_events, std::deque<net::ServerEvent>{net::server_event::NewMatch{}});
    // Both clients keep their slots: a new match disconnects nobody.
    EXPECT_EQ(std::popcount(rig.server->slot_mask), 2);

    // Protected for 0.5 s.
    rig.clock.advance(499ms);
    rig.server->apply_damage(1, 0, 10, 2);
    EXPECT_EQ(bot.health, 100);
    // The end of the protection is not part of it: at 499 ms the hit is ignored, at exactly 500 ms
    // it takes 10.
    rig.clock.advance(1ms);
    rig.server->apply_damage(1, 0, 10, 2);
    EXPECT_EQ(bot.health, 90);
}

}  // namespace
}  // namespace kr::engine
