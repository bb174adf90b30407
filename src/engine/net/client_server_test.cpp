// The client against the real listen server: over loopback through a lossy relay with the
// App's own network phase, and on an in-memory link with the console held open.
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/frame/overlays.hpp"
#include "engine/match/test_util.hpp"
#include "engine/net/client.hpp"
#include "engine/net/server.hpp"
#include "engine/net/server_test_util.hpp"
#include "net/oob.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/net_links.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;

constexpr float kFrame = 1.0f / 30.0f;

std::chrono::steady_clock::duration seconds(float s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<float>(s));
}

struct Predicted {
    std::uint32_t newest_seq;
    glm::vec3 origin;
};

TEST(ClientServer, PredictionMatchesTheServerThroughALossyRelay) {
    testsupport::ManualClock clock;
    const game::World world = game::World::from_bsp(testsupport::arena().build());
    auto server = ServerState::create(testing_server::address("127.0.0.1", 0), 8, GameType::FreeForAll, true,
                                      ServerOptions{.clock = clock});
    ASSERT_TRUE(server);
    ServerState& host = *server.value();
    auto relay = testsupport::LossyRelay::start(
        host.local_addr, {.drop = 0.10, .reorder_window = 3, .duplicate = 0.02, .seed = 11});
    ASSERT_TRUE(relay);
    auto conn = ClientConn::create(relay.value()->address(), net::userinfo(false, std::nullopt), clock);
    ASSERT_TRUE(conn);
    ClientConn& client = *conn.value();

    auto app = testing_match::make_solo_app();
    app->world = game::World::from_bsp(testsupport::arena().build());
    app->net_mode = net_mode::Client(std::move(conn).value());
    // Walking a circle of about 50 units round (-50, 0, 24), clear of the arena's steps and
    // slopes: the snapshots carry no movement timers, so only the open floor replays exactly
    // whatever snapshot the replay starts from.
    app->held.forward = true;
    app->held.walk = true;
    app->player_move.angles.y = 90.0f;

    // The server's origin after each command it ended a tick on, by that command's seq.
    std::map<std::uint32_t, glm::vec3> server_after;
    std::vector<Predicted> predicted;
    std::size_t running_frames = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && (predicted.size() < 30 || running_frames < 60)) {
        clock.advance(seconds(kFrame));
        host.tick(kFrame, &world);
        for (const auto& [key, entry] : host.clients)
            if (!key.bot) server_after.try_emplace(entry.last_cmd_seq, entry.move_state.origin);
        std::this_thread::sleep_for(2ms);
        relay.value()->pump();
        std::this_thread::sleep_for(2ms);

        const std::uint32_t acked = client.last_server_time;
        app->network_phase(kFrame);
        if (client.connected()) {
            ++running_frames;
            app->player_move.angles.y += 6.0f;  // 180 degrees a second
        }
        if (client.last_server_time != acked && !client.pending_cmds.empty())
            predicted.push_back({client.pending_cmds.back().seq, app->player_move.origin});
        std::this_thread::sleep_for(2ms);
        relay.value()->pump();
    }
    ASSERT_TRUE(client.connected());
    ASSERT_GE(predicted.size(), 30u);

    std::size_t compared = 0;
    for (const Predicted& p : predicted) {
        const auto found = server_after.find(p.newest_seq);
        if (found == server_after.end()) continue;
        ++compared;
        EXPECT_EQ(p.origin, found->second) << "seq " << p.newest_seq;
    }
    // Commands whose packet was lost reach the server with later ones, in the same tick.
    EXPECT_GE(compared, predicted.size() / 2);
    EXPECT_GT(compared, 0u);
}

TEST(ClientServer, AnOpenConsoleKeepsTheSlotFor40Seconds) {
    testing_server::ServerRig rig;
    const net::SocketAddress at = testing_server::address("10.0.0.7", 4000);
    ClientConn client(std::make_unique<testsupport::FakePort>(rig.link.add(at)),
                      testing_server::kServerAddress, net::userinfo(false, std::nullopt), rig.clock);
    CommandInput input;
    for (int i = 0; i < 20 && !client.connected(); ++i) {
        rig.tick(0.05f);
        client.frame_network(0.05f, input);
    }
    ASSERT_TRUE(client.connected());
    ASSERT_NE(rig.entry(at), nullptr);

    input.console_open = true;
    const std::uint32_t next_seq = client.next_seq;
    for (int i = 0; i < 400; ++i) {
        rig.tick(0.1f);
        client.frame_network(0.1f, input);
    }
    EXPECT_NE(rig.entry(at), nullptr);
    EXPECT_TRUE(client.connected());
    EXPECT_EQ(client.next_seq, next_seq);  // no command while the console is open

    // Closing it brings the commands back at once.
    input.console_open = false;
    rig.tick(0.1f);
    client.frame_network(0.1f, input);
    EXPECT_EQ(client.next_seq, next_seq + 4);
}

TEST(ClientMode, TheAppConnectsShowsItsServerAndSendsSay) {
    testsupport::LogCapture logs;
    const net::SocketAddress server = testing_server::address("127.0.0.1", 27999);
    App app(std::make_shared<filesystem::Vfs>(), 64, 48, std::string("maps/none.bsp"),
            net_request::Client{server}, false, 0, false, std::string("blue"), std::nullopt,
            [](const char*) { return std::optional<std::string>(); });
    ASSERT_NE(app.client(), nullptr);
    EXPECT_TRUE(app.remote_authority());
    EXPECT_EQ(app.client()->userinfo, "\\name\\Player\\rate\\25000\\team\\blue");
    const auto texts = logs.texts("kr::net");
    EXPECT_TRUE(std::ranges::any_of(texts, [](const std::string& t) {
        return t.starts_with("net: client prêt sur 0.0.0.0:") && t.ends_with(" → cible 127.0.0.1:27999");
    })) << ::testing::PrintToString(texts);
    EXPECT_EQ(std::get<net_line::Client>(net_line_of(app.net_mode)).address, "127.0.0.1:27999");

    // Say goes to the server, which echoes it as chat: nothing shows locally.
    testsupport::FakeLink link(testing_server::address("127.0.0.1", 40000), server);
    app.net_mode = net_mode::Client(std::make_unique<ClientConn>(
        std::make_unique<testsupport::FakePort>(link.a()), server, app.userinfo));
    ClientConn& conn = *app.client();
    testing_match::run_batch(app, {app_command::Say{std::string(200, 'a')}});
    EXPECT_TRUE(app.chat_feed.empty());
    EXPECT_EQ(conn.datagrams_sent, 1u);
    const auto sent = link.b().drain();
    ASSERT_EQ(sent.size(), 1u);
    const auto message = net::OobMessage::parse(sent[0].bytes);
    ASSERT_TRUE(message);
    EXPECT_EQ(message.value().command, "say");
    EXPECT_EQ(message.value().payload.size(), 96u);

    // A failed link sends nothing and still shows nothing.
    conn.link = link_state::Failed{"refusé"};
    testing_match::run_batch(app, {app_command::Say{"hi"}});
    EXPECT_TRUE(link.b().drain().empty());
    EXPECT_TRUE(app.chat_feed.empty());
}

}  // namespace
}  // namespace kr::engine
