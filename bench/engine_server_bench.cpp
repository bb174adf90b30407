// The listen server's 0.05 s tick (one snapshot step, 3 new commands from every client) on the
// arena with 1 and 64 in-memory clients, and the bytes a client receives with 16 players moving
// at 20 Hz: the delta stream the server sends against the same steps sent as full snapshots.
#include <chrono>
#include <cmath>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "engine/net/server_test_util.hpp"
#include "net/channel.hpp"
#include "support/brush_world.hpp"

namespace {

using namespace std::chrono_literals;
using kr::engine::testing_server::address;
using kr::engine::testing_server::ServerRig;

const kr::game::World& arena_world() {
    static const kr::game::World world = kr::game::World::from_bsp(kr::testsupport::arena().build());
    return world;
}

// `players` clients on the arena, each at its own spot.
void join_all(ServerRig& rig, int players) {
    for (int i = 0; i < players; ++i) {
        const std::string ip = "10.1.0." + std::to_string(1 + i);  // one entry per IP
        rig.join(address(ip.c_str(), 1000), "\\name\\p" + std::to_string(i), &arena_world());
    }
    if (rig.server->clients.size() != static_cast<std::size_t>(players)) std::abort();
    for (auto& [key, client] : rig.server->clients) {
        const float a = static_cast<float>(client.slot) * 0.3f;
        client.move_state.stand_at({std::cos(a) * 96.0f, std::sin(a) * 96.0f, 24.0f}, glm::vec3(0.0f));
    }
}

// Three new 16 ms commands from every client, running and turning.
void send_commands(ServerRig& rig, int round) {
    for (auto& client : rig.clients) {
        std::vector<kr::net::UserCmd> commands;
        for (int i = 0; i < 3; ++i) {
            auto c = client.command({}, 16);
            c.forward = 127;
            c.right = static_cast<std::int8_t>((round / 10) % 2 == 0 ? 60 : -60);
            c.yaw = static_cast<std::uint16_t>(round * 700 + i * 200);
            commands.push_back(c);
        }
        client.send(commands);
    }
}

void BM_ServerTick(benchmark::State& state) {
    const int players = static_cast<int>(state.range(0));
    ServerRig rig(64);
    join_all(rig, players);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        send_commands(rig, round++);
        rig.clock.advance(50ms);
        state.ResumeTiming();
        rig.server->tick(0.05f, &arena_world());
        state.PauseTiming();
        for (auto& client : rig.clients) client.pump();
        state.ResumeTiming();
    }
    state.counters["clients"] = players;
}
BENCHMARK(BM_ServerTick)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

// Bytes of the channel datagrams one message becomes.
std::size_t datagram_bytes(const std::vector<std::uint8_t>& message) {
    kr::net::NetChannel channel;
    std::size_t total = 0;
    const auto datagrams = channel.encode(message);
    for (const auto& datagram : datagrams.value()) total += datagram.size();
    return total;
}

void BM_SixteenPlayersStream(benchmark::State& state) {
    constexpr int kPlayers = 16;
    constexpr int kSteps = 400;  // 20 s
    double per_client = 0.0;
    double ratio = 0.0;
    for (auto _ : state) {
        ServerRig rig(64);
        join_all(rig, kPlayers);
        std::vector<std::size_t> before;
        for (auto& client : rig.clients) before.push_back(client.bytes);
        std::size_t full_only = 0;
        const auto& watcher = rig.clients.front();
        std::size_t watched = watcher.usable();
        for (int step = 0; step < kSteps; ++step) {
            send_commands(rig, step);
            if (step % 20 == 0) rig.server->queue_event(kr::net::server_event::PlayerKilled{1, 2, 2});
            rig.tick(0.05f, &arena_world());
            if (watcher.usable() != watched) {
                watched = watcher.usable();
                full_only += datagram_bytes(watcher.latest->encode().value());
            }
        }
        std::size_t received = 0;
        for (std::size_t i = 0; i < rig.clients.size(); ++i) received += rig.clients[i].bytes - before[i];
        const double seconds = kSteps * 0.05;
        per_client = static_cast<double>(received) / kPlayers / seconds;
        ratio = static_cast<double>(watcher.bytes - before[0]) / static_cast<double>(full_only);
    }
    state.counters["bytes_per_s_per_client"] = per_client;
    state.counters["delta_over_full"] = ratio;
}
BENCHMARK(BM_SixteenPlayersStream)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
