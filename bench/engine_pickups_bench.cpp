// Phase 12 of one frame with 256 present pickups that the player does not touch, half on his
// floor out of reach and half on other floors, against a bare loop doing the same two axis tests
// over the same list. The phase should cost at most about twice the loop, and allocate nothing:
// every allocation during the timed loop is counted and reported per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "engine/app/app.hpp"

// The counting operator new below pairs malloc with free; g++ takes the inlined pair for a
// mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kr::engine::App;

constexpr float kFrame = 1.0f / 125.0f;
constexpr int kPickups = 256;

std::unique_ptr<App> app_with_pickups() {
    auto app = std::make_unique<App>(std::make_shared<kr::filesystem::Vfs>(), 640, 480,
                                     std::string("maps/bench.bsp"), kr::engine::net_request::Solo{}, false, 0,
                                     false, std::nullopt, std::nullopt);
    app->game_clock = 10.0;
    app->game_time = 10.0f;
    app->match_start = 0.0f;
    app->match_clock_origin = 0.0f;
    app->player_move.origin = {0.0f, 0.0f, 24.0f};
    for (int i = 0; i < kPickups; ++i) {
        kr::game::MapPickup pickup;
        pickup.kind = kr::game::PickupKind::Armor;
        pickup.amount = 5;
        pickup.respawn_delay = 25.0f;
        const float along = 64.0f + 48.0f * static_cast<float>(i / 2);
        // Even ones on the player's floor, odd ones a floor up.
        pickup.position = {along, 16.0f, i % 2 == 0 ? 24.0f : 280.0f};
        app->pickups.push_back(pickup);
    }
    return app;
}

bool touches(glm::vec3 player, glm::vec3 item) {
    if (!(std::fabs(item.z - player.z) <= 72.0f)) return false;
    const float dx = item.x - player.x;
    const float dy = item.y - player.y;
    return dx * dx + dy * dy <= 36.0f * 36.0f;
}

void report_allocations(benchmark::State& state, std::size_t before) {
    const std::size_t allocations = g_allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_PickupsPhase(benchmark::State& state) {
    auto app = app_with_pickups();
    const std::size_t before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        app->pickups_phase(kFrame);
        benchmark::DoNotOptimize(app->pickups.data());
    }
    report_allocations(state, before);
    if (app->armor != 0) state.SkipWithError("a pickup was taken");
}
BENCHMARK(BM_PickupsPhase);

void BM_BareTouchLoop(benchmark::State& state) {
    auto app = app_with_pickups();
    const glm::vec3 origin = app->player_move.origin;
    for (auto _ : state) {
        std::size_t touched = 0;
        for (const auto& pickup : app->pickups) {
            if (pickup.present() && touches(origin, pickup.position)) ++touched;
        }
        benchmark::DoNotOptimize(touched);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareTouchLoop);

}  // namespace
