// Loading a terrain level without a renderer: App::load_terrain_map("br_reunion") in a folder
// without the level's files (so on the built-in island, as a fresh install plays it), against
// building the island alone, which it cannot do without; and the three hashed scatters on the
// island with their models registered, which should cost a small share of the island.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/level/decoration.hpp"
#include "support/temp_tree.hpp"
#include "terrain/terrain.hpp"

namespace {

using namespace kr;

void quiet_logs() {
    // Only the warnings: the load's info lines would be part of what is measured otherwise.
    common::init_logging();
    common::LogDirectives quiet;
    quiet.default_level = common::LogLevel::Warn;
    common::set_log_directives(quiet);
}

void BM_GenerateSyntheticIsland(benchmark::State& state) {
    for (auto _ : state) {
        terrain::Heightmap map = terrain::generate_synthetic_island();
        benchmark::DoNotOptimize(map.heights.data());
    }
}
BENCHMARK(BM_GenerateSyntheticIsland)->Unit(benchmark::kMillisecond);

void BM_LoadTerrainMapWithoutRenderer(benchmark::State& state) {
    quiet_logs();
    // No assets/maps here: the island is built, as it is without the level's files.
    const testsupport::TempTree tree;
    const testsupport::WorkingFolder here(tree.root());
    engine::App app(std::make_shared<filesystem::Vfs>(), 640, 480, std::nullopt, engine::net_request::Solo{},
                    false, 0, false, std::nullopt, std::nullopt,
                    [](const char*) { return std::optional<std::string>(); });
    for (auto _ : state) {
        app.load_terrain_map("br_reunion");
        benchmark::DoNotOptimize(app.terrain.get());
    }
}
BENCHMARK(BM_LoadTerrainMapWithoutRenderer)->Unit(benchmark::kMillisecond);

void BM_ThreeScattersOnTheIsland(benchmark::State& state) {
    static const terrain::Heightmap island = terrain::generate_synthetic_island();
    std::size_t placed = 0;
    for (auto _ : state) {
        const engine::Scatter rocks = engine::scatter_rocks(island, 40.0f);
        const engine::Scatter tufts = engine::scatter_grass_tufts(island, 29.15476f);
        const engine::Scatter stones = engine::scatter_proc_rocks(island, 45.726147f);
        placed = rocks.props.size() + tufts.props.size() + stones.props.size();
        benchmark::DoNotOptimize(placed);
    }
    state.counters["props"] = static_cast<double>(placed);
}
BENCHMARK(BM_ThreeScattersOnTheIsland)->Unit(benchmark::kMillisecond);

}  // namespace
