/*
 * Answers point, batch and segment queries on a sampled height grid, and builds the error texts
 * and the uniform splat map. height_at is the base: normal_at and trace_segment see the ground
 * only through it, so its rule that off-grid points read ocean_z shapes their results at the
 * border. heights_at gives the same heights through four-lane registers and falls back to
 * height_at for maps the lanes cannot take. splat_weight differs in clamping outside points to the
 * edge samples. The queries only read the map and keep no state between calls.
 */
#include "terrain/terrain.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/lanes.hpp"
#include "common/numeric.hpp"
#include "terrain/height_lanes.hpp"

namespace kr::terrain {

float Heightmap::height_at(float x, float y) const {
    const float c = meta.units_per_sample;
    const float gx = (x - meta.origin_x) / c;
    const float gy = (y - meta.origin_y) / c;
    // Must precede the width - 1 and height - 1 below: the sizes are unsigned, so 0 - 1 would wrap
    // to a huge bound and let points through to an empty vector.
    if (width == 0 || height == 0) return meta.ocean_z;
    // Written so that NaN fails the test: NaN and infinite points are off the grid too.
    const auto last_x = static_cast<float>(width - 1);
    const auto last_y = static_cast<float>(height - 1);
    if (!(gx >= 0.0f && gy >= 0.0f && gx < last_x && gy < last_y)) return meta.ocean_z;

    // 0 <= g < W - 1, so the floors are valid indices below the last column and row.
    const auto i0 = static_cast<std::uint64_t>(gx);
    const auto j0 = static_cast<std::uint64_t>(gy);
    const std::uint64_t i1 = std::min(i0 + 1, width - 1);
    const std::uint64_t j1 = std::min(j0 + 1, height - 1);
    const float fx = gx - static_cast<float>(i0);
    const float fy = gy - static_cast<float>(j0);
    // Blends along x on both rows, then along y. With origin (10, 20), spacing 2 and samples 1100,
    // 1200 over 2100, 2200, the point (13.5, 23.5) has fx = fy = 0.75: a = 1175, b = 2175, height
    // 1925.
    const float a = sample_height(i0, j0) * (1.0f - fx) + sample_height(i1, j0) * fx;
    const float b = sample_height(i0, j1) * (1.0f - fx) + sample_height(i1, j1) * fx;
    return a * (1.0f - fy) + b * fy;
}

namespace {

using common::F4;
using FourPoints = PointLanes<F4>;

// Groups of four points located before the first of them is blended.
constexpr std::size_t kGroupsAtOnce = 4;

}  // namespace

void Heightmap::heights_at(std::span<const float> xs, std::span<const float> ys, std::span<float> out) const {
    // The shortest span sets the count, so spans of unequal length are never overrun.
    const std::size_t n = std::min({xs.size(), ys.size(), out.size()});
    if (width == 0 || height == 0) {
        std::fill_n(out.begin(), n, meta.ocean_z);
        return;
    }
    if (!FourPoints::fits(*this)) {
        for (std::size_t k = 0; k < n; ++k) out[k] = height_at(xs[k], ys[k]);
        return;
    }
    const FourPoints four(*this);
    std::size_t k = 0;
    // k never passes n, so the unsigned n - k cannot wrap. For 23 points the passes take 16 and
    // then 4, leaving 3 for the tail.
    while (n - k >= 4) {
        const std::size_t groups = std::min(kGroupsAtOnce, (n - k) / 4);
        std::array<FourPoints::Cell, kGroupsAtOnce> cells;
        for (std::size_t g = 0; g < groups; ++g) {
            F4 x, y;
            // Copied bytewise because a span of floats need not have the alignment of an F4.
            std::memcpy(&x, xs.data() + k + 4 * g, sizeof x);
            std::memcpy(&y, ys.data() + k + 4 * g, sizeof y);
            cells[g] = four.locate(x, y);
        }
        for (std::size_t g = 0; g < groups; ++g) {
            const F4 z = four.blend(cells[g]);
            std::memcpy(out.data() + k + 4 * g, &z, sizeof z);
        }
        k += 4 * groups;
    }
    if (k == n) return;
    // The last one to three points, with NaN (off the grid) in the spare lanes.
    F4 x = common::splat(std::numeric_limits<float>::quiet_NaN());
    F4 y = x;
    for (std::size_t l = 0; k + l < n; ++l) {
        x[l] = xs[k + l];
        y[l] = ys[k + l];
    }
    const F4 z = four.blend(four.locate(x, y));
    // Copies only the lanes that hold real points; storing the whole register would write past the
    // end of out.
    for (std::size_t l = 0; k + l < n; ++l) out[k + l] = z[l];
}

glm::vec3 Heightmap::normal_at(float x, float y) const {
    const float c = meta.units_per_sample;
    // The sign is negative because the normal leans away from rising ground: a rise of 3 per unit
    // gives (-3, 0, 1) before scaling. Within one cell of the border a neighbour may read ocean_z,
    // which tilts the normal there.
    const float nx = -(height_at(x + c, y) - height_at(x - c, y)) / (2.0f * c);
    const float ny = -(height_at(x, y + c) - height_at(x, y - c)) / (2.0f * c);
    const float l = std::fmax(std::sqrt(nx * nx + ny * ny + 1.0f), 0.000001f);
    return {nx / l, ny / l, 1.0f / l};
}

float Heightmap::splat_weight(float x, float y, std::uint64_t layer) const {
    if (layer > 3) return 0.0f;
    const float c = meta.units_per_sample;
    // fmax drops NaN, so a NaN point reads column or row 0 like any point before the grid.
    const float u = std::fmax((x - meta.origin_x) / c, 0.0f);
    const float v = std::fmax((y - meta.origin_y) / c, 0.0f);
    if (width == 0 || height == 0) return 0.0f;
    // Takes the floor, not the closest sample: x = 13.9 with origin 10 and spacing 2 gives 1.95
    // and reads column 1. The cast saturates, so a huge or infinite u still ends at the last
    // column.
    const std::uint64_t i = std::min(common::saturating_cast<std::uint64_t>(std::floor(u)), width - 1);
    const std::uint64_t j = std::min(common::saturating_cast<std::uint64_t>(std::floor(v)), height - 1);
    const std::uint64_t index = j * width + i;
    if (index >= splat.size()) return 0.0f;
    return static_cast<float>(splat[index][layer]) / 255.0f;
}

TerrainHit Heightmap::trace_segment(glm::vec3 s, glm::vec3 e) const {
    const TerrainHit no_hit{1.0f, {0.0f, 0.0f, 1.0f}, e};
    const glm::vec3 d = e - s;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Also keeps a zero-length segment out of the march. A NaN length fails this test and goes on
    // with n = 1.
    if (length < 0.001f) return no_hit;

    // Half a cell per step, but at least 1 unit. A segment of 200 units over 4-unit cells gets
    // steps of 2, so n = 100; past the 8192 cap the steps grow longer instead.
    const float step = std::fmax(0.5f * meta.units_per_sample, 1.0f);
    // NaN counts 0 and infinity saturates; both end up inside 1..8192.
    std::uint64_t n = common::saturating_cast<std::uint64_t>(std::ceil(length / step));
    n = std::min<std::uint64_t>(std::max<std::uint64_t>(n, 1), 8192);
    const auto nf = static_cast<float>(n);

    // A start below the surface is no hit by itself; the path must first come out above and then
    // go down again.
    bool above_prev = s.z >= height_at(s.x, s.y);
    float t_prev = 0.0f;
    for (std::uint64_t k = 1; k <= n; ++k) {
        const float t = std::fmin(static_cast<float>(k) / nf, 1.0f);
        const glm::vec3 p{s.x + d.x * t, s.y + d.y * t, s.z + d.z * t};
        const bool above = p.z >= height_at(p.x, p.y);
        if (!above && above_prev) {
            float lo = t_prev;
            float hi = t;
            // Keeps lo on or above the surface and hi below it. Sixteen halvings shrink the
            // bracket from 1/n to 1/(65536 n) of the segment.
            for (int it = 0; it < 16; ++it) {
                const float mid = (lo + hi) / 2.0f;
                if (s.z + d.z * mid >= height_at(s.x + d.x * mid, s.y + d.y * mid)) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
            const float hit_t = (lo + hi) / 2.0f;
            // The hit point lies on the segment at hit_t and is not snapped to the ground, so its
            // z can differ slightly from height_at there.
            const glm::vec3 q{s.x + d.x * hit_t, s.y + d.y * hit_t, s.z + d.z * hit_t};
            return {hit_t, normal_at(q.x, q.y), q};
        }
        above_prev = above;
        t_prev = t;
    }
    return no_hit;
}

TerrainError TerrainError::dimension_mismatch(std::uint64_t found, std::uint64_t required) {
    TerrainError error(Kind::DimensionMismatch, {});
    error.found_ = found;
    error.required_ = required;
    return error;
}

std::string TerrainError::message() const {
    switch (kind_) {
        case Kind::Io:
            return fmt::format("I/O: {}", text_);
        case Kind::Json:
            return fmt::format("metadata JSON: {}", text_);
        case Kind::DimensionMismatch:
            return fmt::format("dimensions inconsistantes : heightmap {} vs metadata {}", found_, required_);
        case Kind::EmptyHeightmap:
            return "heightmap vide";
        case Kind::Format:
            return fmt::format("format inattendu : {}", text_);
    }
    // Reached only if kind_ holds a value outside the enumerators, since each case above returns.
    return text_;
}

TerrainResult<std::vector<SplatTexel>> default_splat_map(const std::filesystem::path&, std::uint64_t width,
                                                         std::uint64_t height) {
    // The product is checked before the limit: 2^63 × 2 would wrap to 0 and pass as a small grid.
    const auto count = common::checked_mul_u(width, height);
    if (!count || *count > kMaxTerrainSamples) {
        return TerrainError::format(fmt::format("grille démesurée : {} × {} échantillons", width, height));
    }
    // 255 in layer 0 makes splat_weight return 1 for that layer and 0 for the others.
    return std::vector<SplatTexel>(*count, SplatTexel{255, 0, 0, 0});
}

}  // namespace kr::terrain
