#pragma once
// height_at over a register of lanes (four or eight points at once), for batched callers such
// as the rig's slope tilt. Inline, so that code built for wide lanes gets it built for them.
//
//   std::array<F, 4> z;
//   heights_in_lanes(map, xs, ys, z);  // each lane the float height_at gives
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/lanes.hpp"
#include "terrain/terrain.hpp"

namespace kr::terrain {

// height_at over lanes of points, each step as height_at has it: the two divisions, the range
// test that NaN fails, the floors, then the decoded corners blended in the same order. For a
// grid of at least one sample each way, within the lane limits (fits). Locating and blending
// are apart, so that several groups can be located before the first is blended and their reads
// overlap.
template <class F>
class PointLanes {
public:
    static constexpr int kLanes = common::lane_count<F>;
    using I = common::MaskOf<F>;

    struct Cell {
        F fx, fy;
        I on;                                  // lanes on the grid
        std::array<std::uint32_t, kLanes> at;  // index of each lane's first corner; 0 off the grid
    };

    // Up to 2^24 samples along each side, the last index is exact as a float; with at most
    // 2^31 samples, every index fits a 32-bit lane. Larger grids take height_at point by point.
    static bool fits(const Heightmap& map) {
        constexpr std::uint64_t kSideLimit = std::uint64_t{1} << 24;
        constexpr std::uint64_t kSampleLimit = std::uint64_t{1} << 31;
        return map.width > 0 && map.height > 0 && map.width <= kSideLimit && map.height <= kSideLimit &&
               map.width * map.height <= kSampleLimit;
    }

    explicit PointLanes(const Heightmap& map)
        : heights_(map.heights.data()),
          row_(static_cast<std::uint32_t>(map.width)),
          origin_x_(common::splat<F>(map.meta.origin_x)),
          origin_y_(common::splat<F>(map.meta.origin_y)),
          c_(common::splat<F>(map.meta.units_per_sample)),
          last_x_(common::splat<F>(static_cast<float>(map.width - 1))),
          last_y_(common::splat<F>(static_cast<float>(map.height - 1))),
          ocean_(common::splat<F>(map.meta.ocean_z)),
          z_min_(map.meta.z_min),
          z_range_(map.meta.z_max - map.meta.z_min) {}

    KR_LANES_INLINE Cell locate(F x, F y) const {
        const F zero = common::splat<F>(0.0f);
        const F gx = (x - origin_x_) / c_;
        const F gy = (y - origin_y_) / c_;
        Cell cell;
        cell.on = std::bit_cast<I>((gx >= zero) & (gy >= zero) & (gx < last_x_) & (gy < last_y_));
        // Lanes off the grid read sample (0, 0) and are dropped.
        const I i0 = __builtin_convertvector(common::select(cell.on, gx, zero), I);
        const I j0 = __builtin_convertvector(common::select(cell.on, gy, zero), I);
        const I first = j0 * static_cast<std::int32_t>(row_) + i0;
        std::memcpy(cell.at.data(), &first, sizeof cell.at);
        cell.fx = gx - __builtin_convertvector(i0, F);
        cell.fy = gy - __builtin_convertvector(j0, F);
        return cell;
    }

    KR_LANES_INLINE F blend(const Cell& cell) const {
        if (!common::any(cell.on)) return ocean_;
        // 0 <= g < W - 1 with W - 1 exact, so i0 + 1 and j0 + 1 are inside the grid: each row's
        // two corners are neighbours, read as one 32-bit word.
        const auto pairs = [&](const std::uint16_t* base) {
            I w;
            for (int l = 0; l < kLanes; ++l) {
                std::uint32_t word;
                std::memcpy(&word, base + cell.at[l], sizeof word);
                w[l] = static_cast<std::int32_t>(word);
            }
            return w;
        };
        const I near = pairs(heights_);
        const I far = pairs(heights_ + row_);
        // The word's halves in memory order.
        const auto low = [](I w) { return w & 0xffff; };
        const auto high = [](I w) { return std::bit_cast<I>(std::bit_cast<U>(w) >> 16); };
        constexpr bool kLittle = std::endian::native == std::endian::little;
        const auto first_of = [&](I w) { return kLittle ? low(w) : high(w); };
        const auto second_of = [&](I w) { return kLittle ? high(w) : low(w); };
        const F one = common::splat<F>(1.0f);
        const F a = decoded(first_of(near)) * (one - cell.fx) + decoded(second_of(near)) * cell.fx;
        const F b = decoded(first_of(far)) * (one - cell.fx) + decoded(second_of(far)) * cell.fx;
        return common::select(cell.on, a * (one - cell.fy) + b * cell.fy, ocean_);
    }

private:
    using U = typename common::VectorOf<std::uint32_t, kLanes>::type;

    // sample_height's decoding.
    KR_LANES_INLINE F decoded(I s) const {
        return __builtin_convertvector(s, F) / 65535.0f * z_range_ + z_min_;
    }

    const std::uint16_t* heights_;
    std::uint32_t row_;
    F origin_x_, origin_y_, c_, last_x_, last_y_, ocean_;
    float z_min_, z_range_;
};

// height_at of K registers of points: all located first, then blended.
template <class F, std::size_t K>
KR_LANES_INLINE void heights_in_lanes(const Heightmap& map, const std::array<F, K>& x,
                                      const std::array<F, K>& y, std::array<F, K>& out) {
    if (map.width == 0 || map.height == 0) {
        out.fill(common::splat<F>(map.meta.ocean_z));
        return;
    }
    if (!PointLanes<F>::fits(map)) {
        for (std::size_t k = 0; k < K; ++k)
            for (int l = 0; l < common::lane_count<F>; ++l) out[k][l] = map.height_at(x[k][l], y[k][l]);
        return;
    }
    const PointLanes<F> points(map);
    std::array<typename PointLanes<F>::Cell, K> cells;
    for (std::size_t k = 0; k < K; ++k) cells[k] = points.locate(x[k], y[k]);
    for (std::size_t k = 0; k < K; ++k) out[k] = points.blend(cells[k]);
}

}  // namespace kr::terrain
