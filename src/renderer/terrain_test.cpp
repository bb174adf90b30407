// The terrain chunk cache without a GPU: a counting mesh builder over in-memory heightmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include <glm/gtc/matrix_transform.hpp>

#include "renderer/camera.hpp"
#include "renderer/terrain.hpp"
#include "support/log_capture.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::renderer {
namespace {

// A flat grid at height 0 with the uniform rock splat.
std::shared_ptr<const terrain::Heightmap> grid(std::uint64_t width, std::uint64_t height, float cell,
                                               float origin_x = 0.0f, float origin_y = 0.0f) {
    testsupport::HeightmapSpec spec;
    spec.width = width;
    spec.height = height;
    spec.units_per_sample = cell;
    spec.origin_x = origin_x;
    spec.origin_y = origin_y;
    return std::make_shared<const terrain::Heightmap>(testsupport::make_heightmap(spec));
}

// Counts builds per key; its meshes have the sizes build_chunk_mesh gives at that level, flat
// at height 0, so the cache's byte counts are the real ones.
struct CountingBuilder {
    std::shared_ptr<std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>, int>> builds =
        std::make_shared<std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>, int>>();

    terrain::TerrainChunkMesh operator()(const terrain::Heightmap&, std::uint32_t cx, std::uint32_t cy,
                                         std::uint8_t lod) const {
        ++(*builds)[{cx, cy, lod}];
        const std::uint32_t d = terrain::kChunkCells >> lod;
        terrain::TerrainChunkMesh mesh;
        mesh.vertices.resize(std::size_t{d + 1} * (d + 1));
        mesh.indices.resize(std::size_t{6} * d * d);
        return mesh;
    }
    int total() const {
        int n = 0;
        for (const auto& [key, count] : *builds) n += count;
        return n;
    }
};

std::shared_ptr<const terrain::Heightmap> flat_map(std::uint64_t side, float cell) {
    return grid(side, side, cell);
}

TEST(TerrainChunks, ChunksPerAxisAreTheCellsOver64RoundedUp) {
    const struct {
        std::uint64_t samples;
        std::uint32_t chunks;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {65, 1}, {66, 2}, {129, 2}, {130, 3}, {2400, 38}, {2200, 35}};
    for (const auto& c : cases) EXPECT_EQ(terrain_chunk_count(c.samples), c.chunks) << c.samples;
    // The grid the cache walks: 65² samples are one chunk, 66² are 2 x 2.
    for (const auto& [side, chunks] : {std::pair{65u, 1u}, {66u, 2u}}) {
        CountingBuilder builder;
        TerrainChunkCache cache(flat_map(side, 1.0f), builder);
        EXPECT_EQ(cache.chunks_x(), chunks);
        EXPECT_EQ(cache.chunks_y(), chunks);
        cache.update({0, 0, 100});
        EXPECT_EQ(cache.visible().size(), std::size_t{chunks} * chunks);
    }
}

TEST(TerrainChunks, TheLevelComesFromTheDistanceToTheChunkCentre) {
    const struct {
        float distance;
        std::uint8_t lod;
    } levels[] = {{0.0f, 0},    {1999.9f, 0},  {2000.0f, 1}, {5999.0f, 1},
                  {6000.0f, 2}, {14000.0f, 3}, {30000.0f, 3}};
    for (const auto& c : levels) EXPECT_EQ(terrain_lod(c.distance), c.lod) << c.distance;

    // One chunk of cell 1 centred on (32, 32) at height 0; the eye straight above it.
    CountingBuilder builder;
    TerrainChunkCache cache(flat_map(65, 1.0f), builder);
    for (const auto& c : {std::pair{1999.9f, 0}, {2000.0f, 1}}) {
        cache.update({32, 32, c.first});
        ASSERT_EQ(cache.visible().size(), 1u);
        EXPECT_EQ(cache.visible()[0].lod, c.second) << c.first;
    }
}

TEST(TerrainChunks, OnlyCentresWithin22000UnitsAcrossAreProcessed) {
    // One chunk of cell 10: its centre is (320, 320).
    const struct {
        float dx;
        bool processed;
        std::uint8_t lod;
    } cases[] = {{21999.0f, true, 3}, {22000.0f, true, 3}, {22001.0f, false, 0}, {-21999.0f, true, 3}};
    for (const auto& c : cases) {
        CountingBuilder builder;
        TerrainChunkCache cache(flat_map(65, 10.0f), builder);
        cache.update({320.0f + c.dx, 320.0f, 0.0f});
        ASSERT_EQ(cache.visible().size(), c.processed ? 1u : 0u) << c.dx;
        EXPECT_EQ(builder.total(), c.processed ? 1 : 0) << c.dx;
        if (c.processed) {
            EXPECT_EQ(cache.visible()[0].lod, c.lod) << c.dx;
        }
    }
    // An eye that is not a number sees nothing (and builds nothing).
    CountingBuilder builder;
    TerrainChunkCache cache(flat_map(65, 10.0f), builder);
    cache.update({NAN, 0.0f, 0.0f});
    EXPECT_TRUE(cache.visible().empty());
    EXPECT_EQ(builder.total(), 0);
}

TEST(TerrainChunks, StandingStillBuildsEachVisibleChunkOnce) {
    // 8 x 8 chunks of cell 16, and 65 x 65 chunks of cell 1: more than 4096 in range, which
    // once emptied the whole cache every frame.
    const struct {
        std::uint64_t side;
        float cell;
        std::size_t visible;
    } cases[] = {{513, 16.0f, 64}, {4161, 1.0f, 4225}};
    for (const auto& c : cases) {
        CountingBuilder builder;
        TerrainChunkCache cache(flat_map(c.side, c.cell), builder);
        const float middle = static_cast<float>(c.side - 1) * c.cell / 2.0f;
        for (int frame = 0; frame < 10; ++frame) {
            cache.update({middle, middle, 300.0f});
            ASSERT_EQ(cache.visible().size(), c.visible) << c.side;
        }
        EXPECT_EQ(builder.builds->size(), c.visible) << c.side;
        for (const auto& [key, count] : *builder.builds) EXPECT_EQ(count, 1) << c.side;
        EXPECT_EQ(cache.entry_count(), c.visible);
        for (const ChunkKey& key : cache.visible()) EXPECT_NE(cache.find(key), nullptr);
    }
}

TEST(TerrainChunks, AFlythroughStaysWithinTheBudgetAndNeverDropsAVisibleChunk) {
    // The built-in island's grid (2400 x 2200 samples, cell 12) swept row by row at a low
    // height: every chunk passes near the eye, far more levels than 256 MiB hold.
    auto map = grid(2400, 2200, 12.0f, -14400.0f, -13200.0f);
    CountingBuilder builder;
    TerrainChunkCache cache(map, builder);
    testsupport::LogCapture log;
    std::uint64_t peak = 0;
    std::size_t evictions = 0;
    bool leftward = false;
    for (float y = -13000.0f; y <= 13000.0f; y += 1500.0f, leftward = !leftward) {
        for (float s = -14000.0f; s <= 14000.0f; s += 700.0f) {
            const std::size_t before = cache.entry_count();
            cache.update({leftward ? -s : s, y, 150.0f});
            for (const ChunkKey& key : cache.visible()) ASSERT_NE(cache.find(key), nullptr) << y << " " << s;
            ASSERT_LE(cache.bytes(), std::max(kTerrainCacheBudget, cache.visible_bytes())) << y << " " << s;
            peak = std::max(peak, cache.bytes());
            if (cache.entry_count() < before) ++evictions;
        }
    }
    EXPECT_GT(evictions, 0u) << "the sweep never filled the cache";
    EXPECT_GT(peak, kTerrainCacheBudget - (std::uint64_t{4} << 20));
    // Each eviction says what it freed.
    const auto texts = log.texts("kr_renderer::terrain");
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(texts.front().starts_with("terrain-gpu: cache plein, ")) << texts.front();
    EXPECT_NE(texts.front().find(" chunks libérés ("), std::string::npos) << texts.front();
}

TEST(TerrainChunks, EvictionTakesTheLeastRecentlyUsedFirst) {
    // 4 x 1 chunks of cell 100 (6400 units each): from x = 0 only chunk 0 is within 2000 units.
    // A budget of two LOD-0 chunks.
    auto map = grid(257, 65, 100.0f);
    const std::uint64_t lod0 = 4225 * 48 + 24576 * 4;
    CountingBuilder builder;
    TerrainChunkCache cache(map, builder, {}, 2 * lod0 + lod0 / 2);
    const auto centre = [](int cx) {
        return glm::vec3(3200.0f + 6400.0f * static_cast<float>(cx), 3200.0f, 0.0f);
    };
    // Each visit draws its own chunk at LOD 0 and the others at coarser levels.
    cache.update(centre(0));
    cache.update(centre(1));
    cache.update(centre(2));  // over the budget: the LOD-0 of chunk 0 is the oldest unseen entry
    EXPECT_EQ(cache.find({0, 0, 0}), nullptr);
    EXPECT_NE(cache.find({1, 0, 0}), nullptr);
    EXPECT_NE(cache.find({2, 0, 0}), nullptr);
    EXPECT_LE(cache.bytes(), 2 * lod0 + lod0 / 2);
}

TEST(TerrainChunks, FrustumCullingKeepsEveryBoxThatReachesTheView) {
    Camera camera;
    camera.origin = {0, 0, 100};
    camera.angles = {0, 0, 0};  // looking along +x
    const Frustum f = frustum_of(camera.view_proj());
    const struct {
        const char* what;
        glm::vec3 low, high;
        bool visible;
    } cases[] = {
        {"ahead", {500, -50, 0}, {600, 50, 10}, true},
        {"behind", {-600, -50, 0}, {-500, 50, 10}, false},
        {"around the eye", {-10, -10, 90}, {10, 10, 110}, true},
        {"far to the left", {500, 2000, 0}, {600, 2100, 10}, false},
        {"partly inside", {500, 0, 0}, {600, 2000, 10}, true},
        {"beyond the far plane", {20000, -50, 0}, {20100, 50, 10}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(box_visible(f, c.low, c.high), c.visible) << c.what;
}

}  // namespace
}  // namespace kr::renderer
