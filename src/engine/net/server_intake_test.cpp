// The listen server's intake over an in-memory link and a manual clock: admission, the user
// info, chat, getinfo, the handshake's share, timeouts, and what forged or greedy senders get.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include <glm/geometric.hpp>

#include "engine/net/server_test_util.hpp"
#include "net/client_packet.hpp"
#include "net/oob.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"
#include "support/net_fixtures.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using common::LogLevel;
using testing_server::address;
using testing_server::kServerAddress;
using testing_server::ServerRig;
using testsupport::LogCapture;

// Copies byte for byte, so the 0xFF prefix of an out-of-band reply survives and can be compared
// with a string literal.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// std::get throws when the event holds another alternative, so a wrong event type fails the test
// at this point instead of comparing unrelated bytes.
std::string chat_text(const net::ServerEvent& event) {
    const auto& chat = std::get<net::server_event::Chat>(event);
    return net::fixed_name_to_string(chat.text);
}

// What a raw port got back from the server: its out-of-band datagrams as text.
std::vector<std::string> replies(testsupport::FakePort& port) {
    // Draining empties the port, so each call returns only what arrived since the previous one.
    // The tests lean on this to tie a reply to the request just sent.
    std::vector<std::string> out;
    for (auto& datagram : port.drain()) out.push_back(text_of(datagram.bytes));
    return out;
}

// Follows the slot mask through a whole cycle: 0b11 with two clients, 0b10 once slot 0 is kicked,
// and then the next join gets slot 0 back rather than slot 2.
TEST(ServerIntake, ConnectsTakeTheLowestFreeSlotsAndAFreedSlotIsReused) {
    ServerRig rig;
    LogCapture capture(LogLevel::Info);
    const auto a = address("10.0.0.2", 1000);
    const auto b = address("10.0.0.3", 1000);
    auto& first = rig.clients.emplace_back(rig.link.add(a), kServerAddress);
    auto& second = rig.clients.emplace_back(rig.link.add(b), kServerAddress);
    first.connect();
    second.connect();
    // The handshake is two round trips, so it takes two server frames: one to answer the challenge
    // request, one to take the connect.
    rig.tick(0.0f);
    rig.tick(0.0f);  // both connects arrive in this frame
    ASSERT_TRUE(first.connected() && second.connected());
    EXPECT_EQ(rig.entry(a)->slot, 0);
    EXPECT_EQ(rig.entry(b)->slot, 1);
    EXPECT_EQ(rig.server->slot_mask, 0b11u);
    EXPECT_TRUE(capture.contains(LogLevel::Info, "net/server: slot 0 alloué à 10.0.0.2:1000 (Player)"));

    ASSERT_TRUE(rig.server->kick(0));
    EXPECT_EQ(rig.server->slot_mask, 0b10u);
    // A kick has to reach the handshake's own record as well as the entry and the slot bit; the
    // three are checked separately.
    EXPECT_FALSE(rig.server->handshake.is_connected(a));
    const auto c = address("10.0.0.4", 1000);
    ASSERT_TRUE(rig.join(c).connected());
    EXPECT_EQ(rig.entry(c)->slot, 0);
}

// Uses a raw port rather than a rig client, so that the test sees the exact replies and can send
// the very same connect twice.
TEST(ServerIntake, AFullServerRefusesForgetsTheChallengeAndSendsNothing) {
    ServerRig rig(2);
    rig.join(address("10.0.0.2", 1));
    rig.join(address("10.0.0.3", 1));
    LogCapture capture(LogLevel::Warn);
    const auto late = address("10.0.0.4", 1);
    auto& port = rig.link.add(late);
    port.send(kServerAddress, testsupport::oob_datagram("getchallenge"));
    rig.tick(0.0f);
    const auto challenge = replies(port);
    ASSERT_EQ(challenge.size(), 1u);
    // The literal is split because a hex escape takes as many hex digits as follow it: the "c" of
    // "challengeResponse" would otherwise be read as part of the last \xFF.
    ASSERT_TRUE(
        challenge[0].starts_with("\xFF\xFF\xFF\xFF"
                                 "challengeResponse "));
    // Skips the 4 prefix bytes and the 18 characters of "challengeResponse " (17 letters and a
    // space), which leaves the number to echo in the connect.
    const std::string number = challenge[0].substr(4 + 18);
    const auto connect = testsupport::oob_datagram("connect " + number + " \"\\name\\late\"");
    port.send(kServerAddress, connect);
    rig.tick(0.0f);
    EXPECT_TRUE(replies(port).empty());
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "net/server: serveur plein, refus de 10.0.0.4:1"));
    EXPECT_EQ(rig.server->clients.size(), 2u);
    EXPECT_EQ(rig.server->slot_mask, 0b11u);
    // The same datagram gets a different answer this time. The refusal dropped the challenge, so
    // the handshake turns the connect away before the question of a free slot comes up again.
    port.send(kServerAddress, connect);
    rig.tick(0.0f);
    EXPECT_EQ(replies(port), std::vector<std::string>{"\xFF\xFF\xFF\xFF"
                                                      "print No challenge for this address."});
}

// Each row pairs a connect payload, a number followed by the quoted info string, with the fields
// read from it. Teams come out as 0 for none, 1 for red and 2 for blue.
TEST(ServerIntake, UserInfoGivesNameSpectatorAndTeam) {
    struct Case {
        std::string payload;
        std::string name;
        bool spectator;
        std::uint8_t team;
    };
    const std::string e_acute = "\xC3\xA9";
    std::string accents;
    // Forty characters of two bytes make 80 bytes. The 32-byte limit keeps exactly 16 of them.
    for (int i = 0; i < 40; ++i) accents += e_acute;
    // The flag and team values come in several spellings: "1" and "yes" set spectator, while "0",
    // "false" and an empty value do not; a team matches by word, initial or digit in either case,
    // and "green" counts as none. In the row of 31 letters plus a two-byte accent, the total is 33
    // bytes and a cut at 32 would split the accent, so 31 bytes remain.
    const Case cases[] = {
        {"1 \"\\name\\  Ann Lee  \\team\\BLUE\\spectator\\false\"", "Ann Lee", false, 2},
        {"1 \"\\name\\a\\spectator\\1\"", "a", true, 0},
        {"1 \"\\name\\a\\spectator\\yes\\team\\r\"", "a", true, 1},
        {"1 \"\\name\\a\\spectator\\0\\team\\Red\"", "a", false, 1},
        {"1 \"\\name\\a\\spectator\\\\team\\2\"", "a", false, 2},
        {"1 \"\\name\\a\\team\\green\"", "a", false, 0},
        {"1 \"\"", "Player3", false, 0},
        {"1 \"\\name\\   \"", "Player3", false, 0},
        {"1   \"\"\\name\\q\"\"  ", "q", false, 0},
        // Names reach logs and scoreboards: controls become "?", at most 32 bytes of whole characters.
        {"1 \"\\name\\\x1b[31mred\x7f\"", "?[31mred?", false, 0},
        {"1 \"\\name\\" + accents + "\"", accents.substr(0, 32), false, 0},
        {"1 \"\\name\\" + std::string(31, 'a') + e_acute + "\"", std::string(31, 'a'), false, 0},
        {"1 \"\\name\\\xff\"", "Player3", false, 0},  // not UTF-8: no key at all
    };
    for (const auto& c : cases) {
        // The 3 passed here is what shows up in the fallback name "Player3", used when the name is
        // missing, blank or unreadable.
        const UserInfo info = read_userinfo(testsupport::text_bytes(c.payload), 3);
        EXPECT_EQ(info.name, c.name) << c.payload;
        EXPECT_EQ(info.spectator, c.spectator) << c.payload;
        EXPECT_EQ(info.team, c.team) << c.payload;
    }
}

// Covers the three sources of a starting position in turn: the spawn points, the player start, and
// the origin when no world is passed.
TEST(ServerIntake, AdmissionLogsTheUserInfoAndPlacesTheEntryAtItsSpawnPoint) {
    ServerRig rig;
    game::World world = game::World::from_bsp(testsupport::arena().build());
    // Replaces whatever the map supplied with two known points, so that a third client has to wrap
    // round: slots 0, 1 and 2 land on points 0, 1 and 0.
    world.spawn_points = {{{10, 20, 30}, {0, 90, 0}}, {{-10, -20, 30}, {0, 180, 0}}};
    LogCapture capture(LogLevel::Info);
    rig.join(address("10.0.0.2", 7), "\\name\\Ann\\spectator\\1\\team\\b", &world);
    rig.join(address("10.0.0.3", 7), "\\name\\Bob", &world);
    rig.join(address("10.0.0.4", 7), "\\name\\Cy", &world);
    EXPECT_TRUE(
        capture.contains(LogLevel::Info, "net/server: slot 0 alloué à 10.0.0.2:7 (Ann, spectator, blue)"));
    const ServerClient* ann = rig.entry(address("10.0.0.2", 7));
    EXPECT_TRUE(ann->spectator);
    EXPECT_EQ(ann->team, 2);
    EXPECT_EQ(ann->move_state.origin, glm::vec3(10, 20, 30));
    EXPECT_EQ(ann->move_state.angles, glm::vec3(0, 90, 0));
    EXPECT_EQ(rig.entry(address("10.0.0.3", 7))->move_state.origin, glm::vec3(-10, -20, 30));
    EXPECT_EQ(rig.entry(address("10.0.0.4", 7))->move_state.origin, glm::vec3(10, 20, 30));  // slot 2 mod 2

    // No spawn points: the player start; no world: the origin.
    ServerRig start_rig;
    // The list has to be emptied first, because the player start is used only when there are no
    // spawn points.
    world.spawn_points.clear();
    world.player_start = game::SpawnPoint{{1, 2, 3}, {0, 45, 0}};
    start_rig.join(address("10.0.0.2", 7), "\\name\\x", &world);
    EXPECT_EQ(start_rig.entry(address("10.0.0.2", 7))->move_state.origin, glm::vec3(1, 2, 3));
    // This join passes no world at all, so the entry shows the bare starting values.
    start_rig.join(address("10.0.0.3", 7));
    const ServerClient* bare = start_rig.entry(address("10.0.0.3", 7));
    EXPECT_EQ(bare->move_state.origin, glm::vec3(0.0f));
    EXPECT_EQ(bare->health, 100);
    // The ammunition is given for the same index as the selected weapon, 2.
    EXPECT_EQ(bare->ammo[2], 100);
    EXPECT_EQ(bare->weapon, 2);
    EXPECT_EQ(bare->deltas_since_full, 0xFFFFFFFFu);
    EXPECT_EQ(bare->cmd_budget_ms, 1100.0f);
    EXPECT_TRUE(bare->move_state.on_ground);
}

// Two separate rules are tested: how the text of one line is cleaned and cut to 96 bytes, and how
// many lines one client may queue over time.
TEST(ServerIntake, SayIsTrimmedCutAndLimitedPerClient) {
    ServerRig rig;
    auto& client = rig.join(address("10.0.0.2", 1));
    const std::string long_text(200, 'x');
    // 95 letters plus a two-byte accent make 97 bytes. A plain cut at 96 would leave the first
    // half of the accent, so the whole character goes and 95 bytes are left.
    const std::string accent_cut = std::string(95, 'a') + "\xC3\xA9";
    struct Case {
        std::string payload;
        std::optional<std::string> queued;
    };
    // Surrounding blanks and quotes are both stripped, which is why a quoted space counts as
    // empty. An empty optional means that nothing may be queued for the line.
    const Case cases[] = {
        {"   \"two words\"  ", "two words"}, {"  \" \"  \"", std::nullopt},      {"", std::nullopt},
        {long_text, std::string(96, 'x')},   {accent_cut, std::string(95, 'a')},  // never half a character
        {"\xff\xfe", std::nullopt},                                               // not UTF-8: empty
    };
    for (const auto& c : cases) {
        LogCapture capture(LogLevel::Debug);
        // Emptied for each case, so that the size check below counts this line alone.
        rig.server->pending_events.clear();
        client.send_oob("say " + c.payload);
        rig.clock.advance(2s);  // a token for each line
        rig.tick(0.0f);
        if (!c.queued) {
            EXPECT_TRUE(rig.server->pending_events.empty()) << c.payload;
            continue;
        }
        ASSERT_EQ(rig.server->pending_events.size(), 1u) << c.payload;
        EXPECT_EQ(chat_text(rig.server->pending_events[0]), *c.queued);
        EXPECT_EQ(std::get<net::server_event::Chat>(rig.server->pending_events[0]).sender, 0);
        // The log keeps the full 200 characters, while the queued event is cut to 96.
        if (c.payload == long_text) {
            EXPECT_TRUE(capture.contains(LogLevel::Debug, "net/server: chat slot 0 : " + long_text));
        }
    }

    // A burst of 4, then one line a second.
    rig.server->pending_events.clear();
    // Ten idle seconds do not save up ten lines: the allowance stops at 4, so 4 of the 10 lines
    // sent in one frame get through.
    rig.clock.advance(10s);
    for (int i = 0; i < 10; ++i) client.send_oob("say line " + std::to_string(i));
    rig.tick(0.0f);
    EXPECT_EQ(rig.server->pending_events.size(), 4u);
    // One second brings back one token: "late" is queued and "later" is dropped. The earlier
    // events are still in the queue after the tick, hence 4 + 1 = 5.
    rig.clock.advance(1s);
    client.send_oob("say late");
    client.send_oob("say later");
    rig.tick(0.0f);
    EXPECT_EQ(rig.server->pending_events.size(), 5u);

    // Without an entry: dropped with a debug line.
    LogCapture capture(LogLevel::Debug);
    // This address has a port on the link but was not admitted, so its line must leave the queue
    // at 5.
    auto& stranger = rig.link.add(address("10.0.0.9", 1));
    stranger.send(kServerAddress, testsupport::oob_datagram("say hello"));
    rig.tick(0.0f);
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "net/server: say sans slot pour 10.0.0.9:1 (drop)"));
    EXPECT_EQ(rig.server->pending_events.size(), 5u);
}

// The asker does not join and needs no challenge. Its few requests stay within the burst of 8 that
// the reply limiter allows one address.
TEST(ServerIntake, GetinfoAnswersAnyoneWithTheInfoKeys) {
    ServerRig rig;
    rig.join(address("10.0.0.2", 1));
    // Bots are counted like real players: one client and two bots give the "clients\\3" expected
    // in the reply.
    rig.server->add_bot("b1", 2);
    rig.server->add_bot("b2", 2);
    auto& asker = rig.link.add(address("10.0.0.9", 5));
    const std::string keys = "\\hostname\\KRFORGE\\maxclients\\8\\clients\\3\\gametype\\ffa\\protocol\\1";
    struct Case {
        std::string request;
        std::string reply;
    };
    // The word after the command is echoed, trimmed and cut to 64 bytes, so 100 letters come back
    // as 64. Without a word, the space before the newline stays.
    const Case cases[] = {
        {"getinfo xyz", "infoResponse xyz\n" + keys},
        {"getinfo", "infoResponse \n" + keys},
        {"getinfo   padded  ", "infoResponse padded\n" + keys},
        {"getinfo " + std::string(100, 'q'), "infoResponse " + std::string(64, 'q') + "\n" + keys},
    };
    for (const auto& c : cases) {
        asker.send(kServerAddress, testsupport::oob_datagram(c.request));
        rig.tick(0.0f);
        EXPECT_EQ(replies(asker), std::vector<std::string>{"\xFF\xFF\xFF\xFF" + c.reply}) << c.request;
    }
    EXPECT_EQ(rig.server->clients.size(), 3u);  // asking admits nobody

    // A second server with other settings shows that the slot count, the game type and the number
    // of clients are read from the server's state: 4, ctf and 0.
    ServerRig ctf(4, GameType::CaptureTheFlag);
    auto& other = ctf.link.add(address("10.0.0.9", 5));
    other.send(kServerAddress, testsupport::oob_datagram("getinfo"));
    ctf.tick(0.0f);
    EXPECT_EQ(replies(other),
              std::vector<std::string>{"\xFF\xFF\xFF\xFF"
                                       "infoResponse \n\\hostname\\KRFORGE\\maxclients\\4\\clients\\0"
                                       "\\gametype\\ctf\\protocol\\1"});

    // Through the reply limiter: a burst of 8 for one address, then nothing until it refills.
    auto& greedy = ctf.link.add(address("10.0.0.8", 5));
    for (int i = 0; i < 20; ++i) greedy.send(kServerAddress, testsupport::oob_datagram("getinfo"));
    ctf.tick(0.0f);
    EXPECT_EQ(replies(greedy).size(), 8u);
}

// Four 0xFF bytes are enough to mark a datagram as out-of-band, even with no command behind them.
// Both datagrams are logged but draw no reply.
TEST(ServerIntake, FourFfBytesGoToTheHandshakeAndGetNothing) {
    ServerRig rig;
    auto& port = rig.link.add(address("10.0.0.9", 5));
    LogCapture capture(LogLevel::Warn);
    port.send(kServerAddress, {0xFF, 0xFF, 0xFF, 0xFF});
    // 0xC3 opens a two-byte UTF-8 character and nothing follows it, so the command cannot be
    // decoded.
    port.send(kServerAddress, {0xFF, 0xFF, 0xFF, 0xFF, 0xC3});  // command not UTF-8
    rig.tick(0.0f);
    EXPECT_TRUE(replies(port).empty());
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "OOB inconnu `` reçu de 10.0.0.9:5"));
    EXPECT_TRUE(capture.contains(
        LogLevel::Warn, "net/server: handshake malformé de 10.0.0.9:5 : network: OOB: commande non-ASCII"));
    // Datagrams are counted on arrival, whether or not they turn out to be usable.
    EXPECT_EQ(rig.server->datagrams_received, 2u);
    EXPECT_EQ(rig.server->datagrams_sent, 0u);
}

// Each bad datagram stops at a different stage: the lookup of the entry, the channel header, the
// message tag, then the body of the packet. The log line tells which stage refused it.
TEST(ServerIntake, ChannelDatagramsNeedAnEntryAndAWellFormedPacket) {
    ServerRig rig;
    const auto a = address("10.0.0.2", 1);
    rig.join(a);
    auto& raw = rig.link.add(address("10.0.0.9", 5));
    LogCapture capture(LogLevel::Debug);
    // Four header bytes and then a tag. It comes from an address without an entry, so it is
    // dropped before its content matters.
    raw.send(kServerAddress, {1, 0, 0, 0, 1});
    // From the admitted address: a channel error, an unknown tag, a malformed packet.
    rig.link.a().send_from(a, kServerAddress, {1, 2});
    // The fifth byte is the tag, the first byte of the message; 9 is not one the server knows.
    rig.link.a().send_from(a, kServerAddress, {50, 0, 0, 0, 9});
    // Tag 1 is a client packet, but the single byte behind it is too short for the packet's
    // header.
    rig.link.a().send_from(a, kServerAddress, {51, 0, 0, 0, 1, 0});
    // The header alone, without even a tag. No log line is expected for it; the tick only has to
    // get through it.
    rig.link.a().send_from(a, kServerAddress, {52, 0, 0, 0});  // an empty message
    rig.tick(0.0f);
    EXPECT_TRUE(
        capture.contains(LogLevel::Debug, "net/server: paquet connected sans slot de 10.0.0.9:5 (drop)"));
    EXPECT_TRUE(capture.contains(LogLevel::Warn,
                                 "net/server: NetChannel de 10.0.0.2:1 : network: paquet trop court"));
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "net/server: tag 9 inconnu de 10.0.0.2:1 (drop)"));
    EXPECT_TRUE(
        capture.contains(LogLevel::Warn,
                         "net/server: ClientPacket malformé de 10.0.0.2:1 : network: ClientPacket: header "
                         "tronqué"));
}

// Time runs as follows: both clients join at 0 s, the first sends a valid packet at 10 s, the
// second is still there at 30 s and gone at 40 s, and the first goes at 40.1 s. A client is
// dropped only once its silence exceeds 30 s, not when it equals it.
TEST(ServerIntake, SilentClientsTimeOutAfterThirtySecondsButBotsNever) {
    ServerRig rig;
    const auto a = address("10.0.0.2", 1);
    const auto b = address("10.0.0.3", 1);
    auto& client = rig.join(a);
    rig.join(b);
    rig.server->add_bot("bot01", 2);
    LogCapture capture(LogLevel::Info);

    // What does not decode as a client packet keeps nothing alive; a valid packet does.
    rig.clock.advance(10s);
    rig.link.a().send_from(a, kServerAddress, {1, 2});
    // The header and tag are well formed but the body is cut short, so this gets further than the
    // two-byte datagram above and still must not count as a sign of life.
    rig.link.a().send_from(b, kServerAddress, {1, 0, 0, 0, 1, 0});
    rig.tick(0.0f);
    client.send(client.command());
    rig.tick(0.0f);
    // Taken after the tick that received the valid packet, as the starting point of the first
    // client's 30 seconds.
    const auto refreshed = rig.clock.now();
    rig.clock.advance(20s);
    // Sent 20 s after the valid packet. Had it counted, the first client would still be there at
    // 40.1 s.
    rig.link.a().send_from(a, kServerAddress, {1, 2});
    rig.tick(0.0f);
    EXPECT_NE(rig.entry(b), nullptr);  // 30.0 s since its admission
    rig.clock.advance(10s);            // 30.0 s since the valid packet
    rig.tick(0.0f);
    ASSERT_NE(rig.entry(a), nullptr);
    // The malformed packet at 10 s did not count.
    EXPECT_EQ(rig.entry(b), nullptr);
    EXPECT_TRUE(
        capture.contains(LogLevel::Info, "net/server: timeout slot 1 (10.0.0.3:1) après 40.0s sans paquet"));
    EXPECT_EQ(rig.clock.now() - refreshed, 30s);
    rig.clock.advance(100ms);
    rig.tick(0.0f);
    EXPECT_EQ(rig.entry(a), nullptr);
    EXPECT_TRUE(
        capture.contains(LogLevel::Info, "net/server: timeout slot 0 (10.0.0.2:1) après 30.1s sans paquet"));
    EXPECT_FALSE(rig.server->handshake.is_connected(a));
    // Only bit 2 is left, the slot of the bot, which joined after the two clients.
    EXPECT_EQ(rig.server->slot_mask, 0b100u);

    rig.clock.advance(600s);
    rig.tick(0.0f);
    EXPECT_EQ(rig.server->clients.size(), 1u);  // the bot
}

// A bot has an entry with an address like any other, but the network must not be able to drive it
// through that address.
TEST(ServerIntake, DatagramsFromABotsMadeUpAddressNeverReachIt) {
    ServerRig rig;
    const game::World world = game::World::from_bsp(testsupport::arena().build());
    for (const char* name : {"bot01", "bot02", "bot03"}) rig.server->add_bot(name, 2);
    const auto bot_address = address("127.0.0.1", 5002);
    const ServerClient* bot = nullptr;
    // The bot is found by its slot and not through rig.entry, which looks an address up and,
    // further down, returns the real client that shares it.
    for (const auto& [key, entry] : rig.server->clients) {
        if (entry.slot == 2) bot = &entry;
    }
    ASSERT_NE(bot, nullptr);
    EXPECT_EQ(bot->address, bot_address);

    // A channel datagram as a client of that address would send it.
    net::NetChannel channel;
    net::ClientPacket packet;
    net::UserCmd cmd;
    // Eight forward commands of 50 ms each, 400 ms of movement in all. If they reached the bot,
    // both its position and its last sequence number would show it.
    cmd.seq = 5;
    cmd.forward = 127;
    cmd.msec = 50;
    packet.commands.assign(8, cmd);
    // The assign above made eight copies with the same number; this gives them 5 to 12, all above
    // the 1 that the bot's own command carries.
    for (std::uint32_t i = 0; i < 8; ++i) packet.commands[i].seq = 5 + i;
    LogCapture capture(LogLevel::Debug);
    const auto datagrams = channel.encode(packet.encode().value()).value();
    for (const auto& datagram : datagrams) rig.link.a().send_from(bot_address, kServerAddress, datagram);
    rig.tick(0.016f, &world);
    // Only the bot's own command of this tick moved it: seq 1, a step of 16 ms.
    EXPECT_LT(glm::length(bot->move_state.origin), 16.0f);
    EXPECT_EQ(bot->last_cmd_seq, 1u);
    EXPECT_TRUE(
        capture.contains(LogLevel::Debug, "net/server: paquet connected sans slot de 127.0.0.1:5002 (drop)"));

    // A real client of that address gets a slot of its own beside the bot.
    auto& client = rig.join(bot_address, "\\name\\real", &world);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(rig.entry(bot_address)->slot, 3);
    EXPECT_EQ(rig.server->clients.size(), 4u);
    // Four bits for four entries means that no two of them share a slot.
    EXPECT_EQ(std::popcount(rig.server->slot_mask), 4);
}

// The server has 16 slots, so the limit per address is what stops the fifth join, although the log
// uses the same "full" message.
TEST(ServerIntake, OneIpHoldsAtMostFourEntriesLoopbackExcepted) {
    // Unlimited replies: the per-IP reply budget would stop the handshakes first.
    ServerRig rig(16, GameType::FreeForAll, true,
                  ServerOptions{.reply_limits = net::ReplyLimits::unlimited()});
    LogCapture capture(LogLevel::Warn);
    for (std::uint16_t port = 1; port <= 5; ++port) rig.join(address("10.0.0.5", port));
    EXPECT_EQ(rig.server->clients.size(), 4u);
    EXPECT_EQ(rig.entry(address("10.0.0.5", 5)), nullptr);
    // The last client in the list is the one from port 5, which was refused.
    EXPECT_FALSE(rig.clients.back().connected());
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "net/server: serveur plein, refus de 10.0.0.5:5"));
    // The same five ports on the loopback address are all admitted: 4 + 5 = 9 entries.
    for (std::uint16_t port = 1; port <= 5; ++port) rig.join(address("127.0.0.1", port));
    EXPECT_EQ(rig.server->clients.size(), 9u);
}

// One client sends 1000 lines a tick, 20000 in all, while another must still get one usable
// snapshot for each tick.
TEST(ServerIntake, AChatFloodLeavesTheOtherClientsSnapshotsIntact) {
    ServerRig rig;
    auto& flooder = rig.join(address("10.0.0.2", 1));
    auto& player = rig.join(address("10.0.0.3", 1));
    // Joining may already have brought snapshots, so the check below counts from here.
    const std::size_t before = player.usable();
    constexpr int kTicks = 20;
    for (int t = 0; t < kTicks; ++t) {
        for (int i = 0; i < 1000; ++i) flooder.send_oob("say spam spam spam " + std::to_string(i));
        rig.tick(0.05f);
    }
    EXPECT_EQ(player.usable() - before, static_cast<std::size_t>(kTicks));
    EXPECT_EQ(player.malformed, 0u);
    EXPECT_EQ(player.deltas_dropped, 0u);
    EXPECT_LE(rig.server->pending_events.size(), ServerState::kMaxPendingEvents);
    // The burst and then one line a second.
    std::size_t chats = 0;
    // holds_alternative gives 0 or 1, so the sum is the number of chat events that reached the
    // other player. The first and last ticks are 19 steps of 0.05 s apart, 0.95 s, which is too
    // short to earn a fifth line.
    for (const auto& event : player.events) chats += std::holds_alternative<net::server_event::Chat>(event);
    EXPECT_EQ(chats, 4u);
}

}  // namespace
}  // namespace kr::engine
