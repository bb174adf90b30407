// Building the built-in island: 5.28 M samples with six noise octaves each, done at every
// terrain load that falls back to it.
#include <benchmark/benchmark.h>

#include "terrain/terrain.hpp"

namespace {

void BM_GenerateSyntheticIsland(benchmark::State& state) {
    for (auto _ : state) {
        kr::terrain::Heightmap map = kr::terrain::generate_synthetic_island();
        benchmark::DoNotOptimize(map.heights.data());
    }
}
BENCHMARK(BM_GenerateSyntheticIsland)->Unit(benchmark::kMillisecond);

}  // namespace
