// The built-in island: value-noise relief under a radial mask, all in single precision so that
// every run and every build makes the same samples.
#include <array>
#include <bit>
#include <cmath>

#include "terrain/terrain.hpp"

namespace kr::terrain {

namespace {

// The mask code writes out the grid's middle, (1200, 1100), and island_meta its origin, −1200 · 12
// = −14400 and −1100 · 12 = −13200, so a change of size has to reach those places too.
constexpr std::uint32_t kIslandWidth = 2400;
constexpr std::uint32_t kIslandHeight = 2200;
// Height 0 as compute_sample encodes it: (0 + 200) / 1428 · 65535 = 9178.57, truncated.
constexpr std::uint16_t kOpenSeaValue = 9178;

struct Octave {
    // Lattice cells per sample: at 0.005 a cell is 200 samples wide, at 0.08 it is 12.5.
    float frequency;
    std::uint32_t seed;
};

// A to F.
constexpr std::array<Octave, 6> kOctaves = {{
    {0.012f, 0x38B2A644u},
    {0.03f, 0x9AF16F90u},
    {0.08f, 0xFD3038DCu},
    {0.02f, 0x0F26833Cu},
    {0.06f, 0x71654C88u},
    {0.005f, 0xE59A6034u},
}};

// The multipliers differ because equal ones would give lattice points (a, b) and (b, a) the same
// hash and mirror the noise about the diagonal.
constexpr std::uint32_t kHashX = 0x0466F45Du;
constexpr std::uint32_t kHashY = 0x0127409Fu;

// One lattice axis of an octave at one coordinate: the cell's fraction and the hash terms of
// its two lattice lines. The y terms depend only on the row, the x terms only on the column.
struct Axis {
    float fraction;
    std::uint32_t term0;
    std::uint32_t term1;
};

Axis axis_terms(float coordinate, float frequency, std::uint32_t multiplier) {
    const float g = coordinate * frequency;
    const float cell = std::floor(g);
    return {g - cell, std::bit_cast<std::uint32_t>(cell) * multiplier,
            std::bit_cast<std::uint32_t>(cell + 1.0f) * multiplier};
}

// The sum wraps modulo 2^32; its top 16 bits, 0..65535, map to −1 up to just under 1.
float corner(std::uint32_t x_term, std::uint32_t y_term, std::uint32_t seed) {
    const std::uint32_t h = x_term + y_term + seed;
    return static_cast<float>(h >> 16) * (1.0f / 32768.0f) - 1.0f;
}

// Plain bilinear blend of the four corners, first along x and then along y, so the result stays
// within the corners' range.
float island_noise(const Axis& ax, const Axis& ay, std::uint32_t seed) {
    const float c00 = corner(ax.term0, ay.term0, seed);
    const float c10 = corner(ax.term1, ay.term0, seed);
    const float c01 = corner(ax.term0, ay.term1, seed);
    const float c11 = corner(ax.term1, ay.term1, seed);
    const float fx = ax.fraction;
    const float fy = ay.fraction;
    return (c00 * (1.0f - fx) + c10 * fx) * (1.0f - fy) + (c01 * (1.0f - fx) + c11 * fx) * fy;
}

// Folds noise into 0..1 with crests at |v| = 0.5: v = 0 and v = ±1 give 0, ±0.25 gives 0.5² =
// 0.25, and ±0.5 gives 1.
float ridge(float v) {
    const float r = 1.0f - std::fabs(2.0f * std::fabs(v) - 1.0f);
    return r * r;
}

float squared(float v) { return v * v; }

// The parts of a sample that depend only on its row.
struct Row {
    float y;
    float b_squared;   // ((y − 1100) / 1100)²
    float dy2_centre;  // (y − 1100)²
    float dy2_east;    // (y − 1057)²
    std::array<Axis, 6> noise;
};

Row make_row(std::uint32_t row) {
    Row r;
    r.y = static_cast<float>(row);
    r.b_squared = squared((r.y - 1100.0f) / 1100.0f);
    r.dy2_centre = squared(r.y - 1100.0f);
    r.dy2_east = squared(r.y - 1057.0f);
    for (std::size_t k = 0; k < kOctaves.size(); ++k)
        r.noise[k] = axis_terms(r.y, kOctaves[k].frequency, kHashY);
    return r;
}

// The parts that depend only on the column.
struct Column {
    float x;
    float a_squared;
    float dx2_centre;
    float dx2_east;
    std::array<Axis, 6> noise;
};

Column make_column(std::uint32_t column) {
    Column c;
    c.x = static_cast<float>(column);
    // Divided by 1100 like the row's term, not by the half width 1200, so that equal distances in
    // samples count the same on both axes.
    c.a_squared = squared((c.x - 1200.0f) / 1100.0f);
    c.dx2_centre = squared(c.x - 1200.0f);
    c.dx2_east = squared(c.x - 1630.0f);
    for (std::size_t k = 0; k < kOctaves.size(); ++k)
        c.noise[k] = axis_terms(c.x, kOctaves[k].frequency, kHashX);
    return c;
}

IslandSample compute_sample(const Column& col, const Row& row) {
    IslandSample out;
    const float d = std::fmin(std::sqrt(col.a_squared + row.b_squared), 1.6f);
    // Three falloffs add up to the mask: a broad one that reaches zero at d = 1 / 0.78, about
    // 1.28, one of radius 600 samples around (1200, 1100), and one of radius 500 around (1630,
    // 1057).
    const float m1 = squared(std::fmax(1.0f - 0.78f * d, 0.0f));
    const float m2 = squared(std::fmax(1.0f - std::sqrt(col.dx2_centre + row.dy2_centre) / 600.0f, 0.0f));
    const float m3 = squared(std::fmax(1.0f - std::sqrt(col.dx2_east + row.dy2_east) / 500.0f, 0.0f));
    const float m = std::fmin(0.4f * m1 + m2 + m3 * 0.85f * 0.85f, 1.0f);
    out.mask = m;
    // Skips the noise for open sea. Just above the limit the height is at most about 1 unit, so
    // the coast of the mask shows no cliff.
    if (m <= 0.001f) {
        out.value = kOpenSeaValue;
        out.texel = {120, 90, 0, 0};
        return out;
    }

    std::array<float, 6> n{};
    for (std::size_t k = 0; k < kOctaves.size(); ++k) {
        n[k] = island_noise(col.noise[k], row.noise[k], kOctaves[k].seed);
    }
    const float relief = 0.6f * ridge(n[0]) + 0.3f * ridge(n[1]) + 0.1f * ridge(n[2]);
    const float lowland = 0.7f * n[3] + 0.3f * n[4];
    const float mix = m > 0.3f ? 0.25f * lowland + 0.55f * relief : 0.4f * lowland + 0.1f * relief;
    // The last octave only lowers the ground, by up to 0.3 · m. With m = 1, mix = 0 and n[5] = 0,
    // t is 0.55 − 0.15 = 0.4 and h is 491.2.
    const float t = (0.55f * mix + 0.55f) * m + (0.5f * n[5] + 0.5f) * (-0.3f) * m;
    const float h = 1228.0f * std::fmin(std::fmax(t, 0.0f), 1.0f);
    // The inverse of the decoding by z_min and z_max in island_meta, so −200 and 1428 must match
    // them. For h = 491.2, unit is 0.484 and the stored value 31721.
    const float unit = std::fmin(std::fmax((h + 200.0f) / 1428.0f, 0.0f), 1.0f);
    // In 0..65535 by the clamps, so the truncating conversion is defined.
    out.value = static_cast<std::uint16_t>(std::fmin(std::fmax(unit * 65535.0f, 0.0f), 65535.0f));

    // A ring of towns inland from the coast.
    const std::uint8_t urban = (lowland > 0.55f && d > 0.55f && d < 0.85f) ? 200 : 5;
    // Weights are rock, sand, vegetation and urban. An urban value of 200 is cut to 40 in the
    // lowest band, kept in the second, and becomes min(100, 60) = 60 in the third.
    if (h < 50.0f) {
        out.texel = {10, 230, 15, std::min<std::uint8_t>(urban, 40)};
    } else if (h < 200.0f) {
        out.texel = {15, 30, 220, urban};
    } else if (h < 500.0f) {
        out.texel = {60, 5, 200, std::min<std::uint8_t>(urban / 2, 60)};
    } else if (h < 900.0f) {
        out.texel = {140, 5, 110, 0};
    } else {
        out.texel = {210, 0, 40, 0};
    }
    return out;
}

TerrainMeta island_meta() {
    TerrainMeta meta;
    meta.name = "br_reunion";
    meta.width = kIslandWidth;
    meta.height = kIslandHeight;
    meta.z_min = -200.0f;
    meta.z_max = 1228.0f;
    meta.origin_x = -14400.0f;
    meta.origin_y = -13200.0f;
    meta.units_per_sample = 12.0f;
    meta.ocean_z = 0.0f;
    meta.water_level = 4.0f;
    meta.pois = default_pois();
    return meta;
}

}  // namespace

IslandSample island_sample(std::uint32_t column, std::uint32_t row) {
    return compute_sample(make_column(column), make_row(row));
}

Heightmap generate_synthetic_island() {
    Heightmap map;
    map.meta = island_meta();
    map.width = kIslandWidth;
    map.height = kIslandHeight;
    const std::size_t count = std::size_t{kIslandWidth} * kIslandHeight;
    map.heights.resize(count);
    map.splat.resize(count);

    // Column terms are worked out once and reused by all 2200 rows; only the blending is left for
    // each of the 5,280,000 samples.
    std::vector<Column> columns(kIslandWidth);
    for (std::uint32_t x = 0; x < kIslandWidth; ++x) columns[x] = make_column(x);
    std::size_t index = 0;
    for (std::uint32_t y = 0; y < kIslandHeight; ++y) {
        const Row row = make_row(y);
        for (std::uint32_t x = 0; x < kIslandWidth; ++x, ++index) {
            const IslandSample sample = compute_sample(columns[x], row);
            map.heights[index] = sample.value;
            map.splat[index] = sample.texel;
        }
    }
    return map;
}

}  // namespace kr::terrain
