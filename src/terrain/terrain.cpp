#include "terrain/terrain.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "common/lanes.hpp"
#include "common/numeric.hpp"

namespace kr::terrain {

float Heightmap::height_at(float x, float y) const {
    const float c = meta.units_per_sample;
    const float gx = (x - meta.origin_x) / c;
    const float gy = (y - meta.origin_y) / c;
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
    const float a = sample_height(i0, j0) * (1.0f - fx) + sample_height(i1, j0) * fx;
    const float b = sample_height(i0, j1) * (1.0f - fx) + sample_height(i1, j1) * fx;
    return a * (1.0f - fy) + b * fy;
}

namespace {

using common::F4;
using common::I4;

// Up to this many samples along each side, the last index is exact as a float and every index
// fits a 32-bit lane; larger grids take height_at point by point.
constexpr std::uint64_t kLaneGridLimit = std::uint64_t{1} << 24;

F4 load(std::span<const float> v, std::size_t k, std::size_t count) {
    F4 out = common::splat(std::numeric_limits<float>::quiet_NaN());  // off the grid
    for (std::size_t l = 0; l < count; ++l) out[l] = v[k + l];
    return out;
}

}  // namespace

void Heightmap::heights_at(std::span<const float> xs, std::span<const float> ys, std::span<float> out) const {
    const std::size_t n = std::min({xs.size(), ys.size(), out.size()});
    if (width == 0 || height == 0) {
        std::fill_n(out.begin(), n, meta.ocean_z);
        return;
    }
    if (width > kLaneGridLimit || height > kLaneGridLimit) {
        for (std::size_t k = 0; k < n; ++k) out[k] = height_at(xs[k], ys[k]);
        return;
    }
    // Each step as height_at has it: the two divisions, the range test that NaN fails, the
    // floors, then the decoded corners blended in the same order.
    const F4 origin_x = common::splat(meta.origin_x);
    const F4 origin_y = common::splat(meta.origin_y);
    const F4 c = common::splat(meta.units_per_sample);
    const F4 last_x = common::splat(static_cast<float>(width - 1));
    const F4 last_y = common::splat(static_cast<float>(height - 1));
    const F4 zero = common::splat(0.0f);
    const F4 one = common::splat(1.0f);
    const float z_min = meta.z_min;
    const float z_range = meta.z_max - meta.z_min;
    const auto decoded = [&](I4 s) { return __builtin_convertvector(s, F4) / 65535.0f * z_range + z_min; };
    for (std::size_t k = 0; k < n; k += 4) {
        const std::size_t count = std::min<std::size_t>(4, n - k);
        const F4 gx = (load(xs, k, count) - origin_x) / c;
        const F4 gy = (load(ys, k, count) - origin_y) / c;
        const I4 on = std::bit_cast<I4>((gx >= zero) & (gy >= zero) & (gx < last_x) & (gy < last_y));
        F4 h = common::splat(meta.ocean_z);
        if (common::any(on)) {
            // Lanes off the grid read sample (0, 0) and are dropped.
            const I4 i0 = __builtin_convertvector(common::select(on, gx, zero), I4);
            const I4 j0 = __builtin_convertvector(common::select(on, gy, zero), I4);
            // 0 <= g < W - 1 with W - 1 exact, so i0 + 1 and j0 + 1 are inside the grid.
            I4 s00, s10, s01, s11;
            for (int l = 0; l < 4; ++l) {
                const std::uint16_t* row = heights.data() + static_cast<std::size_t>(j0[l]) * width;
                const auto i = static_cast<std::size_t>(i0[l]);
                s00[l] = row[i];
                s10[l] = row[i + 1];
                s01[l] = row[i + width];
                s11[l] = row[i + width + 1];
            }
            const F4 fx = gx - __builtin_convertvector(i0, F4);
            const F4 fy = gy - __builtin_convertvector(j0, F4);
            const F4 a = decoded(s00) * (one - fx) + decoded(s10) * fx;
            const F4 b = decoded(s01) * (one - fx) + decoded(s11) * fx;
            h = common::select(on, a * (one - fy) + b * fy, h);
        }
        for (std::size_t l = 0; l < count; ++l) out[k + l] = h[l];
    }
}

glm::vec3 Heightmap::normal_at(float x, float y) const {
    const float c = meta.units_per_sample;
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
    if (length < 0.001f) return no_hit;

    const float step = std::fmax(0.5f * meta.units_per_sample, 1.0f);
    // NaN counts 0 and infinity saturates; both end up inside 1..8192.
    std::uint64_t n = common::saturating_cast<std::uint64_t>(std::ceil(length / step));
    n = std::min<std::uint64_t>(std::max<std::uint64_t>(n, 1), 8192);
    const auto nf = static_cast<float>(n);

    bool above_prev = s.z >= height_at(s.x, s.y);
    float t_prev = 0.0f;
    for (std::uint64_t k = 1; k <= n; ++k) {
        const float t = std::fmin(static_cast<float>(k) / nf, 1.0f);
        const glm::vec3 p{s.x + d.x * t, s.y + d.y * t, s.z + d.z * t};
        const bool above = p.z >= height_at(p.x, p.y);
        if (!above && above_prev) {
            float lo = t_prev;
            float hi = t;
            for (int it = 0; it < 16; ++it) {
                const float mid = (lo + hi) / 2.0f;
                if (s.z + d.z * mid >= height_at(s.x + d.x * mid, s.y + d.y * mid)) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
            const float hit_t = (lo + hi) / 2.0f;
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
    return text_;
}

TerrainResult<std::vector<SplatTexel>> default_splat_map(const std::filesystem::path&, std::uint64_t width,
                                                         std::uint64_t height) {
    const auto count = common::checked_mul_u(width, height);
    if (!count || *count > kMaxTerrainSamples) {
        return TerrainError::format(fmt::format("grille démesurée : {} × {} échantillons", width, height));
    }
    return std::vector<SplatTexel>(*count, SplatTexel{255, 0, 0, 0});
}

}  // namespace kr::terrain
