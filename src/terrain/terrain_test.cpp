#include "terrain/terrain.hpp"
#include "terrain/height_lanes.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "support/terrain_fixtures.hpp"

namespace kr::terrain {
namespace {

using testsupport::HeightmapSpec;
using testsupport::make_heightmap;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 3 × 3 samples, 2 units apart, from (10, 20); sample value s decodes to about s.
Heightmap small_grid() {
    HeightmapSpec spec;
    spec.width = 3;
    spec.height = 3;
    spec.samples = {0, 100, 200, 1000, 1100, 1200, 2000, 2100, 2200};
    spec.units_per_sample = 2.0f;
    spec.origin_x = 10.0f;
    spec.origin_y = 20.0f;
    return make_heightmap(spec);
}

TEST(HeightAt, InterpolatesInsideAndReadsOceanOffTheGrid) {
    const Heightmap map = small_grid();
    struct Case {
        float x, y, want;
    };
    const Case cases[] = {
        {10.0f, 20.0f, 0.0f},     // the origin sample
        {12.0f, 22.0f, 1100.0f},  // sample (1, 1)
        {11.0f, 20.0f, 50.0f},    // halfway along x
        {10.0f, 21.0f, 500.0f},   // halfway along y
        {11.0f, 21.0f, 550.0f},   // middle of the first cell
        {13.5f, 23.5f, 1925.0f},  // last cell, 3/4 along both axes
        {14.0f, 20.0f, -10.0f},   // on the last column: already outside
        {10.0f, 24.0f, -10.0f},   // on the last row
        {9.99f, 21.0f, -10.0f},  {11.0f, 19.99f, -10.0f}, {kNaN, 21.0f, -10.0f},  {11.0f, kNaN, -10.0f},
        {kInf, 21.0f, -10.0f},   {-kInf, 21.0f, -10.0f},  {1e30f, 1e30f, -10.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(map.height_at(c.x, c.y), c.want, 0.01f) << c.x << "," << c.y;
    }
    EXPECT_EQ(map.height_at(10.0f, 20.0f), map.sample_height(0, 0));
}

TEST(HeightAt, AGridOneSampleWideOrHighIsAllOcean) {
    for (auto [w, h] : {std::pair{1, 5}, std::pair{5, 1}, std::pair{1, 1}}) {
        HeightmapSpec spec;
        spec.width = w;
        spec.height = h;
        spec.samples.assign(w * h, 5000);
        const Heightmap map = make_heightmap(spec);
        for (float p : {0.0f, 0.5f, 1.0f, 2.5f}) {
            EXPECT_EQ(map.height_at(p, p), -10.0f) << w << "x" << h << " at " << p;
        }
    }
}

TEST(HeightsAt, GivesHeightAtsFloatsBitForBit) {
    // 5 × 4 samples 0.7 apart (so a division and a reciprocal product differ), off the origin,
    // with a decoding that rounds.
    HeightmapSpec spec;
    spec.width = 5;
    spec.height = 4;
    spec.samples = {0,     65535, 1234, 40000, 7, 31000, 2, 65534, 12345, 999,
                    50000, 17,    3210, 60001, 8, 4444,  0, 65535, 22222, 33333};
    spec.units_per_sample = 0.7f;
    spec.origin_x = -3.3f;
    spec.origin_y = 1.9f;
    spec.z_min = -120.5f;
    spec.z_max = 913.25f;
    spec.ocean_z = -7.25f;
    const Heightmap map = make_heightmap(spec);
    const float x0 = spec.origin_x;
    const float y0 = spec.origin_y;
    const float x_last = x0 + 4.0f * 0.7f;  // the last column and row, as far as floats go
    const float y_last = y0 + 3.0f * 0.7f;
    const auto below = [](float v) { return std::nextafter(v, -kInf); };
    const auto above = [](float v) { return std::nextafter(v, kInf); };
    struct Point {
        float x, y;
    };
    std::vector<Point> points = {
        // on samples
        {x0, y0},
        {x0 + 0.7f, y0 + 1.4f},
        {x0 + 2.1f, y0 + 0.7f},
        // between samples
        {x0 + 0.35f, y0 + 0.2f},
        {x0 + 1.9f, y0 + 1.1f},
        {-0.123f, 3.21f},
        // at and beside the last column and row
        {x_last, y0 + 0.5f},
        {below(x_last), y0 + 0.5f},
        {above(x_last), y0 + 0.5f},
        {x0 + 0.5f, y_last},
        {x0 + 0.5f, below(y_last)},
        {below(x_last), below(y_last)},
        // just off each side, and far off
        {below(x0), y0 + 1.0f},
        {x0 + 1.0f, below(y0)},
        {x0, y0 - 5.0f},
        {x0 + 50.0f, y0 + 1.0f},
        {x0 + 1.0f, y0 + 50.0f},
        {-1e30f, 1e30f},
        {1e30f, 1e30f},
        // not finite
        {kNaN, y0 + 1.0f},
        {x0 + 1.0f, kNaN},
        {kNaN, kNaN},
        {kInf, y0 + 1.0f},
        {x0 + 1.0f, -kInf},
        {-kInf, kInf},
    };
    // A sweep across the grid and past its sides, in steps that land everywhere in the cells.
    for (int k = 0; k < 200; ++k) {
        const float u = static_cast<float>(k) * 0.0371f;
        points.push_back({x0 - 0.5f + u * 0.53f, y0 - 0.4f + std::fmod(u * 1.7f, 3.0f)});
    }
    std::vector<float> xs, ys;
    for (const Point& p : points) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    struct Map {
        const char* name;
        const Heightmap* map;
    };
    Heightmap empty;
    empty.meta.ocean_z = 3.5f;
    Heightmap no_rows = empty;  // columns but no rows: still empty
    no_rows.width = 3;
    HeightmapSpec thin_spec;
    thin_spec.width = 1;
    thin_spec.height = 4;
    thin_spec.samples.assign(4, 5000);
    const Heightmap thin = make_heightmap(thin_spec);
    // Every sample value once, on a 256 × 256 grid, read at each sample and between them.
    HeightmapSpec all_spec;
    all_spec.width = 256;
    all_spec.height = 256;
    for (std::uint32_t v = 0; v < 65536; ++v)
        all_spec.samples.push_back(static_cast<std::uint16_t>(v * 40503u));
    all_spec.z_min = -1234.5f;
    all_spec.z_max = 8765.25f;
    const Heightmap all_values = make_heightmap(all_spec);
    std::vector<float> ax, ay;
    for (int j = 0; j < 256; ++j) {
        for (int i = 0; i < 256; ++i) {
            ax.insert(ax.end(), {static_cast<float>(i), static_cast<float>(i) + 0.375f});
            ay.insert(ay.end(), {static_cast<float>(j), static_cast<float>(j) + 0.8125f});
        }
    }
    std::vector<float> all_out(ax.size());
    all_values.heights_at(ax, ay, all_out);
    for (std::size_t k = 0; k < all_out.size(); ++k) {
        ASSERT_EQ(bits(all_out[k]), bits(all_values.height_at(ax[k], ay[k])))
            << "at " << ax[k] << "," << ay[k];
    }
    for (const Map& m :
         {Map{"fixture", &map}, Map{"empty", &empty}, Map{"no rows", &no_rows}, Map{"one column", &thin}}) {
        // Every start lane, so each point goes through each lane and through a short last group.
        for (std::size_t first = 0; first < 4; ++first) {
            const std::size_t n = points.size() - first;
            std::vector<float> out(n, 123.0f);
            m.map->heights_at(std::span(xs).subspan(first), std::span(ys).subspan(first), out);
            for (std::size_t k = 0; k < n; ++k) {
                const Point& p = points[first + k];
                ASSERT_EQ(bits(out[k]), bits(m.map->height_at(p.x, p.y)))
                    << m.name << " at " << p.x << "," << p.y << " from lane " << first;
            }
        }
    }
    // The lane form itself, eight points a register, two registers a call.
    for (const Map& m :
         {Map{"fixture", &map}, Map{"empty", &empty}, Map{"no rows", &no_rows}, Map{"one column", &thin}}) {
        for (std::size_t k = 0; k + 16 <= points.size(); k += 5) {
            std::array<common::F8, 2> x;
            std::array<common::F8, 2> y;
            for (std::size_t l = 0; l < 16; ++l) {
                x[l / 8][l % 8] = points[k + l].x;
                y[l / 8][l % 8] = points[k + l].y;
            }
            std::array<common::F8, 2> z;
            heights_in_lanes<common::F8, 2>(*m.map, x, y, z);
            for (std::size_t l = 0; l < 16; ++l) {
                const Point& p = points[k + l];
                ASSERT_EQ(bits(z[l / 8][l % 8]), bits(m.map->height_at(p.x, p.y)))
                    << m.name << " at " << p.x << "," << p.y;
            }
        }
    }
    EXPECT_EQ(empty.height_at(0.0f, 0.0f), 3.5f);
}

TEST(NormalAt, FlatSlopeBorderAndNaN) {
    HeightmapSpec spec;
    spec.width = 6;
    spec.height = 6;
    spec.samples.assign(36, 100);
    const Heightmap flat = make_heightmap(spec);
    const glm::vec3 up = flat.normal_at(2.5f, 2.5f);
    EXPECT_NEAR(up.x, 0.0f, 1e-6f);
    EXPECT_NEAR(up.y, 0.0f, 1e-6f);
    EXPECT_NEAR(up.z, 1.0f, 1e-6f);
    EXPECT_EQ(flat.normal_at(kNaN, 2.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(flat.normal_at(2.0f, -kInf), glm::vec3(0.0f, 0.0f, 1.0f));

    // At x = 0 the left neighbour reads ocean_z (-10) below ground at 100: the normal leans to -x.
    const glm::vec3 border = flat.normal_at(0.0f, 2.5f);
    EXPECT_LT(border.x, -0.9f);
    EXPECT_NEAR(glm::length(border), 1.0f, 1e-5f);

    // Rising 3 per unit along x: normal ∝ (-3, 0, 1).
    for (int j = 0; j < 6; ++j) {
        for (int i = 0; i < 6; ++i) spec.samples[j * 6 + i] = static_cast<std::uint16_t>(1000 + 3 * i);
    }
    const glm::vec3 n = make_heightmap(spec).normal_at(2.0f, 2.0f);
    const float l = std::sqrt(10.0f);
    EXPECT_NEAR(n.x, -3.0f / l, 1e-3f);
    EXPECT_NEAR(n.y, 0.0f, 1e-4f);
    EXPECT_NEAR(n.z, 1.0f / l, 1e-3f);
}

TEST(SplatWeight, ReadsTheNearestSampleClampedToTheGrid) {
    Heightmap map = small_grid();  // samples at x 10, 12, 14 and y 20, 22, 24
    for (std::size_t k = 0; k < map.splat.size(); ++k) {
        map.splat[k] = {static_cast<std::uint8_t>(k * 10), 0, 0, static_cast<std::uint8_t>(255 - k)};
    }
    struct Case {
        float x, y;
        std::uint64_t layer;
        float want;
    };
    const Case cases[] = {
        {10.0f, 20.0f, 0, 0.0f},         {13.9f, 20.0f, 0, 10.0f / 255},  // still column 1
        {14.0f, 24.0f, 0, 80.0f / 255},                                   // the far corner sample itself
        {12.0f, 22.0f, 3, 251.0f / 255},                                  // sample 4, layer 3
        {-1e30f, -5.0f, 0, 0.0f},                                // far before the grid: sample (0, 0)
        {1e30f, 1e30f, 0, 80.0f / 255},                          // far beyond: the corner
        {kInf, 20.0f, 0, 20.0f / 255},   {kNaN, kNaN, 3, 1.0f},  // NaN clamps like a point before the grid
        {12.0f, 22.0f, 4, 0.0f},                                 // no layer 4
        {12.0f, 22.0f, 1u << 31, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(map.splat_weight(c.x, c.y, c.layer), c.want)
            << c.x << "," << c.y << " layer " << c.layer;
    }
}

// 40 × 40 flat ground at height 500, 4 units apart.
Heightmap flat_ground() {
    HeightmapSpec spec;
    spec.width = 40;
    spec.height = 40;
    spec.samples.assign(1600, 500);
    spec.units_per_sample = 4.0f;
    return make_heightmap(spec);
}

TEST(TraceSegment, VerticalSegmentHitsHalfway) {
    const Heightmap map = flat_ground();
    const float ground = map.height_at(50.0f, 50.0f);
    const glm::vec3 start{50.0f, 50.0f, ground + 100.0f};
    const glm::vec3 end{50.0f, 50.0f, ground - 100.0f};
    const TerrainHit hit = map.trace_segment(start, end);
    // step = max(0.5 · 4, 1) = 2, so 100 steps; the bisection leaves under 2^-16 of one.
    const float tolerance = (1.0f / 100.0f) / 65536.0f;
    EXPECT_NEAR(hit.fraction, 0.5f, tolerance);
    EXPECT_NEAR(hit.position.z, ground, 200.0f * tolerance + 1e-4f);
    EXPECT_NEAR(hit.normal.z, 1.0f, 1e-6f);
}

TEST(TraceSegment, MissesGiveTheNoHitResult) {
    const Heightmap map = flat_ground();
    struct Case {
        glm::vec3 start, end;
    };
    const Case cases[] = {
        {{50, 50, 600}, {50.0005f, 50, 600}},  // shorter than 0.001
        {{50, 50, 600}, {100, 100, 550}},      // stays above
        {{50, 50, 100}, {100, 100, 0}},        // wholly under the surface
        {{50, 50, 100}, {60, 60, 900}},        // starts under, comes out: nothing until it goes down again
    };
    for (const Case& c : cases) {
        const TerrainHit hit = map.trace_segment(c.start, c.end);
        EXPECT_EQ(hit.fraction, 1.0f);
        EXPECT_EQ(hit.normal, glm::vec3(0, 0, 1));
        EXPECT_EQ(hit.position, c.end);
    }
}

TEST(TraceSegment, HitsTheGroundFromOffTheGridAndSurvivesNaNAndHugeSegments) {
    const Heightmap map = flat_ground();
    // From the ocean (ocean_z -10) into the island's side: the crossing is at the grid's edge.
    const TerrainHit side = map.trace_segment({-20.0f, 50.0f, 300.0f}, {60.0f, 50.0f, 300.0f});
    EXPECT_LT(side.fraction, 1.0f);
    EXPECT_NEAR(side.position.x, 0.0f, 2.0f);

    const TerrainHit nan_end = map.trace_segment({50, 50, 600}, {kNaN, 50, 0});
    EXPECT_LE(nan_end.fraction, 1.0f);
    const TerrainHit nan_start = map.trace_segment({kNaN, kNaN, kNaN}, {50, 50, 0});
    EXPECT_EQ(nan_start.fraction, 1.0f);
    // An infinite segment is capped at 8192 steps and ends.
    const TerrainHit huge = map.trace_segment({50, 50, 600}, {kInf, 50, 600});
    EXPECT_EQ(huge.fraction, 1.0f);
}

TEST(TerrainError, MessagesReadAsTheUserSeesThem) {
    EXPECT_EQ(TerrainError::io("No such file or directory (os error 2)").message(),
              "I/O: No such file or directory (os error 2)");
    EXPECT_EQ(TerrainError::json("missing field `width`").message(), "metadata JSON: missing field `width`");
    EXPECT_EQ(TerrainError::dimension_mismatch(3, 4).message(),
              "dimensions inconsistantes : heightmap 3 vs metadata 4");
    EXPECT_EQ(TerrainError::empty_heightmap().message(), "heightmap vide");
    EXPECT_EQ(fmt::format("{}", TerrainError::format("x")), "format inattendu : x");
}

TEST(DefaultSplatMap, IsAllRockAndRefusesAnOverflowingSize) {
    const auto splat = default_splat_map("does/not/matter.png", 3, 2);
    ASSERT_TRUE(splat.has_value());
    EXPECT_EQ(splat.value(), std::vector<SplatTexel>(6, SplatTexel{255, 0, 0, 0}));
    const auto huge = default_splat_map("x", std::uint64_t{1} << 63, 2);
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().kind(), TerrainError::Kind::Format);
}

}  // namespace
}  // namespace kr::terrain
