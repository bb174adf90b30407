// The menu's CPU cost on its biggest page: the map list with 2,000 maps, scrolled to the
// middle with a hovered row, through Menu::draw, against queueing its own output (the same
// rectangles and texts, read back from the layer) straight into the layer.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "common/cvar.hpp"
#include "engine/ui/menu.hpp"
#include "support/quad_reader.hpp"

namespace {

using namespace kr::engine;

constexpr float kWidth = 1920;
constexpr float kHeight = 1080;

Menu big_map_list() {
    Menu m;
    m.open = true;
    m.in_game = true;
    m.page = MenuPage::SelectMap;
    for (int i = 0; i < 2000; ++i) m.maps.push_back(fmt::format("maps/arena_{:04}.bsp", i));
    m.list_scroll = 1000;
    m.selection = 1005;
    m.cursor = {960, 700};
    return m;
}

void BM_DrawMapListMenu(benchmark::State& state) {
    const Menu menu = big_map_list();
    const kr::common::CvarRegistry cvars;
    kr::renderer::TextLayer layer;
    for (auto _ : state) {
        layer.reset(1920, 1080);
        menu.draw(layer, cvars, kWidth, kHeight);
        benchmark::DoNotOptimize(layer.vertices().data());
    }
    state.counters["vertices"] = static_cast<double>(layer.vertices().size());
}
BENCHMARK(BM_DrawMapListMenu)->Unit(benchmark::kMicrosecond);

void BM_RequeueMapListMenuOutput(benchmark::State& state) {
    const Menu menu = big_map_list();
    const kr::common::CvarRegistry cvars;
    kr::renderer::TextLayer layer;
    layer.reset(1920, 1080);
    menu.draw(layer, cvars, kWidth, kHeight);
    const kr::testsupport::Requeue requeue(kr::testsupport::read_quads(layer));
    for (auto _ : state) {
        layer.reset(1920, 1080);
        requeue.into(layer);
        benchmark::DoNotOptimize(layer.vertices().data());
    }
    state.counters["vertices"] = static_cast<double>(layer.vertices().size());
}
BENCHMARK(BM_RequeueMapListMenuOutput)->Unit(benchmark::kMicrosecond);

}  // namespace
