// The whole 2-D phase with every overlay on (make_busy_app: the HUD, the zone overlays, the
// scope, the status overlays, every panel with 200 placed props, the minimap and the wheel)
// against queueing its own output (the same rectangles and texts, read back from the layer)
// straight into the layer.
#include <benchmark/benchmark.h>

#include "engine/frame/overlays_test_util.hpp"

namespace {

using namespace kr::engine;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

void BM_Draw2dPhase(benchmark::State& state) {
    auto app = testing_overlays::make_busy_app();
    kr::renderer::TextLayer layer;
    const HudTarget target{layer, kWidth, kHeight, testing_hud::looking_along_x()};
    for (auto _ : state) {
        layer.reset(kWidth, kHeight);
        draw_2d_phase(*app, target);
        benchmark::DoNotOptimize(layer.vertices().data());
    }
    state.counters["vertices"] = static_cast<double>(layer.vertices().size());
}
BENCHMARK(BM_Draw2dPhase)->Unit(benchmark::kMicrosecond);

void BM_Requeue2dPhaseOutput(benchmark::State& state) {
    auto app = testing_overlays::make_busy_app();
    kr::renderer::TextLayer layer;
    layer.reset(kWidth, kHeight);
    draw_2d_phase(*app, {layer, kWidth, kHeight, testing_hud::looking_along_x()});
    const kr::testsupport::Requeue requeue(kr::testsupport::read_quads(layer));
    for (auto _ : state) {
        layer.reset(kWidth, kHeight);
        requeue.into(layer);
        benchmark::DoNotOptimize(layer.vertices().data());
    }
    state.counters["vertices"] = static_cast<double>(layer.vertices().size());
}
BENCHMARK(BM_Requeue2dPhaseOutput)->Unit(benchmark::kMicrosecond);

}  // namespace
