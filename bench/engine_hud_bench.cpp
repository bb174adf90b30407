// The HUD's CPU cost: a busy frame (six kill-feed lines, 64 damage numbers, every powerup,
// every flash and tint) through draw_hud, against queueing its own output (the same rectangles
// and texts, read back from the layer) straight into the layer.
#include <benchmark/benchmark.h>

#include "engine/ui/hud_test_util.hpp"

namespace {

using namespace kr::engine;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

void BM_DrawBusyHud(benchmark::State& state) {
    const testing_hud::BusyHud busy;
    kr::renderer::TextLayer layer;
    const HudTarget target{layer, kWidth, kHeight, testing_hud::looking_along_x()};
    for (auto _ : state) {
        layer.reset(kWidth, kHeight);
        draw_hud(target, busy.in);
        benchmark::DoNotOptimize(layer.vertices().data());
    }
    state.counters["vertices"] = static_cast<double>(layer.vertices().size());
}
BENCHMARK(BM_DrawBusyHud)->Unit(benchmark::kMicrosecond);

void BM_RequeueBusyHudOutput(benchmark::State& state) {
    const testing_hud::BusyHud busy;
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
BENCHMARK(BM_RequeueBusyHudOutput)->Unit(benchmark::kMicrosecond);

}  // namespace
