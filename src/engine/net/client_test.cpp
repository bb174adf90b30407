/*
 * Drives ClientConn against a server end that the tests play by hand over an in-memory link. A
 * test queues datagrams at the far end, runs a frame, then reads what the client sent and checks
 * its state, so the results depend on neither sockets nor real time. Connecting takes three
 * frames, one to open and one for each of the server's two answers; later frames carry commands,
 * snapshots and chat. Reading the far end empties it, so a check sees only what arrived since the
 * last read.
 */
#include "engine/net/client.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/oob.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/net_fixtures.hpp"
#include "support/net_links.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using testsupport::oob_datagram;

net::SocketAddress address(const char* ip, std::uint16_t port) { return {asio::ip::make_address(ip), port}; }

// A client on a FakeLink with a hand-driven server side: its channel, its clock.
struct ClientRig {
    net::SocketAddress client_addr = address("127.0.0.1", 40000);
    net::SocketAddress server_addr = address("127.0.0.1", 27960);
    // Members initialise in declaration order, so both addresses have to stay above the link built
    // from them. The clock stays above the client for a similar reason: the client reads this very
    // clock, which must outlive it.
    testsupport::FakeLink link{client_addr, server_addr};
    testsupport::ManualClock clock;
    net::NetChannel server_channel;
    std::unique_ptr<ClientConn> client;

    ClientRig() {
        client = std::make_unique<ClientConn>(std::make_unique<testsupport::FakePort>(link.a()), server_addr,
                                              net::userinfo(false, std::nullopt), clock);
    }

    // Time reaches the client in two ways, through the clock it holds and through dt, and this
    // keeps them in step. The clock moves first, so the frame already sees the new time. A dt of
    // zero just lets the client handle what is waiting in its inbox.
    void frame(float dt, const CommandInput& input = {}) {
        clock.advance(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(dt)));
        client->frame_network(dt, input);
    }
    std::vector<net::Datagram> server_inbox() { return link.b().drain(); }
    void reply(std::vector<std::uint8_t> datagram) { link.b().send(client_addr, std::move(datagram)); }

    // Drains the whole inbox and drops the channel packets in it, so call this or packets() for a
    // given frame, not both: the second call would find nothing.
    std::vector<std::string> oob_commands() {
        std::vector<std::string> commands;
        for (auto& datagram : server_inbox()) {
            if (!net::is_oob(datagram.bytes)) continue;
            commands.push_back(net::OobMessage::parse(datagram.bytes).value().command);
        }
        return commands;
    }
    // The counterpart of oob_commands(): it drains the inbox too, but drops the out-of-band
    // datagrams. A datagram that fails to decode, or that yields no message yet, is skipped, so a
    // missing packet shows up only in the count the test checks.
    std::vector<net::ClientPacket> packets() {
        std::vector<net::ClientPacket> out;
        for (auto& datagram : server_inbox()) {
            if (net::is_oob(datagram.bytes)) continue;
            auto message = server_channel.decode(datagram.bytes);
            if (message && message.value())
                out.push_back(net::ClientPacket::decode(*message.value()).value());
        }
        return out;
    }

    // Walks the handshake at zero elapsed time, so no command time builds up before the test
    // starts. Each reply is queued before the frame that has to consume it. A failed ASSERT leaves
    // this function only, not the test that called it.
    void connect() {
        frame(0.0f);
        ASSERT_EQ(oob_commands(), std::vector<std::string>{"getchallenge"});
        reply(oob_datagram("challengeResponse 42"));
        frame(0.0f);
        ASSERT_EQ(oob_commands(), std::vector<std::string>{"connect"});
        reply(oob_datagram("connectResponse"));
        frame(0.0f);
        ASSERT_TRUE(client->connected());
    }

    // One message may become several datagrams, which are queued in the order the channel made
    // them. Going through server_channel gives the client properly framed input even when the
    // message body itself is nonsense.
    void send_message(const std::vector<std::uint8_t>& message) {
        auto datagrams = server_channel.encode(message).value();
        for (auto& datagram : datagrams) reply(std::move(datagram));
    }
    void send_snapshot(const net::Snapshot& snapshot) { send_message(snapshot.encode().value()); }
};

// The smallest snapshot these tests need: one player, in the same slot as the snapshot's own. An
// ack of 0 lies below the first command's seq, 1, so by default a snapshot acknowledges nothing.
net::Snapshot snapshot_at(std::uint32_t server_time, std::uint32_t ack = 0) {
    net::Snapshot snapshot;
    snapshot.server_time = server_time;
    snapshot.command_ack = ack;
    snapshot.slot = 1;
    net::PlayerState own;
    own.slot = 1;
    own.health = 100;
    snapshot.players.push_back(own);
    return snapshot;
}

TEST(ClientConnLink, HandshakeReachesConnectedAndRetriesFromTheChallengeEveryTwoSeconds) {
    testsupport::LogCapture logs;
    ClientRig rig;
    rig.frame(0.0f);
    EXPECT_EQ(rig.oob_commands(), std::vector<std::string>{"getchallenge"});
    rig.reply(oob_datagram("challengeResponse 42"));
    rig.frame(0.0f);
    EXPECT_EQ(rig.oob_commands(), std::vector<std::string>{"connect"});
    // No answer to the connect: 1.9 s is too early, 2.0 s starts over from getchallenge.
    rig.clock.advance(1900ms);
    rig.client->frame_network(1.9f, {});
    EXPECT_TRUE(rig.oob_commands().empty());
    // The clock is moved in whole milliseconds here because frame(1.9f) and frame(0.1f) would not
    // do: as floats the two add up to about 1.99999998 s, just short of the two-second limit.
    rig.clock.advance(100ms);
    rig.client->frame_network(0.1f, {});
    EXPECT_EQ(rig.oob_commands(), std::vector<std::string>{"getchallenge"});
    EXPECT_TRUE(logs.contains("net/client: retry handshake (état Connecting)"));
    // A connectResponse meant for the abandoned attempt neither connects nor fails.
    rig.reply(oob_datagram("connectResponse"));
    rig.frame(0.0f);
    EXPECT_TRUE(std::holds_alternative<link_state::Handshaking>(rig.client->link));

    // A different number from the first challenge, so the log line below shows that the connection
    // was made with the new attempt's challenge and not with the 42 left from the old one.
    rig.reply(oob_datagram("challengeResponse 7"));
    rig.frame(0.0f);
    rig.reply(oob_datagram("connectResponse"));
    rig.frame(0.0f);
    EXPECT_TRUE(rig.client->connected());
    EXPECT_TRUE(logs.contains("net/client: connecté à 127.0.0.1:27960 (challenge=7)"));
    // An empty send time means that no handshake step is waiting for an answer any more, so
    // nothing is left to retry.
    EXPECT_FALSE(rig.client->last_handshake_send.has_value());
}

TEST(ClientConnLink, StrayOutOfBandAfterConnectedKeepsTheLinkAndAPrintWhileHandshakingFailsIt) {
    {
        ClientRig rig;
        rig.connect();
        rig.reply(oob_datagram("connectResponse"));
        rig.reply(oob_datagram("print serveur plein"));
        rig.reply(oob_datagram("challengeResponse 9"));
        rig.frame(0.0f);
        EXPECT_TRUE(rig.client->connected());
        // Commands still flow.
        rig.frame(1.0f / 60.0f);
        // Exactly one packet, since a frame of 1/60 s builds one command and the zero-length frame
        // before it builds none.
        EXPECT_EQ(rig.packets().size(), 1u);
    }
    {
        testsupport::LogCapture logs;
        ClientRig rig;
        rig.frame(0.0f);
        rig.reply(oob_datagram("print serveur plein"));
        rig.frame(0.0f);
        ASSERT_TRUE(rig.client->failed());
        EXPECT_TRUE(logs.contains(
            common::LogLevel::Warn,
            "net/client: handshake échoué : client: commande `print` inattendue en état Challenging"));
        // Failed: no retry, no commands, no chat.
        rig.server_inbox();
        // Five seconds is well past the two-second retry, so an empty inbox shows that the failed
        // state ended the retries and not that the wait was too short.
        rig.frame(5.0f);
        EXPECT_TRUE(rig.server_inbox().empty());
        EXPECT_FALSE(rig.client->say("bonjour"));
    }
}

// Whatever the frame length, the milliseconds in the commands must add up to the time that passed,
// or the server would move the player faster or slower than the client does.
TEST(ClientConnCommands, MillisecondsFollowRealTimeAtEveryFrameRate) {
    for (const float dt : {1.0f / 30.0f, 0.1f, 0.016f, 0.007f}) {
        SCOPED_TRACE(dt);
        ClientRig rig;
        rig.connect();
        rig.packets();
        unsigned sum = 0;
        double elapsed = 0.0;
        for (int frame = 0; frame < 30; ++frame) {
            const auto sent_before = rig.client->next_seq;
            rig.frame(dt);
            elapsed += dt;
            // Counting by seq gives the number of commands built in this frame, zero included. The
            // packet count has to match it, so a frame that builds nothing must send nothing.
            const auto built = rig.client->next_seq - sent_before;
            EXPECT_LE(built, ClientConn::kMaxCommandsPerFrame);
            const auto packets = rig.packets();
            ASSERT_EQ(packets.size(), built);  // one packet per command
            for (const auto& packet : packets) {
                // Only the last command in a packet is new. The ones before it are repeats, and
                // adding them up as well would count the same time several times.
                const auto& newest = packet.commands.back();
                EXPECT_GT(newest.msec, 0);
                sum += newest.msec;
            }
            EXPECT_LT(rig.client->cmd_accum, ClientConn::kCommandStep);
        }
        // Time still in the accumulator has not gone into a command yet, so it is taken off before
        // comparing. The 1 ms tolerance covers the fraction that whole milliseconds cannot carry.
        const double sent_ms = (elapsed - rig.client->cmd_accum) * 1000.0;
        EXPECT_NEAR(static_cast<double>(sum), sent_ms, 1.0);
    }
}

TEST(ClientConnCommands, SixtyHertzFramesSendSixteenSeventeenSeventeen) {
    ClientRig rig;
    rig.connect();
    rig.packets();
    std::vector<int> msecs;
    for (int frame = 0; frame < 3; ++frame) {
        rig.frame(1.0f / 60.0f);
        for (const auto& packet : rig.packets()) msecs.push_back(packet.commands.back().msec);
    }
    // The running time is 16.67, 33.33 and 50 ms; its whole parts 16, 33 and 50 differ by 16, 17
    // and 17. Rounding each frame by itself would give 48 or 51 ms for a span of 50.
    EXPECT_EQ(msecs, (std::vector<int>{16, 17, 17}));
}

TEST(ClientConnCommands, InputBecomesCommandFields) {
    struct Case {
        CommandInput input;
        std::int8_t forward, right;
        std::uint16_t buttons, yaw;
    };
    // Opposite keys cancel to 0, and the four buttons fill four bits, 15 in all. Yaw maps a full
    // turn onto 65536 steps: -90 degrees is 270, or 49152; 720.5 wraps to 0.5, or 91. 359.999
    // comes to 65535.8, rounds up to 65536 and wraps to 0, where cutting off the fraction would
    // leave 65535. A NaN yaw becomes 0.
    const Case cases[] = {
        {{.held = {.forward = true, .back = true}}, 0, 0, 0, 0},
        {{.held = {.forward = true, .left = true}, .yaw = 359.999f}, 127, -127, 0, 0},
        {{.held = {.back = true, .right = true}, .yaw = -90.0f}, -127, 127, 0, 49152},
        {{.held = {.jump = true, .crouch = true, .walk = true, .attack = true}, .yaw = NAN}, 0, 0, 15, 0},
        {{.held = {.left = true, .right = true}, .yaw = 720.5f}, 0, 0, 0, 91},
    };
    for (const auto& c : cases) {
        const auto cmd = command_from_input(c.input);
        EXPECT_EQ(cmd.forward, c.forward);
        EXPECT_EQ(cmd.right, c.right);
        EXPECT_EQ(cmd.buttons, c.buttons);
        EXPECT_EQ(cmd.yaw, c.yaw);
        // Stays 0 even in the case that holds jump and crouch, because those two travel as button
        // bits.
        EXPECT_EQ(cmd.up, 0);
    }
}

TEST(ClientConnCommands, PacketsRepeatUnacknowledgedCommandsAndSnapshotsPruneThemAndSetThePing) {
    ClientRig rig;
    rig.connect();
    for (int frame = 0; frame < 20; ++frame) rig.frame(1.0f / 60.0f);
    auto packets = rig.packets();
    ASSERT_EQ(packets.size(), 20u);
    // The repeat list is capped: of the commands 1 to 20 the last packet holds 5 to 20. The send
    // times are not cut with it, so an ack for a command already out of the list could still give
    // a ping.
    EXPECT_EQ(packets.back().commands.size(), ClientConn::kMaxPendingCommands);
    EXPECT_EQ(packets.back().commands.front().seq, 5u);
    EXPECT_EQ(rig.client->send_times.size(), 20u);
    EXPECT_FALSE(rig.client->ping_ms.has_value());

    // The server applied up to seq 12; the snapshot arrives 40 ms after the last command.
    rig.clock.advance(40ms);
    rig.send_snapshot(snapshot_at(500, 12));
    rig.frame(0.0f);
    ASSERT_TRUE(rig.client->ping_ms.has_value());
    EXPECT_EQ(*rig.client->ping_ms, 40u + 133u);  // seq 12 was built 8 frames (133.3 ms) earlier
    EXPECT_EQ(rig.client->pending_cmds.front().seq, 13u);
    EXPECT_EQ(rig.client->send_times.front().seq, 13u);
    EXPECT_EQ(rig.client->last_server_time, 500u);
    rig.frame(1.0f / 60.0f);
    // The client reports the newest server time it has taken in, which tells the server which
    // snapshot arrived.
    EXPECT_EQ(rig.packets().back().ack, 500u);

    // An ack older than every send time changes nothing.
    const auto ping = rig.client->ping_ms;
    rig.send_snapshot(snapshot_at(550, 3));
    rig.frame(0.0f);
    EXPECT_EQ(rig.client->ping_ms, ping);
    EXPECT_EQ(rig.client->send_times.front().seq, 13u);
}

TEST(ClientConnIntake, RoutesBySourceAndShape) {
    testsupport::LogCapture logs;
    ClientRig rig;
    rig.connect();
    // A valid snapshot from another port is dropped before decoding.
    auto& stranger = rig.link.add(address("127.0.0.1", 27961));
    net::NetChannel stranger_channel;
    // Encoded through a valid channel of its own, so only the sender's address can be the reason
    // for the drop.
    auto datagrams = stranger_channel.encode(snapshot_at(100).encode().value()).value();
    for (auto& datagram : datagrams) stranger.send(rig.client_addr, std::move(datagram));
    rig.frame(0.0f);
    EXPECT_FALSE(rig.client->current.has_value());
    EXPECT_TRUE(logs.contains(
        "net/client: paquet d'un addr inattendu 127.0.0.1:27961 (attendu 127.0.0.1:27960), drop"));

    // Four 0xFF bytes go to the handshake (ignored once connected), three bytes to the channel.
    logs.clear();
    rig.reply({0xFF, 0xFF, 0xFF, 0xFF});
    rig.reply({0xFF, 0xFF, 0xFF});
    // Well framed but with an unknown tag, so it passes the channel and is dropped one layer
    // later, with a different log line from the three-byte datagram.
    rig.send_message({9, 1, 2});
    rig.frame(0.0f);
    EXPECT_TRUE(rig.client->connected());
    const auto warns = logs.texts("kr::net");
    // The one channel warning belongs to the three-byte datagram, which is too short for the
    // four-byte out-of-band mark.
    EXPECT_EQ(
        std::count_if(warns.begin(), warns.end(),
                      [](const std::string& text) { return text.starts_with("net/client: NetChannel: "); }),
        1);
    EXPECT_TRUE(logs.contains("net/client: tag 9 inconnu (drop)"));
}

TEST(ClientConnIntake, DeltasNeedTheMatchingBaseline) {
    testsupport::LogCapture logs;
    ClientRig rig;
    rig.connect();
    const auto full = snapshot_at(1000);
    auto next = snapshot_at(1050);
    next.players[0].health = 80;

    // The delta names 1000 as its baseline and leads to 1050. It is sent three times: with no
    // baseline held, with the wrong one (900), and with the right one.
    rig.send_message(net::SnapshotDelta::diff(full, next).encode().value());
    rig.frame(0.0f);
    EXPECT_FALSE(rig.client->current.has_value());
    EXPECT_TRUE(logs.contains("net/client: delta reçu (server_time=1050) mais pas de baseline, drop"));

    rig.send_snapshot(snapshot_at(900));
    rig.send_message(net::SnapshotDelta::diff(full, next).encode().value());
    rig.frame(0.0f);
    EXPECT_EQ(rig.client->take_current()->server_time, 900u);
    EXPECT_TRUE(logs.contains("net/client: delta baseline_time=1000 ≠ notre full 900, drop"));

    rig.send_snapshot(full);
    rig.send_message(net::SnapshotDelta::diff(full, next).encode().value());
    rig.frame(0.0f);
    const auto current = rig.client->take_current();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->server_time, 1050u);
    EXPECT_EQ(current->players[0].health, 80);
    // Applying a delta leaves the baseline at the full snapshot. Had it moved on to 1050, the next
    // delta made against 1000 would no longer match.
    EXPECT_EQ(rig.client->baseline->server_time, 1000u);
}

TEST(ClientConnIntake, TwoSnapshotsInOneFrameKeepBothEventLists) {
    ClientRig rig;
    rig.connect();
    auto first = snapshot_at(100);
    first.events.push_back(net::server_event::PlayerKilled{1, 2, 5});
    auto second = snapshot_at(150);
    second.events.push_back(net::server_event::NewMatch{});
    rig.send_snapshot(first);
    rig.send_snapshot(second);
    rig.frame(0.0f);
    const auto current = rig.client->take_current();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->server_time, 150u);
    // The newer state replaces the older one, but events happen once, so those of the replaced
    // snapshot are put in front of the newer ones. Taking the result then leaves nothing behind to
    // be handled twice.
    EXPECT_EQ(current->events, (std::vector<net::ServerEvent>{first.events[0], second.events[0]}));
    EXPECT_FALSE(rig.client->current.has_value());
}

TEST(ClientConnCommands, OpenConsoleSendsKeepalivesAndSilenceWarnsOnce) {
    testsupport::LogCapture logs;
    ClientRig rig;
    rig.connect();
    rig.packets();
    CommandInput console;
    console.console_open = true;
    const auto seq = rig.client->next_seq;
    std::size_t keepalives = 0;
    for (int frame = 0; frame < 60; ++frame) {  // 1 s
        rig.frame(1.0f / 60.0f, console);
        for (const auto& packet : rig.packets()) {
            EXPECT_TRUE(packet.commands.empty());
            ++keepalives;
        }
    }
    EXPECT_EQ(rig.client->next_seq, seq);
    // About one keepalive every 100 ms; the margin of one either way allows for where the first
    // one falls.
    EXPECT_GE(keepalives, 9u);
    EXPECT_LE(keepalives, 11u);
    // Time spent in the console must not pile up, or closing it would release a burst of old
    // commands.
    EXPECT_LT(rig.client->cmd_accum, ClientConn::kCommandStep);

    // Together with the first second this makes 6 s without a snapshot, over hundreds of frames,
    // and still the warning may appear only once.
    for (int frame = 0; frame < 300; ++frame) rig.frame(1.0f / 60.0f, console);
    auto warned = [&] {
        const auto texts = logs.texts("kr::net");
        return std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
            return text.starts_with("net/client: aucun snapshot depuis ");
        });
    };
    EXPECT_EQ(warned(), 1);
    rig.send_snapshot(snapshot_at(100));
    rig.frame(1.0f / 60.0f, console);
    EXPECT_EQ(warned(), 1);
}

TEST(ClientConnChat, SayGoesOutOfBandCutOnACharacterBoundary) {
    ClientRig rig;
    rig.connect();
    const auto before = rig.client->datagrams_sent;
    std::string text(95, 'a');
    text += "é";  // two bytes across the 96-byte cut
    ASSERT_TRUE(rig.client->say(text));
    EXPECT_EQ(rig.client->datagrams_sent, before + 1);
    auto inbox = rig.server_inbox();
    ASSERT_EQ(inbox.size(), 1u);
    const auto message = net::OobMessage::parse(inbox[0].bytes).value();
    EXPECT_EQ(message.command, "say");
    // The text is 97 bytes long. A plain cut at 96 would keep half of the last character, so the
    // cut moves back to 95.
    EXPECT_EQ(message.payload.size(), 95u);
}

}  // namespace
}  // namespace kr::engine
