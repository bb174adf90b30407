#include "bsp/patch.hpp"

#include <cmath>
#include <limits>

#include "common/numeric.hpp"

namespace kr::bsp {
namespace {

// The interpolated channels of a DrawVert: position, st, lightmap st, normal, colour; padded
// to 16 so the weighted sums run on whole vector registers.
constexpr int kChannels = 16;
using Channels = std::array<float, kChannels>;

Channels channels_of(const DrawVert& v) {
    return {v.position.x,
            v.position.y,
            v.position.z,
            v.st.x,
            v.st.y,
            v.lightmap_st.x,
            v.lightmap_st.y,
            v.normal.x,
            v.normal.y,
            v.normal.z,
            float(v.color[0]),
            float(v.color[1]),
            float(v.color[2]),
            float(v.color[3]),
            0.0f,
            0.0f};
}

std::uint8_t colour_channel(float sum) {
    // Sums of byte values with weights summing to one: always finite.
    return static_cast<std::uint8_t>(sum < 0.0f ? 0.0f : sum > 255.0f ? 255.0f : sum);
}

DrawVert vertex_of(const Channels& c) {
    DrawVert v;
    v.position = {c[0], c[1], c[2]};
    v.st = {c[3], c[4]};
    v.lightmap_st = {c[5], c[6]};
    glm::vec3 normal(c[7], c[8], c[9]);
    const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    // Where the control normals cancel, the near-zero sum is kept rather than blown up.
    if (length > 1e-6f) normal /= length;
    v.normal = normal;
    v.color = {colour_channel(c[10]), colour_channel(c[11]), colour_channel(c[12]), colour_channel(c[13])};
    return v;
}

// Which patch an output row or column falls in and its three basis weights there.
struct Step {
    std::size_t patch;
    std::array<float, 3> weight;
};

std::vector<Step> steps(std::size_t patches, std::uint32_t level) {
    std::vector<Step> out(patches * level + 1);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The last row or column closes the last patch; the others start a patch at step 0.
        const bool last = i + 1 == out.size();
        const std::size_t patch = last ? patches - 1 : i / level;
        const std::uint32_t k = last ? level : static_cast<std::uint32_t>(i % level);
        const float u = static_cast<float>(k) / static_cast<float>(level);
        out[i] = {patch, {(1.0f - u) * (1.0f - u), 2.0f * u * (1.0f - u), u * u}};
    }
    return out;
}

}  // namespace

std::optional<PatchMesh> tessellate_patch(std::span<const DrawVert> control, std::int32_t width,
                                          std::int32_t height, std::uint32_t level) {
    if (width < 3 || height < 3 || width % 2 == 0 || height % 2 == 0) return std::nullopt;
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    // In 64 bits: grids from a file can be wide enough to overflow a 32-bit product.
    if (common::checked_mul_u(w, h) != std::optional<std::uint64_t>(control.size())) return std::nullopt;
    if (level == 0) level = 1;

    const std::size_t across = (w - 1) / 2;
    const std::size_t down = (h - 1) / 2;
    // Each side is below 2^31 patches times a 32-bit level, so only the product can overflow.
    const std::uint64_t out_w = across * std::uint64_t{level} + 1;
    const std::uint64_t out_h = down * std::uint64_t{level} + 1;
    const auto out_count = common::checked_mul_u(out_w, out_h);
    // Indices are u32: a mesh they cannot address is refused rather than wrapped.
    if (!out_count || *out_count > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

    std::vector<Channels> grid(control.size());
    for (std::size_t i = 0; i < control.size(); ++i) grid[i] = channels_of(control[i]);
    const std::vector<Step> rows = steps(down, level);
    const std::vector<Step> cols = steps(across, level);

    PatchMesh mesh;
    mesh.vertices.reserve(static_cast<std::size_t>(*out_count));
    for (const Step& row : rows) {
        for (const Step& col : cols) {
            const std::size_t base = 2 * row.patch * w + 2 * col.patch;
            const Channels* r0 = &grid[base];
            const Channels* r1 = &grid[base + w];
            const Channels* r2 = &grid[base + 2 * w];
            const auto& [t0, t1, t2] = row.weight;
            const auto& [s0, s1, s2] = col.weight;
            const float w00 = t0 * s0, w01 = t0 * s1, w02 = t0 * s2;
            const float w10 = t1 * s0, w11 = t1 * s1, w12 = t1 * s2;
            const float w20 = t2 * s0, w21 = t2 * s1, w22 = t2 * s2;
            // Nine terms in row-major order, one channel at a time; written out so the
            // compiler keeps the sums in vector registers.
            Channels sum;
            for (int k = 0; k < kChannels; ++k) {
                sum[k] = 0.0f + w00 * r0[0][k] + w01 * r0[1][k] + w02 * r0[2][k] + w10 * r1[0][k] +
                         w11 * r1[1][k] + w12 * r1[2][k] + w20 * r2[0][k] + w21 * r2[1][k] + w22 * r2[2][k];
            }
            mesh.vertices.push_back(vertex_of(sum));
        }
    }

    const auto stride = static_cast<std::uint32_t>(cols.size());
    mesh.indices.reserve(6 * (rows.size() - 1) * (cols.size() - 1));
    for (std::uint32_t r = 0; r + 1 < rows.size(); ++r) {
        for (std::uint32_t c = 0; c + 1 < stride; ++c) {
            const std::uint32_t v = r * stride + c;
            mesh.indices.insert(mesh.indices.end(),
                                {v, v + stride, v + stride + 1, v, v + stride + 1, v + 1});
        }
    }
    return mesh;
}

}  // namespace kr::bsp
