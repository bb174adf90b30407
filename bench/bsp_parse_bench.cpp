// Map load costs: parse_bsp on a ~32 MB generated map against a plain copy of its bytes, and
// patch tessellation throughput at the collision (4) and drawing (5) levels.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bsp/bsp.hpp"
#include "bsp/patch.hpp"
#include "support/bsp_builder.hpp"

namespace {

using namespace kr;

// Builds one large map image in memory and times parsing it and copying its bytes, then times
// subdividing small patches. The image is made on the first call and kept in a function static, so
// the parse and copy benchmarks read identical bytes and neither pays for building it inside its
// timed loop. The patch benchmark does not use the image: it makes its own grids before timing and
// takes the subdivision level from its registered argument.
const std::vector<std::uint8_t>& big_map() {
    static const std::vector<std::uint8_t> file = [] {
        bsp::Bsp map = testsupport::sample_bsp();
        std::string entities;
        // Whole records are appended until the text reaches 1 MiB, so it overshoots by less than
        // one record and never ends in the middle of one.
        while (entities.size() < (1u << 20)) {
            entities +=
                "{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"16 32 24\"\n\"angle\" \"90\"\n}\n";
        }
        map.entity_text = entities;
        for (int i = 0; i < 20000; ++i) {
            const auto f = static_cast<float>(i);
            // Each box is 8 units wide and shifted one unit along the diagonal from the one
            // before, so neighbours overlap: box 5 spans 5 to 13 on each axis, box 6 spans 6 to
            // 14.
            testsupport::add_box_brush(map, {f, f, f}, {f + 8.0f, f + 8.0f, f + 8.0f}, 0);
        }
        // The resizes keep the elements already present and append copies of one value. The [0]
        // reads need the sample map to hold at least one node, leaf, vertex and surface.
        map.nodes.resize(40000, map.nodes[0]);
        map.leafs.resize(40000, map.leafs[0]);
        map.leaf_surfaces.resize(200000, 1);
        map.draw_verts.resize(400000, map.draw_verts[0]);
        map.draw_indexes.resize(600000, 2);
        map.surfaces.resize(20000, map.surfaces[0]);
        map.lightmaps.resize(128 * bsp::kLightmapPageBytes, 0x40);
        map.light_grid.resize(1u << 20, 3);
        map.visibility.rows.resize(1u << 20, 0xff);
        return testsupport::build_bsp(map);
    }();
    return file;
}

void BM_ParseBsp(benchmark::State& state) {
    const auto& file = big_map();
    for (auto _ : state) {
        auto parsed = bsp::parse_bsp(file);
        if (!parsed) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    state.counters["MB"] = static_cast<double>(file.size()) / 1e6;
}
BENCHMARK(BM_ParseBsp)->Unit(benchmark::kMillisecond);

// The floor parse_bsp is measured against: one copy of the same bytes.
void BM_CopyMapBytes(benchmark::State& state) {
    const auto& file = big_map();
    for (auto _ : state) {
        // The vector is made inside the loop, so the measured floor includes allocating and
        // zeroing the buffer as well as the memcpy.
        std::vector<std::uint8_t> copy(file.size());
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as observed; without it the memcpy could be
        // dropped as a dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_CopyMapBytes)->Unit(benchmark::kMillisecond);

// 1000 curved 3 x 3 patches, vertices produced per second.
void BM_TessellatePatches(benchmark::State& state) {
    const auto level = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::vector<bsp::DrawVert>> patches;
    for (int i = 0; i < 1000; ++i) {
        auto grid = testsupport::patch_grid(3, 3);
        // Index 4 is the middle control point of the 3 x 3 grid. Its height cycles through 0 to
        // 16, so patch 20 gets 3.
        grid[4].position.z = static_cast<float>(i % 17);
        grid[4].normal = {0.3f, 0.1f, 0.9f};
        patches.push_back(std::move(grid));
    }
    std::int64_t vertices = 0;
    for (auto _ : state) {
        for (const auto& grid : patches) {
            auto mesh = bsp::tessellate_patch(grid, 3, 3, level);
            vertices += static_cast<std::int64_t>(mesh->vertices.size());
            benchmark::DoNotOptimize(mesh);
        }
    }
    state.counters["vertices/s"] =
        benchmark::Counter(static_cast<double>(vertices), benchmark::Counter::kIsRate);
    // kInvert takes the reciprocal of the rate: 200 million vertices per second come out as 5e-9
    // seconds for each.
    state.counters["ns/vertex"] = benchmark::Counter(
        static_cast<double>(vertices), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TessellatePatches)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace
