#pragma once
// A listen server over an in-memory link and a manual clock, with scripted clients on ports of
// their own, for the server tests. Every tick advances the clock by its frame time first.
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <asio/ip/address_v4.hpp>

#include "engine/net/server.hpp"
#include "support/manual_clock.hpp"
#include "support/net_links.hpp"
#include "support/scripted_client.hpp"

namespace kr::engine::testing_server {

inline net::SocketAddress address(const char* ip, std::uint16_t port) {
    return {asio::ip::make_address(ip), port};
}

inline const net::SocketAddress kServerAddress = address("10.0.0.1", 27960);

struct ServerRig {
    testsupport::ManualClock clock;
    testsupport::FakeLink link{kServerAddress, address("10.9.9.9", 9)};
    std::unique_ptr<ServerState> server;
    std::deque<testsupport::ScriptedClient> clients;

    explicit ServerRig(std::uint8_t max_clients = 8, GameType game_type = GameType::FreeForAll,
                       bool friendly_fire = true, ServerOptions options = {}) {
        options.clock = clock;
        server = std::make_unique<ServerState>(std::make_unique<testsupport::FakePort>(link.a()), max_clients,
                                               game_type, friendly_fire, std::move(options));
    }

    // One server frame of `dt` seconds, then every scripted client takes what it got.
    void tick(float dt = 0.016f, const game::World* world = nullptr) {
        clock.advance(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<float>(dt)));
        server->tick(dt, world);
        for (auto& client : clients) client.pump();
    }

    // A client on its own port that has asked to connect; ticks until it is in (at most 8).
    testsupport::ScriptedClient& join(const net::SocketAddress& at,
                                      std::string userinfo = "\\name\\Player\\rate\\25000",
                                      const game::World* world = nullptr) {
        auto& client = clients.emplace_back(link.add(at), kServerAddress, std::move(userinfo));
        client.connect();
        for (int i = 0; i < 8 && !client.connected(); ++i) tick(0.0f, world);
        return client;
    }

    const ServerClient* entry(const net::SocketAddress& at) const {
        const auto it = server->clients.find(ClientKey{at, false});
        return it == server->clients.end() ? nullptr : &it->second;
    }
};

}  // namespace kr::engine::testing_server
