// Two game processes over loopback: a listen server with a bot and a client that joins it.
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "support/process.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;

// A UDP port that was free a moment ago.
std::uint16_t free_udp_port() {
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return socket.local_endpoint().port();
}

testsupport::ProcessResult run_game(const testsupport::TempTree& tree, std::vector<std::string> options) {
    testsupport::EnvChanges env = testsupport::isolated_game_env(tree.root());
    env["KR_AUTOSHOT"] = "3";
    options.insert(options.end(), {"--base", tree.path("empty").string(), "--width", "64", "--height", "48"});
    return testsupport::run_process(KR_KRFORGE, options, env, tree.root().string());
}

TEST(KrforgeNetGpu, AClientJoinsAListenServerAndGetsSnapshots) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    testsupport::TempTree host_tree;
    testsupport::TempTree client_tree;
    host_tree.make_dir("empty");
    client_tree.make_dir("empty");
    const std::string address = "127.0.0.1:" + std::to_string(free_udp_port());

    auto host = std::async(std::launch::async, [&] {
        return run_game(host_tree, {"--host", address, "--bots", "1"});
    });
    // The client retries its handshake every 2 s, so a host still starting is no failure.
    std::this_thread::sleep_for(300ms);
    const testsupport::ProcessResult client = run_game(client_tree, {"--connect", address});
    const testsupport::ProcessResult server = host.get();

    ASSERT_EQ(client.exit_code, 0) << client.out << client.err;
    ASSERT_EQ(server.exit_code, 0) << server.out << server.err;
    for (const std::string& text :
         {"net/client: connecté à " + address, std::string("net/client: snapshot initial reçu (slot=1")}) {
        EXPECT_NE(client.out.find(text), std::string::npos) << text << "\n" << client.out;
    }
    EXPECT_NE(server.out.find("net/server: slot 1 alloué à 127.0.0.1:"), std::string::npos) << server.out;
}

}  // namespace
}  // namespace kr::engine
