// The listen server's simulation on pillar_field(16, 16, 0): a 1/60 s tick with 32 server bots,
// 32 in-memory clients and 200 rockets, and the projectile step alone (200 rockets, nobody in
// the table) against 200 bare trace_box calls over the same segments.
#include <chrono>
#include <cmath>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "collision/collision.hpp"
#include "engine/net/server_test_util.hpp"
#include "support/brush_world.hpp"

namespace {

using namespace std::chrono_literals;
using kr::engine::ServerProjectile;
using kr::engine::testing_server::address;
using kr::engine::testing_server::ServerRig;

// Three benchmarks share one static world and one rocket generator. The two server runs refill the
// projectile list before each tick with the timer stopped, so every timed tick starts from the
// same 200 rockets; the third traces one frame of those flights directly against the world's
// collision.
constexpr float kFrame = 1.0f / 60.0f;

// The world is built on the first call and reused by later ones. Its eight spawn points run
// diagonally, from (64, 96) for i = 0 to (960, 796) for i = 7.
const kr::game::World& field() {
    static const kr::game::World world = [] {
        kr::testsupport::BrushWorld w = kr::testsupport::pillar_field(16, 16, 0);
        for (int i = 0; i < 8; ++i) {
            const std::string origin =
                std::to_string(64 + 128 * i) + " " + std::to_string(96 + 100 * i) + " 24";
            w.entity({{"classname", "info_player_deathmatch"}, {"origin", origin}});
        }
        return kr::game::World::from_bsp(w.build());
    }();
    return world;
}

// 200 rockets at z = 40 over the field, spread over its area, flying in many directions.
std::vector<ServerProjectile> rockets(kr::engine::ServerTime now) {
    // The list depends only on the index, apart from the expiry, so repeated calls give the same
    // flights. The modulo keeps x and y within 32 to 991: i = 26 gives 962 % 960 = 2, so x = 34.
    std::vector<ServerProjectile> out;
    for (int i = 0; i < 200; ++i) {
        ServerProjectile p;
        p.expiry = now + 5s;
        p.id = static_cast<std::uint32_t>(i + 1);
        p.position = {32.0f + static_cast<float>((i * 37) % 960), 32.0f + static_cast<float>((i * 53) % 960),
                      40.0f};
        const float a = static_cast<float>(i) * 0.7f;
        p.velocity = {900.0f * std::cos(a), 900.0f * std::sin(a), 0.0f};
        p.owner = 63;
        out.push_back(p);
    }
    return out;
}

void BM_SimTick(benchmark::State& state) {
    ServerRig rig(64);
    for (int i = 0; i < 32; ++i) {
        const std::string ip = "10.2.0." + std::to_string(1 + i);
        rig.join(address(ip.c_str(), 1000), "\\name\\c" + std::to_string(i), &field());
    }
    for (int i = 0; i < 32; ++i) rig.server->add_bot("bot" + std::to_string(i), 2);
    // The joined clients and the bots must fill all 64 places, otherwise the timings would
    // describe a smaller load.
    if (rig.server->clients.size() != 64) std::abort();
    for (auto& [key, client] : rig.server->clients) {
        client.health = 30000;  // nobody dies during the run
        client.move_state.stand_at({32.0f + 30.0f * client.slot, 500.0f, 0.0f}, glm::vec3(0.0f));
    }
    const auto base = rockets(rig.clock.now());
    int frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.server->projectiles = rockets(rig.clock.now());
        for (auto& client : rig.clients) {
            auto c = client.command({}, 16);
            c.forward = 127;
            // The cast wraps modulo 65536, so the view keeps turning: frame 132 gives 66000, which
            // becomes 464.
            c.yaw = static_cast<std::uint16_t>(frame * 500);
            client.send(c);
        }
        ++frame;
        // A float duration does not convert implicitly to the clock's integer ticks, hence the
        // cast.
        rig.clock.advance(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<float>(kFrame)));
        state.ResumeTiming();
        rig.server->tick(kFrame, &field());
        state.PauseTiming();
        for (auto& client : rig.clients) client.pump();
        // Damage is undone after each tick so that it cannot add up over a long run.
        for (auto& [key, client] : rig.server->clients) client.health = 30000;
        // The timer must be running again when the next iteration calls PauseTiming.
        state.ResumeTiming();
    }
    (void)base;
}
BENCHMARK(BM_SimTick)->Unit(benchmark::kMicrosecond);

void BM_ProjectileStep(benchmark::State& state) {
    ServerRig rig(64);
    rig.server->tick(0.0f, &field());  // the pickup load, once
    for (auto _ : state) {
        state.PauseTiming();
        rig.server->projectiles = rockets(rig.clock.now());
        rig.server->pending_events.clear();  // nobody takes the explosions here
        state.ResumeTiming();
        rig.server->tick(kFrame, &field());
    }
}
BENCHMARK(BM_ProjectileStep)->Unit(benchmark::kMicrosecond);

void BM_BareTraces(benchmark::State& state) {
    const auto list = rockets({});
    const auto& world = field().collision;
    for (auto _ : state) {
        for (const ServerProjectile& p : list) {
            // Each segment is one tick of flight, 900 / 60 = 15 units: rocket 0 goes from x = 32
            // to x = 47.
            const auto trace = world.trace_box(p.position, p.position + p.velocity * kFrame, glm::vec3(0.0f),
                                               glm::vec3(0.0f), kr::collision::kMaskPlayerSolid);
            benchmark::DoNotOptimize(trace);
        }
    }
}
BENCHMARK(BM_BareTraces)->Unit(benchmark::kMicrosecond);

}  // namespace
