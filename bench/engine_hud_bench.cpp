// The HUD's CPU cost: a busy frame (six kill-feed lines, 64 damage numbers, every powerup,
// every flash and tint) through draw_hud, against queueing its own output (the same rectangles
// and texts, read back from the layer) straight into the layer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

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

// One draw_rect or draw_text call, in the order the HUD made them.
struct Call {
    std::size_t index;
    const kr::testsupport::QuadRect* rect;
    const kr::testsupport::TextRun* text;
};

void BM_RequeueBusyHudOutput(benchmark::State& state) {
    const testing_hud::BusyHud busy;
    const kr::testsupport::Quads quads =
        testing_hud::draw(busy.in, {kWidth, kHeight, testing_hud::looking_along_x()});
    std::vector<Call> calls;
    for (const auto& r : quads.rects) calls.push_back({r.index, &r, nullptr});
    for (const auto& t : quads.texts) calls.push_back({t.index, nullptr, &t});
    std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.index < b.index; });
    kr::renderer::TextLayer layer;
    for (auto _ : state) {
        layer.reset(kWidth, kHeight);
        for (const Call& c : calls) {
            if (c.rect) {
                layer.draw_rect(c.rect->x, c.rect->y, c.rect->w, c.rect->h, c.rect->colour);
            } else {
                layer.draw_text(c.text->x, c.text->y, c.text->scale, c.text->colour, c.text->text);
            }
        }
        benchmark::DoNotOptimize(layer.vertices().data());
    }
    state.counters["vertices"] = static_cast<double>(layer.vertices().size());
}
BENCHMARK(BM_RequeueBusyHudOutput)->Unit(benchmark::kMicrosecond);

}  // namespace
