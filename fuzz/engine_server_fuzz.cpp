// The listen server's intake, command application and snapshot steps on arbitrary traffic from
// eight senders over an in-memory port and a manual clock. Records, back to back:
//   0x00-0x3F  datagram: sender = b & 7, then a length byte and that many bytes, sent as they are
//   0x40-0x7F  client packet: sender = b & 7, then a length byte and that many bytes, sent as one
//              message on the sender's own channel (so the sequence is right)
//   0x80-0xBF  handshake: sender = b & 7 asks for a challenge and connects with the one it gets,
//              with the next length byte and bytes as its user info
//   0xC0-0xFF  tick of (b & 0x3F) ms, with the world when bit 5 of the next byte is set
// The server starts with one bot and four projectiles. After every record: popcount(slot_mask) equals the
// entries, slots are distinct and below max_clients, the event queue, the challenge table and every history
// ring stay within caps.
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>

#include "bsp/bsp.hpp"
#include "engine/net/server.hpp"
#include "net/channel.hpp"

namespace {

using namespace kr;

// In-memory port: what the fuzzer queues is drained by the server; what it sends is kept until
// the next record clears it.
class Port final : public net::DatagramPort {
public:
    void send(const net::SocketAddress& to, std::vector<std::uint8_t> bytes) override {
        if (sent.size() < 4096) sent.push_back({to, std::move(bytes)});
    }
    net::SocketAddress local_addr() const override { return {asio::ip::make_address("10.0.0.1"), 27960}; }

    std::deque<net::Datagram> inbound;
    std::vector<net::Datagram> sent;

private:
    std::vector<net::Datagram> drain_up_to(std::size_t max) override {
        std::vector<net::Datagram> out;
        while (!inbound.empty() && out.size() < max) {
            out.push_back(std::move(inbound.front()));
            inbound.pop_front();
        }
        return out;
    }
};

// Senders: two on one IP, one on loopback, the rest on IPs of their own.
net::SocketAddress sender_address(unsigned n) {
    static const char* const kIps[8] = {"10.0.0.2", "10.0.0.2", "127.0.0.1", "10.0.0.3",
                                        "10.0.0.4", "10.0.0.5", "10.0.0.6",  "192.168.1.9"};
    return {asio::ip::make_address(kIps[n]), static_cast<std::uint16_t>(1000 + n)};
}

game::World fixture_world() {
    bsp::Bsp map;
    map.entity_text = "{\n\"classname\" \"worldspawn\"\n}\n";
    for (const char* origin : {"0 0 24", "-200 0 24", "200 0 24"})
        map.entity_text +=
            std::string("{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"") + origin + "\"\n}\n";
    return game::World::from_bsp(std::move(map));
}

std::vector<std::uint8_t> oob(std::string_view text) {
    std::vector<std::uint8_t> out(4, 0xFF);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

struct Run {
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
    Port* port = nullptr;
    std::unique_ptr<engine::ServerState> server;
    std::array<net::NetChannel, 8> channels;

    Run() {
        auto owned = std::make_unique<Port>();
        port = owned.get();
        engine::ServerOptions options;
        options.clock = [now = now] { return *now; };
        options.reply_limits = net::ReplyLimits::unlimited();
        // Predictable challenges; the fuzzer still has to echo the one it got.
        options.random = [counter = std::uint8_t{0}](std::span<std::uint8_t> out) mutable {
            for (auto& b : out) b = ++counter;
            return true;
        };
        server = std::make_unique<engine::ServerState>(std::move(owned), 4, engine::GameType::TeamDeathmatch,
                                                       false, std::move(options));
        server->add_bot("bot01", 2);
        // Projectiles of every kind in flight from the start, some already due.
        const std::uint8_t kinds[] = {net::EntityState::kKindRocket, net::EntityState::kKindPlasma,
                                      net::EntityState::kKindGrenade, net::EntityState::kKindBfg};
        for (int i = 0; i < 4; ++i) {
            engine::ServerProjectile p;
            p.expiry = *now + std::chrono::milliseconds(40 * i);
            p.id = static_cast<std::uint32_t>(i + 1);
            p.position = {static_cast<float>(-150 + 100 * i), 0.0f, 30.0f};
            p.velocity = {300.0f, 50.0f * static_cast<float>(i), 0.0f};
            p.gravity = i == 2 ? 800.0f : 0.0f;
            p.kind = kinds[i];
            server->projectiles.push_back(p);
        }
    }

    void handshake(unsigned n, std::string_view userinfo) {
        const auto from = sender_address(n);
        port->sent.clear();
        port->inbound.push_back({from, oob("getchallenge")});
        server->tick(0.0f, nullptr);
        for (const auto& reply : port->sent) {
            const std::string text(reply.bytes.begin(), reply.bytes.end());
            const std::string prefix =
                "\xFF\xFF\xFF\xFF"
                "challengeResponse ";
            if (reply.address != from || !text.starts_with(prefix)) continue;
            const std::string connect =
                "connect " + text.substr(prefix.size()) + " \"" + std::string(userinfo) + "\"";
            port->inbound.push_back({from, oob(connect)});
        }
    }

    void check() const {
        std::uint64_t seen = 0;
        for (const auto& [key, client] : server->clients) {
            if (client.slot >= server->max_clients) std::abort();
            if ((seen & (1ull << client.slot)) != 0) std::abort();
            seen |= 1ull << client.slot;
            if (client.history.size() > engine::ServerClient::kHistorySize) std::abort();
        }
        if (seen != server->slot_mask) std::abort();
        if (static_cast<std::size_t>(std::popcount(server->slot_mask)) != server->clients.size())
            std::abort();
        if (server->pending_events.size() > engine::ServerState::kMaxPendingEvents) std::abort();
        if (server->handshake.size() > net::ServerHandshake::kMaxEntries) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const game::World world = fixture_world();
    Run run;
    std::size_t at = 0;
    const auto take = [&](std::size_t n) {
        n = std::min(n, size - at);
        std::span<const std::uint8_t> out(data + at, n);
        at += n;
        return out;
    };
    while (at < size) {
        const std::uint8_t kind = data[at++];
        const unsigned sender = kind & 7;
        if (kind < 0xC0) {
            const std::size_t length = at < size ? data[at++] : 0;
            const auto bytes = take(length);
            if (kind < 0x40) {
                run.port->inbound.push_back({sender_address(sender), {bytes.begin(), bytes.end()}});
            } else if (kind < 0x80) {
                auto datagrams = run.channels[sender].encode(bytes);
                if (datagrams) {
                    for (auto& d : datagrams.value())
                        run.port->inbound.push_back({sender_address(sender), std::move(d)});
                }
            } else {
                run.handshake(sender, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
            }
        } else {
            const bool with_world = at < size && (data[at++] & 0x20) != 0;
            const auto ms = std::chrono::milliseconds(kind & 0x3F);
            *run.now += ms;
            run.port->sent.clear();
            run.server->tick(std::chrono::duration<float>(ms).count(), with_world ? &world : nullptr);
        }
        run.check();
    }
    run.server->tick(0.05f, &world);
    run.check();
    return 0;
}
