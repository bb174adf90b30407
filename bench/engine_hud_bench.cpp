// The HUD's CPU cost: a busy frame (six kill-feed lines, 64 damage numbers, every powerup,
// every flash and tint), then the same with a 16-bot scoreboard and an open console of 31 full
// lines, through draw_hud, against queueing its own output (the same rectangles and texts, read
// back from the layer) straight into the layer.
#include <benchmark/benchmark.h>

#include "engine/ui/hud_test_util.hpp"

namespace {

using namespace kr::engine;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

template <typename Busy>
void BM_DrawHud(benchmark::State& state) {
    const Busy busy;
    kr::renderer::TextLayer layer;
    const HudTarget target{layer, kWidth, kHeight, testing_hud::looking_along_x()};
    for (auto _ : state) {
        layer.reset(kWidth, kHeight);
        draw_hud(target, busy.in);
        benchmark::DoNotOptimize(layer.vertices().data());
    }
    state.counters["vertices"] = static_cast<double>(layer.vertices().size());
}
BENCHMARK(BM_DrawHud<testing_hud::BusyHud>)->Name("BM_DrawBusyHud")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawHud<testing_hud::BusyOverlays>)
    ->Name("BM_DrawBusyHudWithOverlays")
    ->Unit(benchmark::kMicrosecond);

template <typename Busy>
void BM_RequeueHudOutput(benchmark::State& state) {
    const Busy busy;
    const kr::testsupport::Requeue requeue(
        testing_hud::draw(busy.in, {kWidth, kHeight, testing_hud::looking_along_x()}));
    kr::renderer::TextLayer layer;
    for (auto _ : state) {
        layer.reset(kWidth, kHeight);
        requeue.into(layer);
        benchmark::DoNotOptimize(layer.vertices().data());
    }
    state.counters["vertices"] = static_cast<double>(layer.vertices().size());
}
BENCHMARK(BM_RequeueHudOutput<testing_hud::BusyHud>)
    ->Name("BM_RequeueBusyHudOutput")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequeueHudOutput<testing_hud::BusyOverlays>)
    ->Name("BM_RequeueBusyHudWithOverlaysOutput")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
