#include "bsp/patch.hpp"

#include <cmath>
#include <limits>

#include "common/numeric.hpp"

namespace kr::bsp {
namespace {

// The interpolated channels of a DrawVert: position, st, lightmap st, normal, colour.
constexpr int kChannels = 14;
using Channels = std::array<float, kChannels>;

Channels channels_of(const DrawVert& v) {
    return {v.position.x,      v.position.y,      v.position.z,      v.st.x,           v.st.y,
            v.lightmap_st.x,   v.lightmap_st.y,   v.normal.x,        v.normal.y,       v.normal.z,
            float(v.color[0]), float(v.color[1]), float(v.color[2]), float(v.color[3])};
}

std::uint8_t colour_channel(float sum) {
    return static_cast<std::uint8_t>(std::fmin(std::fmax(sum, 0.0f), 255.0f));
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
            Channels sum{};
            for (std::size_t i = 0; i < 3; ++i) {
                const std::size_t base = (2 * row.patch + i) * w + 2 * col.patch;
                for (std::size_t j = 0; j < 3; ++j) {
                    const float weight = row.weight[i] * col.weight[j];
                    const Channels& c = grid[base + j];
                    for (int k = 0; k < kChannels; ++k) sum[k] += weight * c[k];
                }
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
