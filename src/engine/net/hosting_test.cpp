// The App as a host on 127.0.0.1 with a port the system picks: the server set up from the start
// options with its bots, the console's addbot, kick and restart while hosting, and the frame's
// network phase ticking the server.
#include <gtest/gtest.h>

#include <thread>

#include "engine/app/app.hpp"
#include "engine/match/test_util.hpp"
#include "engine/net/server.hpp"
#include "net/endpoint.hpp"
#include "net/oob.hpp"
#include "support/log_capture.hpp"
#include "support/net_fixtures.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using common::LogLevel;
using testsupport::LogCapture;
using testsupport::LogLine;
namespace ac = app_command;

// Port 0 makes the system pick a free one, so tests running side by side do not collide.
net::SocketAddress loopback(std::uint16_t port = 0) { return {asio::ip::address_v4::loopback(), port}; }

// The App every test here starts from: hosting team deathmatch without friendly fire, with a
// lookup callback that answers nothing.
std::unique_ptr<App> host_app(std::uint8_t max_clients = 8, std::uint8_t bots = 0,
                              net::SocketAddress bind = loopback()) {
    return std::make_unique<App>(std::make_shared<filesystem::Vfs>(), 640, 480, std::nullopt,
                                 net_request::Server{bind, max_clients, GameType::TeamDeathmatch, false},
                                 false, bots, false, std::nullopt, std::nullopt,
                                 [](const char*) { return std::optional<std::string>(); });
}

// Runs console commands on the App and returns the lines logged meanwhile, which the tests compare
// in order.
constexpr auto run = testing_match::run_batch;

LogLine info(std::string text, std::string target = "kr::app") {
    return {LogLevel::Info, target, std::move(text)};
}
LogLine warn(std::string text, std::string target = "kr::app") {
    return {LogLevel::Warn, target, std::move(text)};
}

TEST(Hosting, AServerRequestBindsClampsAndAddsItsBots) {
    LogCapture capture(LogLevel::Info);
    // Asks for 200 clients, more than a server takes, and three bots.
    const auto app = host_app(200, 3);
    ServerState* server = app->server();
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(app->hosting());
    // The bots went to the server, so the App's own start count is zero and its solo list stays
    // empty.
    EXPECT_EQ(app->initial_bots, 0);
    EXPECT_TRUE(app->bots.empty());
    EXPECT_EQ(server->max_clients, 64);
    EXPECT_EQ(server->game_type, GameType::TeamDeathmatch);
    EXPECT_FALSE(server->friendly_fire);
    EXPECT_EQ(server->local_addr.address(), asio::ip::address_v4::loopback());
    // Port 0 was requested; local_addr must hold the real one, since other tests send to it.
    EXPECT_NE(server->local_addr.port(), 0);
    EXPECT_TRUE(capture.contains(
        LogLevel::Info,
        fmt::format("net: serveur prêt, accepte jusqu'à 64 clients sur {} (TeamDeathmatch, ff=false)",
                    server->local_addr)));
    // Slots are handed out from 0 in the order of joining: bot01 gets slot 0 and bot03 gets slot
    // 2, each at tier 2, shown as III.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(capture.contains(
            LogLevel::Info, fmt::format("net/server: bot 'bot0{}' (slot {}, skill III) ajouté", i, i - 1)));
        const ServerClient* bot = server->find_slot(static_cast<std::uint8_t>(i - 1));
        ASSERT_NE(bot, nullptr);
        EXPECT_EQ(bot->bot->skill, 2);
    }
    // One bit per taken slot: slots 0, 1 and 2 give 0b111.
    EXPECT_EQ(server->slot_mask, 0b111u);
}

TEST(Hosting, ABindFailureFallsBackToSolo) {
    // Holds the port for the whole test, so the bind inside host_app is bound to fail.
    auto taken = net::NetIo::start(loopback());
    ASSERT_TRUE(taken) << taken.error().text();
    const net::SocketAddress busy = taken.value()->local_addr();
    LogCapture capture(LogLevel::Info);
    const auto app = host_app(8, 2, busy);
    EXPECT_TRUE(std::holds_alternative<net_mode::Solo>(app->net_mode));
    EXPECT_EQ(app->server(), nullptr);
    EXPECT_TRUE(capture.contains(
        LogLevel::Warn,
        fmt::format("net: bind serveur {} a échoué (network: UDP bind {}: Address already in use), "
                    "fallback solo",
                    busy, busy)));
    // The two bots asked for are dropped along with the server; they do not turn into solo bots.
    EXPECT_EQ(app->initial_bots, 0);
    EXPECT_TRUE(app->bots.empty());
    for (const auto& text : capture.texts()) EXPECT_EQ(text.find("ajouté"), std::string::npos) << text;
}

TEST(Hosting, AddBotTakesAServerSlotAtTheSkillsTier) {
    // Room for exactly the three cases, so that the fourth request further down meets a full
    // server.
    const auto app = host_app(3);
    struct Case {
        std::optional<std::int32_t> skill;
        std::uint8_t tier;
        const char* tier_name;
    };
    // Both ends of the valid range, then 7, which lies outside it and falls back to tier 2.
    const Case cases[] = {{1, 0, "I"}, {5, 4, "V"}, {7, 2, "III"}};
    std::uint8_t slot = 0;
    for (const auto& c : cases) {
        const auto lines = run(*app, {ac::AddBot{"b", c.skill}});
        // Just the last line is compared, since the server logs its own line about the bot before
        // the console's.
        EXPECT_EQ(lines.back(), info(fmt::format("console/addbot: bot serveur 'b' (slot {}, skill {})", slot,
                                                 c.tier_name)));
        EXPECT_EQ(app->server()->find_slot(slot)->bot->skill, c.tier) << c.skill.value_or(-1);
        ++slot;
    }
    EXPECT_TRUE(app->bots.empty());  // no solo bot
    // The full server logs nothing itself, so the warning stands alone.
    EXPECT_EQ(run(*app, {ac::AddBot{"x", std::nullopt}}),
              std::vector<LogLine>{warn("console/addbot: serveur plein")});
}

TEST(Hosting, KickRemovesTheSlotsEntry) {
    const auto app = host_app(8, 2);
    ServerState& server = *app->server();
    // One projectile for each bot, with ids that differ from the owners' slots, so removing by id
    // instead of by owner would show.
    server.projectiles.push_back({.id = 1, .owner = 1});
    server.projectiles.push_back({.id = 2, .owner = 0});
    // ServerState::kick logs first and the console's confirmation follows once it has returned.
    EXPECT_EQ(
        run(*app, {ac::Kick{1}}),
        (std::vector<LogLine>{info("net/server: kick slot 1 (bot02) addr=127.0.0.1:5001", "kr::net::server"),
                              info("console/kick: slot 1 viré")}));
    // Slots 0 and 1 gave 0b11; clearing bit 1 leaves 0b1.
    EXPECT_EQ(server.slot_mask, 0b1u);
    EXPECT_EQ(server.clients.size(), 1u);
    ASSERT_EQ(server.projectiles.size(), 1u);  // its rockets went with it
    EXPECT_EQ(server.projectiles[0].id, 2u);
    // The slot is empty after the first kick, so the same command now finds nobody. Slot 63, the
    // last of a 64-client server, was never taken.
    EXPECT_EQ(run(*app, {ac::Kick{1}}), std::vector<LogLine>{warn("console/kick: slot 1 introuvable")});
    EXPECT_EQ(run(*app, {ac::Kick{63}}), std::vector<LogLine>{warn("console/kick: slot 63 introuvable")});
}

TEST(Hosting, RestartStartsANewServerMatch) {
    const auto app = host_app(8, 1);
    ServerState& server = *app->server();
    // Puts the server in the state of a finished match: a winner, a next match 10 s away and frags
    // on the board. The restart must not wait for that time.
    server.match_over = true;
    server.winner = 0;
    server.next_match_at = std::chrono::steady_clock::now() + 10s;
    server.find_slot(0)->frags = 5;
    // The App's own frag count gets a value too, to show that the restart leaves it alone.
    app->frags = 3;
    const auto lines = run(*app, {ac::Restart{}});
    EXPECT_EQ(lines, (std::vector<LogLine>{info("net/server: nouveau match", "kr::net::server"),
                                           info("console/restart: match serveur relancé")}));
    EXPECT_FALSE(server.match_over);
    EXPECT_FALSE(server.next_match_at);
    EXPECT_EQ(server.find_slot(0)->frags, 0);
    EXPECT_EQ(app->frags, 3u);  // the solo match is not the host's
    // The new match is also queued as an event, the last one pending.
    EXPECT_EQ(server.pending_events.back(), net::ServerEvent(net::server_event::NewMatch{}));
}

TEST(Hosting, TheNetworkPhaseTicksTheServer) {
    const auto app = host_app(8, 1);
    ServerState& server = *app->server();
    // A second UDP endpoint in the same process, which asks for information without ever joining
    // as a client.
    auto asker = net::NetIo::start(loopback());
    ASSERT_TRUE(asker);
    asker.value()->send(server.local_addr, testsupport::oob_datagram("getinfo ping"));
    std::vector<net::Datagram> got;
    // These are real sockets, so the loop needs real time: up to 400 rounds of 5 ms, at least 2 s,
    // ending at the first reply. The server reads and answers only inside network_phase, hence the
    // call in each round.
    for (int i = 0; i < 400 && got.empty(); ++i) {
        app->network_phase(0.01f);
        std::this_thread::sleep_for(5ms);
        got = asker.value()->drain();
    }
    ASSERT_EQ(got.size(), 1u);
    const std::string reply(got[0].bytes.begin(), got[0].bytes.end());
    // The four 0xFF bytes mark a packet outside any connection. The word sent after getinfo comes
    // back on the first line, and the one client counted is the bot.
    EXPECT_EQ(reply,
              "\xFF\xFF\xFF\xFF"
              "infoResponse ping\n\\hostname\\KRFORGE\\maxclients\\8\\clients\\1\\gametype\\tdm"
              "\\protocol\\1");
    EXPECT_GE(server.datagrams_received, 1u);
    // The asker is not in the client table, so the entry examined next is the bot's; history is
    // kept for bots as well.
    app->network_phase(0.05f);
    EXPECT_FALSE(server.clients.begin()->second.history.empty());  // snapshot steps ran
}

}  // namespace
}  // namespace kr::engine
