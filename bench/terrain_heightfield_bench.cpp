// The terrain's hot queries on the built-in island (2400 × 2200 samples): height_at on random
// points (cache-miss bound) and along a row, the longest trace_segment (8192 steps, then the
// bisection), and one chunk mesh at full detail (4225 vertices, four height_at calls each).
// Also the tilt samples of four bots (16 points around them) by height_at and by heights_at.
#include <array>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/vec2.hpp>

#include "terrain/mesh.hpp"
#include "terrain/terrain.hpp"

namespace {

const kr::terrain::Heightmap& island() {
    static const kr::terrain::Heightmap map = kr::terrain::generate_synthetic_island();
    return map;
}

// Points spread over the whole grid by a fixed linear congruential sequence.
std::vector<glm::vec2> random_points(std::size_t count) {
    std::vector<glm::vec2> points;
    points.reserve(count);
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    };
    for (std::size_t k = 0; k < count; ++k) {
        points.push_back({-14400.0f + next() * 28788.0f, -13200.0f + next() * 26388.0f});
    }
    return points;
}

void BM_HeightAtRandom(benchmark::State& state) {
    const auto& map = island();
    const std::vector<glm::vec2> points = random_points(1 << 16);
    std::size_t k = 0;
    for (auto _ : state) {
        const glm::vec2 p = points[k++ & (points.size() - 1)];
        benchmark::DoNotOptimize(map.height_at(p.x, p.y));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeightAtRandom);

void BM_HeightAtSequential(benchmark::State& state) {
    const auto& map = island();
    float x = -14000.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.height_at(x, 100.0f));
        x += 1.0f;
        if (x > 14000.0f) x = -14000.0f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeightAtSequential);

// Four bots, each sampled 16 units in front, behind, left and right, as the rig's tilt does.
struct TiltPoints {
    std::array<float, 16> x;
    std::array<float, 16> y;
};
TiltPoints tilt_points(float shift) {
    TiltPoints p;
    const float dx[] = {16.0f, -16.0f, -4.0f, 4.0f};
    const float dy[] = {4.0f, -4.0f, 16.0f, -16.0f};
    for (int d = 0; d < 4; ++d) {
        for (int bot = 0; bot < 4; ++bot) {
            p.x[d * 4 + bot] = 1000.0f + 150.0f * static_cast<float>(bot) + dx[d] + shift;
            p.y[d * 4 + bot] = 2000.0f + 40.0f * static_cast<float>(bot) + dy[d];
        }
    }
    return p;
}

void BM_TiltSamplesOneByOne(benchmark::State& state) {
    const auto& map = island();
    const TiltPoints p = tilt_points(0.0f);
    std::array<float, 16> z;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.x.data());
        for (std::size_t k = 0; k < z.size(); ++k) z[k] = map.height_at(p.x[k], p.y[k]);
        benchmark::DoNotOptimize(z.data());
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_TiltSamplesOneByOne);

void BM_TiltSamplesTogether(benchmark::State& state) {
    const auto& map = island();
    const TiltPoints p = tilt_points(0.0f);
    std::array<float, 16> z;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.x.data());
        map.heights_at(p.x, p.y, z);
        benchmark::DoNotOptimize(z.data());
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_TiltSamplesTogether);

// Corner to corner, high above the island and ending just under the sea at the far corner: all
// 8192 steps are marched before the crossing, then the bisection and the normal.
void BM_TraceSegmentWorstCase(benchmark::State& state) {
    const auto& map = island();
    const glm::vec3 start{-14000.0f, -13000.0f, 5000.0f};
    const glm::vec3 end{14000.0f, 13000.0f, -1.0f};
    float fraction = 0.0f;
    for (auto _ : state) {
        const kr::terrain::TerrainHit hit = map.trace_segment(start, end);
        fraction = hit.fraction;
        benchmark::DoNotOptimize(hit);
    }
    state.counters["fraction"] = fraction;  // near 1: the hit is in the last step
}
BENCHMARK(BM_TraceSegmentWorstCase)->Unit(benchmark::kMicrosecond);

void BM_ChunkMeshLod0(benchmark::State& state) {
    const auto& map = island();
    for (auto _ : state) {
        kr::terrain::TerrainChunkMesh mesh = kr::terrain::build_chunk_mesh(map, 18, 17, 0);
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.SetBytesProcessed(state.iterations() * 4225 * sizeof(kr::terrain::TerrainVertex));
}
BENCHMARK(BM_ChunkMeshLod0)->Unit(benchmark::kMicrosecond);

}  // namespace
