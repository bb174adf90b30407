/*
 * Drives both ends of the handshake with scripted datagrams and compares replies, states and log
 * lines with exact expectations, then tests the pieces around them: the reply limiter, the keyed
 * hash and the simulated links. Most server tests run on a manual clock, so expiry and reply
 * budgets come out as exact numbers. Requests usually go through served(), which expects the
 * datagram to parse, and challenge_of() extracts the number that a later connect must carry. The
 * French log texts are compared literally, so rewording a message in the handshake code breaks
 * tests here.
 */
#include "net/handshake.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/endpoint.hpp"
#include "net/oob.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/net_fixtures.hpp"
#include "support/net_links.hpp"

namespace kr::net {
namespace {

using namespace std::chrono_literals;
using common::LogLevel;
using testsupport::LogLine;
using testsupport::oob_datagram;
// Maps an index to a source address. The tests count on different indices giving different
// addresses.
constexpr auto spoofed = testsupport::spoofed_address;

using Reply = std::optional<std::vector<std::uint8_t>>;

SocketAddress address(const char* ip, unsigned short port) { return {asio::ip::make_address(ip), port}; }

std::string as_string(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The number of a "challengeResponse" reply.
std::uint32_t challenge_of(const Reply& reply) {
    EXPECT_TRUE(reply);
    // EXPECT_TRUE records a failure without leaving the function, so this return keeps the
    // dereference below from touching an empty optional.
    if (!reply) return 0;
    auto message = OobMessage::parse(*reply);
    EXPECT_TRUE(message && message.value().command == kChallengeResponse) << as_string(*reply);
    const std::string payload = as_string(message.value().payload);
    // Text that is not a number yields 0, which is also a legal challenge, so callers cannot tell
    // the two apart.
    return parse_decimal_u32(payload).value_or(0);
}

// Unwraps the two layers of handle_oob's result: a parse error fails the test, while an empty
// Reply means the server chose to stay silent. The error text is evaluated only when the
// expectation fails.
Reply served(ServerHandshake& server, const SocketAddress& from, const std::vector<std::uint8_t>& datagram) {
    auto reply = server.handle_oob(from, datagram);
    EXPECT_TRUE(reply) << reply.error().text();
    return reply ? reply.value() : Reply{};
}

// Filters on the exact target, so lines that other components log during a step do not disturb the
// comparison.
std::vector<LogLine> handshake_lines(const testsupport::LogCapture& capture) {
    std::vector<LogLine> out;
    for (auto& line : capture.lines()) {
        if (line.target == "kr_net::handshake") out.push_back(line);
    }
    return out;
}

// Feeds one challengeResponse to a fresh client per case. The first space separates command and
// payload, so the first case has the payload ` +42 ` and shows that blanks and a plus sign around
// the digits are accepted. 4294967295 is the largest 32-bit value; one more overflows and is
// refused, as are a minus sign, trailing letters and an empty or absent payload.
TEST(ClientHandshake, ChallengeResponsePayloads) {
    struct Case {
        std::string_view datagram;
        std::optional<std::uint32_t> want;
    };
    const Case cases[] = {
        {"challengeResponse  +42 ", 42},
        {"challengeResponse 4294967295", 4294967295u},
        {"challengeResponse 0", 0},
        {"challengeResponse -42", std::nullopt},
        {"challengeResponse 4294967296", std::nullopt},
        {"challengeResponse 4a", std::nullopt},
        {"challengeResponse ", std::nullopt},
        {"challengeResponse", std::nullopt},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture capture(LogLevel::Debug);
        ClientHandshake client("\\name\\p");
        ASSERT_EQ(client.start(), HandshakeAction(handshake_action::Send{oob_datagram("getchallenge")}));
        const HandshakeAction action = client.handle_oob(oob_datagram(c.datagram));
        if (c.want) {
            // The client sends the parsed number, not the text it received, so ` +42 ` comes back
            // as a plain 42.
            const auto connect = fmt::format("connect {} \"\\name\\p\"", *c.want);
            EXPECT_EQ(action, HandshakeAction(handshake_action::Send{oob_datagram(connect)})) << c.datagram;
            EXPECT_EQ(client.state(), ConnState::Connecting);
            EXPECT_EQ(client.challenge(), c.want);
        } else {
            // A bad payload must leave the client exactly where it was, with no challenge stored,
            // so that a later good reply can still be used.
            EXPECT_EQ(action, HandshakeAction(handshake_action::None{})) << c.datagram;
            EXPECT_EQ(client.state(), ConnState::Challenging) << c.datagram;
            EXPECT_EQ(client.challenge(), std::nullopt);
            EXPECT_TRUE(capture.contains(LogLevel::Debug, "challengeResponse: payload invalide"))
                << c.datagram;
        }
    }
}

// Walks one client through the whole exchange with stray packets mixed in between, then checks
// refusals on fresh clients. Each step depends on the state left by the one before, so the order
// of the table matters.
TEST(ClientHandshake, OnlyPrintFailsAndNothingEndsAnEstablishedLink) {
    using handshake_action::Connected;
    using handshake_action::Failed;
    using handshake_action::None;
    using handshake_action::Send;
    struct Step {
        std::vector<std::uint8_t> datagram;  // empty: start()
        HandshakeAction want;
        ConnState state;
        std::string debug;  // the debug line it logs, if any
    };
    // The three 0xFF bytes are one short of the four-byte magic, so parsing fails and the state
    // stays put. Number 7 is taken from the first challengeResponse; the 8 that follows must not
    // replace it, which Connected{7} confirms. The escape byte in the unknown command must reach
    // the log as the visible text \x1B. After Connected, even a print changes nothing.
    const Step steps[] = {
        {{}, Send{oob_datagram("getchallenge")}, ConnState::Challenging, ""},
        {{}, None{}, ConnState::Challenging, ""},
        {oob_datagram("connectResponse"), None{}, ConnState::Challenging,
         "client: commande `connectResponse` inattendue en état Challenging"},
        {{0xFF, 0xFF, 0xFF}, None{}, ConnState::Challenging, "parse OOB: network: OOB: magic manquant"},
        {oob_datagram("challengeResponse 7"), Send{oob_datagram("connect 7 \"ui\"")}, ConnState::Connecting,
         ""},
        // The reply to an earlier attempt, arriving late.
        {oob_datagram("challengeResponse 8"), None{}, ConnState::Connecting,
         "client: commande `challengeResponse` inattendue en état Connecting"},
        {oob_datagram("\x1b[2Jx 1"), None{}, ConnState::Connecting,
         "client: commande `\\x1B[2Jx` inattendue en état Connecting"},
        {oob_datagram("connectResponse"), Connected{7}, ConnState::Connected,
         "handshake: client connecté (challenge=7)"},
        {oob_datagram("connectResponse"), None{}, ConnState::Connected,
         "client: commande `connectResponse` inattendue en état Connected"},
        {oob_datagram("print Bad challenge."), None{}, ConnState::Connected,
         "client: commande `print` inattendue en état Connected"},
        {{}, None{}, ConnState::Connected, ""},
    };
    testsupport::LogCapture capture(LogLevel::Debug);
    ClientHandshake client("ui");
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        // Cleared before each step so that the lines compared below belong to that step alone.
        capture.clear();
        const auto action = step.datagram.empty() ? client.start() : client.handle_oob(step.datagram);
        EXPECT_EQ(action, step.want) << "step " << i;
        EXPECT_EQ(client.state(), step.state) << "step " << i;
        const auto texts = capture.texts("kr_net::handshake");
        if (step.debug.empty()) {
            EXPECT_TRUE(texts.empty()) << "step " << i;
        } else {
            // Comparing the whole vector also catches a step that logs its line twice or adds
            // another one.
            EXPECT_EQ(texts, std::vector<std::string>{step.debug}) << "step " << i;
        }
    }

    // A print fails the handshake with or without a text after it, and the failure text names the
    // client's state, not the server's reason.
    for (const char* refusal : {"print No challenge for this address.", "print"}) {
        ClientHandshake refused("ui");
        refused.start();
        EXPECT_EQ(refused.handle_oob(oob_datagram(refusal)),
                  HandshakeAction(Failed{"client: commande `print` inattendue en état Challenging"}));
        // The refusal did not move the state, so the challengeResponse below still leads to
        // Connecting, where a second print fails with that state's name.
        EXPECT_EQ(refused.state(), ConnState::Challenging);
        refused.handle_oob(oob_datagram("challengeResponse 1"));
        EXPECT_EQ(refused.handle_oob(oob_datagram(refusal)),
                  HandshakeAction(Failed{"client: commande `print` inattendue en état Connecting"}));
    }
}

// Plays a conversation between one server and two sources, an IPv4 and an IPv6 one, and checks
// each reply together with the exact log lines. The second address also fixes how IPv6 endpoints
// are printed, with brackets around the address.
TEST(ServerHandshake, ScriptedRepliesAndLogLines) {
    testsupport::LogCapture capture(LogLevel::Debug);
    testsupport::ManualClock clock;
    ServerHandshake server(clock);
    const auto a = address("192.0.2.1", 5000);
    const auto b = address("2001:db8::2", 6000);
    struct Step {
        SocketAddress from;
        std::string datagram;
        std::optional<std::string> reply;  // after the magic; none: no reply
        std::vector<LogLine> logs;
    };
    // A quarter of a second between requests keeps one source within its reply budget.
    const auto run = [&](const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            clock.advance(250ms);
            capture.clear();
            const Reply reply = served(server, step.from, oob_datagram(step.datagram));
            const Reply want = step.reply ? Reply(oob_datagram(*step.reply)) : Reply();
            EXPECT_EQ(reply, want) << step.datagram;
            EXPECT_EQ(handshake_lines(capture), step.logs) << step.datagram;
        }
    };
    const auto warn = [](std::string text) {
        return LogLine{LogLevel::Warn, "kr_net::handshake", std::move(text)};
    };
    const auto debug = [](std::string text) {
        return LogLine{LogLevel::Debug, "kr_net::handshake", std::move(text)};
    };

    run({{a,
          "getstatus anything",
          "statusResponse \\sv_hostname\\kr-forge\\mapname\\unknown\\sv_maxclients\\8",
          {}}});

    // Sent outside run() because the reply holds a random number that the script cannot know
    // beforehand.
    const Reply first = served(server, a, oob_datagram("getchallenge"));
    const std::uint32_t n = challenge_of(first);
    EXPECT_EQ(first, Reply(oob_datagram(fmt::format("challengeResponse {}", n))));
    EXPECT_TRUE(capture.contains(LogLevel::Debug,
                                 fmt::format("handshake: challenge {} émis pour 192.0.2.1:5000", n)));
    // Flipping the lowest bit gives a number that is certain to differ from n, for example 6
    // becomes 7.
    const std::uint32_t wrong = n ^ 1;

    // Connects from a: a wrong number, then malformed forms: no digits, no space after the number,
    // a second space before it, a byte that is not UTF-8, and an empty payload. None of them
    // spoils the entry, since the good connect still succeeds, nine steps or 2.25 s after the
    // challenge. Source b gets the same refusal for a good and an empty payload because the table
    // lookup comes before the parsing. Commands are case-sensitive, so `Connect` is unknown and
    // gets no reply.
    run({
        {a,
         fmt::format("connect {} \"ui\"", wrong),
         "print Bad challenge.",
         {warn(fmt::format("connect refusé de 192.0.2.1:5000 : challenge mismatch ({} vs {})", wrong, n))}},
        {a, "connect x \"ui\"", "print Malformed connect packet.", {}},
        {a, fmt::format("connect {}", n), "print Malformed connect packet.", {}},
        {a, fmt::format("connect  {} \"ui\"", n), "print Malformed connect packet.", {}},
        {a, fmt::format("connect {} \"\xff\"", n), "print Malformed connect packet.", {}},
        {a, "connect ", "print Malformed connect packet.", {}},
        {b,
         fmt::format("connect {} \"ui\"", n),
         "print No challenge for this address.",
         {warn("connect sans challenge préalable de [2001:db8::2]:6000")}},
        {b,
         "connect ",
         "print No challenge for this address.",
         {warn("connect sans challenge préalable de [2001:db8::2]:6000")}},
        {a,
         fmt::format("connect {} \"ui\"", n),
         "connectResponse",
         {debug(fmt::format("handshake: 192.0.2.1:5000 connecté (challenge {})", n))}},
        {a, "", std::nullopt, {warn("OOB inconnu `` reçu de 192.0.2.1:5000")}},
        {a, "Connect 1", std::nullopt, {warn("OOB inconnu `Connect` reçu de 192.0.2.1:5000")}},
        {a, "\x1b[31mred x", std::nullopt, {warn("OOB inconnu `\\x1B[31mred` reçu de 192.0.2.1:5000")}},
    });
    EXPECT_TRUE(server.is_connected(a));
    EXPECT_FALSE(server.is_connected(b));

    // A new challenge clears the connected flag; the old number is then wrong.
    const std::uint32_t m = challenge_of(served(server, a, oob_datagram("getchallenge")));
    EXPECT_FALSE(server.is_connected(a));
    // Two random draws can coincide, and then the old number would be right, so the check is
    // skipped in that case.
    if (m != n) {
        run({{a,
              fmt::format("connect {} \"ui\"", n),
              "print Bad challenge.",
              {warn(
                  fmt::format("connect refusé de 192.0.2.1:5000 : challenge mismatch ({} vs {})", n, m))}}});
    }

    // Calls handle_oob directly because served() treats a parse error as a failure. The command
    // contains the byte 0xC3, so the error comes back to the caller and no reply is built.
    auto bad = server.handle_oob(a, oob_datagram("\xC3\x28 x"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(common::to_string(bad.error()), "network: OOB: commande non-ASCII");

    // b asked to connect twice but had no challenge, and a refused connect creates no entry, so
    // there is nothing to forget and the size is 1 for a alone.
    EXPECT_FALSE(server.forget(b));
    EXPECT_EQ(server.size(), 1u);
    EXPECT_TRUE(server.forget(a));
    EXPECT_FALSE(server.forget(a));
    EXPECT_EQ(server.size(), 0u);
}

// Shows that the handshake's log target is separate from kr::net, using a server on its default
// clock and random source.
TEST(ServerHandshake, KrNetDebugLeavesTheHandshakeLinesOff) {
    testsupport::LogCapture capture(LogLevel::Trace);
    ServerHandshake server;
    const auto a = address("192.0.2.1", 5000);
    const auto challenge_lines = [&] {
        std::size_t count = 0;
        // Adds a bool per line, so the sum is the number of challenge lines captured so far.
        for (const auto& text : capture.texts()) count += text.starts_with("handshake: challenge ");
        return count;
    };

    common::set_log_directives(*common::parse_log_directives("info,kr::net=debug"));
    served(server, a, oob_datagram("getchallenge"));
    EXPECT_EQ(challenge_lines(), 0u);
    // Starting and stopping a real endpoint must produce a debug line here. Without this check, a
    // directive that had no effect at all would also explain the zero above. Port 0 lets the
    // system choose a free port.
    NetIo::start(SocketAddress(asio::ip::make_address("127.0.0.1"), 0)).value()->shutdown();
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "net: tâche I/O reçoit shutdown, arrêt"));

    common::set_log_directives(*common::parse_log_directives("info,kr_net::handshake=debug"));
    served(server, a, oob_datagram("getchallenge"));
    // The capture is not cleared in between, so 1 means the first request left no line and the
    // second left exactly one.
    EXPECT_EQ(challenge_lines(), 1u);
}

// Replaces the random source twice: once with one that starts to fail, once with a counter that
// makes each 32-bit value different.
TEST(ServerHandshake, ChallengesComeFromTheRandomSourceAndFailWithIt) {
    testsupport::LogCapture capture(LogLevel::Debug);
    int calls = 0;
    // The two hash keys succeed; every challenge draw fails.
    ServerHandshake server(testsupport::ManualClock(), {},
                           [&](std::span<std::uint8_t>) { return ++calls <= 2; });
    const auto a = address("192.0.2.1", 5000);
    EXPECT_EQ(served(server, a, oob_datagram("getchallenge")), Reply());
    // The draw comes before the insert, so a failed draw leaves no entry behind.
    EXPECT_EQ(server.size(), 0u);
    EXPECT_TRUE(capture.contains(LogLevel::Warn,
                                 "handshake: RAND_bytes a échoué, pas de challenge pour 192.0.2.1:5000"));

    // One draw serves a whole batch.
    std::uint32_t next = 1000;
    // Resets the counter for the second server, whose construction again takes two calls for its
    // keys. Unlimited replies are needed because all requests arrive at one instant, and the
    // default limits let just 256 through.
    calls = 0;
    ServerHandshake counted(testsupport::ManualClock(), ReplyLimits::unlimited(),
                            [&](std::span<std::uint8_t> out) {
                                ++calls;
                                for (std::size_t i = 0; i + 4 <= out.size(); i += 4)
                                    std::memcpy(out.data() + i, &++next, 4);
                                return true;
                            });
    std::vector<std::uint32_t> seen;
    // The batch size plus one: 256 requests use up the first draw and request 257 forces the
    // second.
    for (std::uint32_t i = 0; i < ServerHandshake::kRandomBatch + 1; ++i) {
        seen.push_back(challenge_of(served(counted, spoofed(i), oob_datagram("getchallenge"))));
    }
    EXPECT_EQ(calls, 2 + 2) << "two keys, then one draw per batch";
    // After sorting, equal numbers would be neighbours, so adjacent_find reaching the end proves
    // that all 257 differ.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "no challenge handed out twice";
}

// 100,000 spoofed sources ask for challenges while a client that connected before holds its
// entry. Without the limiter in the way the table sits at its cap and evicts the oldest; with
// the default limits only 256 get through at one instant.
TEST(ServerHandshake, SpoofedFloodThroughAFakeLink) {
    struct Case {
        const char* what;
        ReplyLimits limits;
        std::size_t table_after_flood;
        std::size_t replies;
        std::string first_source_reply;  // to a wrong "connect" a second later
        std::string last_source_reply;
    };
    // Without a limiter all 100,000 requests are answered and the table stays at 4096, so the
    // first source is long evicted and the last still has its entry. With default limits the first
    // 256 sources get entries, which with the connected client makes 257, and the last source was
    // never given one. That is why the two expected refusals swap places between the cases.
    const Case cases[] = {
        {"no limiter", ReplyLimits::unlimited(), ServerHandshake::kMaxEntries, 100'000,
         "print No challenge for this address.", "print Bad challenge."},
        {"default limits", ReplyLimits{}, 257, 256, "print Bad challenge.",
         "print No challenge for this address."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto server_address = address("192.0.2.1", 27960);
        const auto client_address = address("198.51.100.9", 40000);
        testsupport::FakeLink link(server_address, client_address);
        testsupport::ManualClock clock;
        ServerHandshake server(clock, c.limits);
        std::size_t replies = 0;
        // Hands the server everything waiting on its side and sends the answers back. Answers to
        // spoofed addresses have no port on this link and end up in the unrouted list, which is
        // where they are counted. The ASSERT leaves only this lambda, not the test.
        const auto serve = [&] {
            for (const auto& [from, bytes] : link.a().drain()) {
                const Reply reply = served(server, from, bytes);
                if (reply) link.a().send(from, *reply);
            }
            ASSERT_LE(server.size(), ServerHandshake::kMaxEntries);
            for (const auto& sent : link.take_unrouted()) replies += sent.to != client_address;
        };

        ClientHandshake client("ui");
        std::optional<std::uint32_t> connected;
        auto action = client.start();
        // Two rounds are enough: the first trades getchallenge for a number, the second trades
        // connect for connectResponse. The bound of four keeps a broken handshake from looping
        // forever.
        for (int round = 0; round < 4 && !connected; ++round) {
            if (auto* send = std::get_if<handshake_action::Send>(&action))
                link.b().send(server_address, send->datagram);
            serve();
            for (const auto& datagram : link.b().drain()) action = client.handle_oob(datagram.bytes);
            if (auto* done = std::get_if<handshake_action::Connected>(&action)) connected = done->challenge;
        }
        ASSERT_TRUE(connected);

        // Lets the budget used by the client's own handshake refill, so that the flood finds the
        // full 256 replies.
        clock.advance(2s);
        for (std::uint32_t i = 0; i < 100'000; ++i) {
            link.b().send_from(spoofed(i), server_address, oob_datagram("getchallenge"));
            // Serving every 1000 datagrams bounds the inbox and checks the table size along the
            // way. The last pass falls on i = 99,999, so nothing is left waiting.
            if (i % 1000 == 999) serve();
        }
        EXPECT_EQ(server.size(), c.table_after_flood);
        EXPECT_EQ(replies, c.replies);
        EXPECT_TRUE(server.is_connected(client_address));

        // One second restores enough reply budget for the two probes but stays below the lifetime,
        // so the flood's remaining entries are still there to be probed.
        clock.advance(1s);
        const auto wrong_connect = oob_datagram("connect 1 \"x\"");
        const Reply first = served(server, spoofed(0), wrong_connect);
        const Reply last = served(server, spoofed(99'999), wrong_connect);
        ASSERT_TRUE(first && last);
        // Skips the four magic bytes to compare the text alone.
        EXPECT_EQ(as_string(*first).substr(4), c.first_source_reply);
        EXPECT_EQ(as_string(*last).substr(4), c.last_source_reply);

        // The client that connected before the flood still connects.
        link.b().send(server_address, oob_datagram(fmt::format("connect {} \"ui\"", *connected)));
        serve();
        EXPECT_EQ(link.b().drain(),
                  (std::vector<Datagram>{{server_address, oob_datagram("connectResponse")}}));

        // The flood's entries are now 11 s old and go; the connected client's entry is 13 s old
        // and stays, since connecting took it off the expiry list.
        clock.advance(ServerHandshake::kChallengeLifetime);
        EXPECT_EQ(server.size(), 1u) << "every unconnected entry expired";
        EXPECT_TRUE(server.is_connected(client_address));
    }
}

// Fills the table with connected entries, the one situation in which the server has nobody to
// evict and must turn a newcomer away.
TEST(ServerHandshake, FullOfConnectedEntriesGivesNoChallenge) {
    testsupport::LogCapture capture(LogLevel::Warn);
    testsupport::ManualClock clock;
    ServerHandshake server(clock, ReplyLimits::unlimited());
    for (std::uint32_t i = 0; i < ServerHandshake::kMaxEntries; ++i) {
        const auto n = challenge_of(served(server, spoofed(i), oob_datagram("getchallenge")));
        served(server, spoofed(i), oob_datagram(fmt::format("connect {} \"ui\"", n)));
    }
    // An hour is far beyond the challenge lifetime, so a table that is still full shows that
    // connected entries do not age out.
    clock.advance(1h);
    const auto newcomer = address("192.0.2.1", 5000);
    EXPECT_EQ(served(server, newcomer, oob_datagram("getchallenge")), Reply());
    EXPECT_EQ(server.size(), ServerHandshake::kMaxEntries);
    EXPECT_TRUE(capture.contains(
        LogLevel::Warn,
        "handshake: table des challenges pleine (4096 connectés), getchallenge de 192.0.2.1:5000 ignoré"));
    // Freeing a single place is enough for the same newcomer to be served. The expectations inside
    // challenge_of do the checking, so its result is not needed.
    EXPECT_TRUE(server.forget(spoofed(7)));
    challenge_of(served(server, newcomer, oob_datagram("getchallenge")));
}

// Moves a full table twice, by construction and by assignment, and then makes the server use its
// list: an eviction has to follow the pointers that were carried over.
TEST(ServerHandshake, AMovedTableKeepsItsEntriesInOrder) {
    testsupport::ManualClock clock;
    ServerHandshake original(clock, ReplyLimits::unlimited());
    std::uint32_t last = 0;
    for (std::uint32_t i = 0; i < ServerHandshake::kMaxEntries; ++i) {
        last = challenge_of(served(original, spoofed(i), oob_datagram("getchallenge")));
    }
    ServerHandshake moved(std::move(original));
    // Built with the default limits, but the assignment brings the unlimited limiter along; the
    // requests below use the table and limiter of the first server.
    ServerHandshake assigned(clock);
    assigned = std::move(moved);
    // One source beyond the cap forces an eviction. The table stays at 4096, source 0 as the
    // oldest is gone, and source 4095 can still connect with the number issued before the moves.
    challenge_of(served(assigned, spoofed(ServerHandshake::kMaxEntries), oob_datagram("getchallenge")));
    EXPECT_EQ(assigned.size(), ServerHandshake::kMaxEntries);
    EXPECT_EQ(as_string(*served(assigned, spoofed(0), oob_datagram("connect 1 \"x\""))).substr(4),
              "print No challenge for this address.")
        << "the oldest went";
    EXPECT_EQ(served(assigned, spoofed(ServerHandshake::kMaxEntries - 1),
                     oob_datagram(fmt::format("connect {} \"x\"", last))),
              Reply(oob_datagram("connectResponse")));
}

// Counts how many of 1000 status requests at one instant are answered, then repeats that a second
// later. One IP gets its burst of 8 and then 4 more after a second, even though every request uses
// another port. Many IPs together, and loopback addresses without a bucket of their own, stop at
// the global cap of 256.
TEST(ReplyLimiter, PerSourceBucketsAndTheGlobalCap) {
    struct Case {
        const char* what;
        std::function<SocketAddress(std::uint32_t)> source;
        std::size_t first_instant;
        std::size_t a_second_later;
    };
    const Case cases[] = {
        {"one IP",
         [](std::uint32_t i) { return address("203.0.113.5", static_cast<unsigned short>(1000 + i)); }, 8, 4},
        {"1000 IPs", spoofed, 256, 256},
        {"loopback is exempt from its bucket", [](std::uint32_t) { return address("127.0.0.1", 4000); }, 256,
         256},
        {"so is IPv6 loopback", [](std::uint32_t) { return address("::1", 4000); }, 256, 256},
        {"and mapped IPv4 loopback", [](std::uint32_t) { return address("::ffff:127.0.0.2", 4000); }, 256,
         256},
    };
    for (const auto& c : cases) {
        testsupport::ManualClock clock;
        ServerHandshake server(clock);
        const auto count = [&] {
            std::size_t replies = 0;
            // getstatus needs no table entry, so the count depends on the limiter alone.
            for (std::uint32_t i = 0; i < 1000; ++i)
                replies += served(server, c.source(i), oob_datagram("getstatus")).has_value();
            return replies;
        };
        EXPECT_EQ(count(), c.first_instant) << c.what;
        clock.advance(1s);
        EXPECT_EQ(count(), c.a_second_later) << c.what;
    }
}

// Works on the limiter directly. A global rate of 0 has to mean no global cap here, since more
// than 4096 calls are allowed at one instant.
TEST(ReplyLimiter, ForgetsTheOldestSourceWhenItsTableIsFull) {
    testsupport::ManualClock clock;
    ReplyLimiter limiter(
        {.per_ip_burst = 8, .per_ip_per_second = 4, .global_per_second = 0, .max_ips = 4096});
    const auto first = asio::ip::make_address("203.0.113.5");
    // Uses up the whole burst of 8, so the ninth call is refused while the clock stands still.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(limiter.allow(first, clock()));
    EXPECT_FALSE(limiter.allow(first, clock()));
    // These 4096 new sources and the first one make 4097, one more than max_ips, so the oldest is
    // dropped and the count stays at 4096.
    for (std::uint32_t i = 0; i < 4096; ++i) EXPECT_TRUE(limiter.allow(spoofed(i * 16).address(), clock()));
    EXPECT_EQ(limiter.tracked_ips(), 4096u);
    EXPECT_TRUE(limiter.allow(first, clock())) << "forgotten, so it starts with a full bucket";
}

// Compares against published SipHash-2-4 results. The hash works on 8-byte words, so the empty
// message covers the case without a full word, and the 15-byte one covers a full word followed by
// a 7-byte tail.
TEST(KeyedHash, SipHashReferenceVectors) {
    const internal::HashKey key{0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};
    std::vector<std::uint8_t> message;
    EXPECT_EQ(internal::siphash24(key, message), 0x726fdb47dd0e0e31ULL);
    for (std::uint8_t i = 0; i < 15; ++i) message.push_back(i);
    EXPECT_EQ(internal::siphash24(key, message), 0xa129ca6149be45e5ULL);
}

// Checks each rule of the simulated lossy channel alone, with probabilities of 1.0 where possible
// so that the outcome is certain.
TEST(LossyPipe, RulesAndDeterminism) {
    // Datagram i carries the byte i, which identifies it on arrival. Above 255 the byte wraps
    // around, so runs that compare identities use at most 100 datagrams. Ticks count from 1.
    const auto run = [](testsupport::LossyRules rules, std::size_t count, int ticks) {
        testsupport::LossyPipe pipe(rules);
        for (std::size_t i = 0; i < count; ++i) pipe.push({{}, {static_cast<std::uint8_t>(i)}});
        std::vector<std::pair<int, std::uint8_t>> arrivals;  // (tick, first byte)
        for (int tick = 1; tick <= ticks; ++tick) {
            for (const auto& datagram : pipe.tick()) arrivals.emplace_back(tick, datagram.bytes[0]);
        }
        return arrivals;
    };
    using Arrivals = std::vector<std::pair<int, std::uint8_t>>;
    EXPECT_EQ(run({}, 3, 2), (Arrivals{{1, 0}, {1, 1}, {1, 2}}));
    // With no delay datagrams arrive at tick 1, so a delay of 3 puts them at tick 4.
    EXPECT_EQ(run({.delay_ticks = 3}, 2, 5), (Arrivals{{4, 0}, {4, 1}}));
    EXPECT_EQ(run({.drop = 1.0}, 50, 2), Arrivals{});
    EXPECT_EQ(run({.duplicate = 1.0}, 2, 1), (Arrivals{{1, 0}, {1, 0}, {1, 1}, {1, 1}}));

    // All 100 datagrams arrive in one tick, so the byte order shows the reordering. The same seed
    // must repeat it exactly, and the sorted copy must contain no byte twice, which with the count
    // of 100 rules out loss.
    const auto shuffled = run({.reorder_window = 3, .seed = 9}, 100, 1);
    EXPECT_EQ(shuffled, run({.reorder_window = 3, .seed = 9}, 100, 1)) << "one seed, one order";
    ASSERT_EQ(shuffled.size(), 100u);
    std::vector<std::uint8_t> order;
    for (const auto& [tick, byte] : shuffled) order.push_back(byte);
    EXPECT_FALSE(std::is_sorted(order.begin(), order.end()));
    std::sort(order.begin(), order.end());
    EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end()) << "nothing lost or doubled";

    // Dropping a tenth of 1000 leaves about 900 on average; the bounds allow 50 either way, and
    // the fixed seed makes the result repeatable.
    const auto lossy = run({.drop = 0.1, .seed = 3}, 1000, 1);
    EXPECT_GT(lossy.size(), 850u);
    EXPECT_LT(lossy.size(), 950u);
}

// Sends three datagrams: one to the peer, one to an address with no port on the link, and one to a
// with a forged sender. The receiver sees the forged address as the source.
TEST(FakeLink, RoutesByAddressAndKeepsTheRest) {
    const auto a = address("192.0.2.1", 1);
    const auto b = address("192.0.2.2", 2);
    const auto elsewhere = address("192.0.2.3", 3);
    testsupport::FakeLink link(a, b);
    link.a().send(b, {1});
    link.a().send(elsewhere, {2});
    link.b().send_from(elsewhere, a, {3});
    // A copied port must reach the same inbox, so draining the copy leaves nothing for the port
    // obtained from the link.
    testsupport::FakePort owned_copy = link.b();
    EXPECT_EQ(owned_copy.drain(), (std::vector<Datagram>{{a, {1}}}));
    EXPECT_TRUE(link.b().drain().empty()) << "copies share one inbox";
    EXPECT_EQ(link.a().drain(), (std::vector<Datagram>{{elsewhere, {3}}}));
    // The datagram to elsewhere is kept with both its addresses, so a test can still count or
    // inspect what went nowhere.
    const auto unrouted = link.take_unrouted();
    ASSERT_EQ(unrouted.size(), 1u);
    EXPECT_EQ(unrouted[0].from, a);
    EXPECT_EQ(unrouted[0].to, elsewhere);

    // With a delay of one tick the first tick delivers nothing and the second delivers the
    // datagram, the same counting as in LossyPipe.
    testsupport::LossyLink lossy(a, b, {.delay_ticks = 1});
    lossy.a().send(b, {4});
    lossy.tick();
    EXPECT_TRUE(lossy.b().drain().empty());
    lossy.tick();
    EXPECT_EQ(lossy.b().drain(), (std::vector<Datagram>{{a, {4}}}));
}

}  // namespace
}  // namespace kr::net
