/*
 * Turns a parsed map into plain arrays that can be sent to the GPU. Two passes must agree on one
 * number: build_lightmap_layers writes the texel layers, build_world_mesh stores layer numbers in
 * the vertices, and both take the page count from kept_lightmap_pages, so the white layer has the
 * same index in both. The mesh pass settles the base vertices' layers, sizes and copies those
 * vertices, walks the surfaces again to append indices, patch vertices and ranges, and ends with
 * the flares. Nothing is kept between calls, and drawn_spans works from the finished ranges alone.
 */
#include "renderer/world_mesh.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "bsp/patch.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace kr::renderer {

namespace {

constexpr std::string_view kTarget = "kr_renderer";
// Marks a base vertex no surface has claimed yet. Real layers go no higher than kMaxLightmapPages,
// so the two cannot be confused.
constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The shaders normalise the normal: a zero or non-finite one would give NaN there.
glm::vec3 usable_normal(const glm::vec3& n) {
    // The squared length is compared, so 1e-12 means a length below 1e-6. The finite test is
    // needed as well: a NaN sum compares false against the limit and would be let through.
    if (!finite(n) || n.x * n.x + n.y * n.y + n.z * n.z < 1e-12f) return {0.0f, 0.0f, 1.0f};
    return n;
}

// The layer is an argument because a vertex does not know its page; only the surface using it
// does.
WorldVertex world_vertex(const bsp::DrawVert& v, std::uint32_t layer) {
    const glm::vec3 n = usable_normal(v.normal);
    return {{v.position.x, v.position.y, v.position.z},
            {n.x, n.y, n.z},
            {v.st.x, v.st.y},
            {v.lightmap_st.x, v.lightmap_st.y},
            {v.color[0] / 255.0f, v.color[1] / 255.0f, v.color[2] / 255.0f, v.color[3] / 255.0f},
            layer,
            0};
}

// A surface's layer: its page when that page has a layer, else the white one.
std::uint32_t surface_layer(std::int32_t lightmap, std::uint32_t pages) {
    // With 2 pages, page 1 gives layer 1, while 2, 999 and -1 all give layer 2, the white one.
    return lightmap >= 0 && static_cast<std::uint32_t>(lightmap) < pages
               ? static_cast<std::uint32_t>(lightmap)
               : pages;
}

// These two kinds draw with the map's stored indices; a patch gets its indices from the
// tessellator instead.
bool is_drawn_mesh(const bsp::BspSurface& s) {
    return s.surface_type == bsp::kSurfacePlanar || s.surface_type == bsp::kSurfaceTriangleMesh;
}

// Vertex and index counts of a level-5 patch of a w x h control grid, or none when the grid
// cannot tessellate; known before any work is done.
struct PatchSize {
    std::uint64_t vertices;
    std::uint64_t indices;
};
std::optional<PatchSize> patch_size(std::int32_t width, std::int32_t height, std::int32_t control_count) {
    // Quadratic pieces span three control points and share their end ones, so a side needs an odd
    // count of at least 3.
    if (width < 3 || height < 3 || width % 2 == 0 || height % 2 == 0) return std::nullopt;
    // The product is taken in 64 bits because 65535 x 65535 does not fit an i32. The count must
    // match since the callers check that count, not the grid sides, against the vertex list.
    if (std::int64_t{width} * height != control_count) return std::nullopt;
    // A 3 x 3 grid is one piece each way: 5 cells across and 5 down, so 6 x 6 = 36 vertices and 5
    // x 5 x 6 = 150 indices, two triangles a cell.
    const std::uint64_t across = static_cast<std::uint64_t>(width - 1) / 2 * kPatchLevel;
    const std::uint64_t down = static_cast<std::uint64_t>(height - 1) / 2 * kPatchLevel;
    return PatchSize{(across + 1) * (down + 1), across * down * 6};
}

// Each shader record's lower-case name and sky flag, worked out once for all its surfaces.
struct RangeShader {
    std::string material;
    bool sky = false;
};
// Keeps the order of bsp.shaders, so a surface's shader number indexes this list directly.
std::vector<RangeShader> range_shaders(const bsp::Bsp& bsp) {
    std::vector<RangeShader> out;
    out.reserve(bsp.shaders.size());
    for (const bsp::BspShader& shader : bsp.shaders)
        out.push_back({common::ascii_lower(bsp::BspShader::name_text(shader.name)),
                       (shader.surface_flags & kSurfaceFlagSky) != 0});
    return out;
}

DrawRange make_range(const std::vector<RangeShader>& shaders, const bsp::BspSurface& s,
                     std::size_t first_index, std::size_t index_count) {
    DrawRange range;
    range.first_index = static_cast<std::uint32_t>(first_index);
    range.index_count = static_cast<std::uint32_t>(index_count);
    range.shader = s.shader;
    range.lightmap = s.lightmap;
    // A shader number outside the list leaves the name empty and sky false: the surface still gets
    // its range and is drawn as ordinary geometry.
    if (s.shader >= 0 && static_cast<std::size_t>(s.shader) < shaders.size()) {
        const RangeShader& shader = shaders[static_cast<std::size_t>(s.shader)];
        range.material = shader.material;
        range.sky = shader.sky;
    }
    return range;
}

std::vector<MapFlare> map_flares(const bsp::Bsp& bsp) {
    std::vector<MapFlare> out;
    for (const bsp::BspSurface& s : bsp.surfaces) {
        // Counts accepted flares, so dropped ones do not use up places.
        if (out.size() == kMaxMapFlares) break;
        if (s.surface_type != bsp::kSurfaceFlare) continue;
        // A flare surface carries its data in the lightmap fields: the origin is its position,
        // vector 2 its normal and vector 0 its colour.
        MapFlare flare{s.lightmap_origin, s.lightmap_vecs[2], s.lightmap_vecs[0]};
        // A NaN colour passes the black test below and would reach the additive corona pass.
        if (!finite(flare.position) || !finite(flare.normal) || !finite(flare.color)) continue;
        // A flare with no colour would add nothing to the picture, so near-black becomes a warm
        // white; {0.5, 0.25, 0} sums to 0.75 and is kept.
        if (flare.color.r + flare.color.g + flare.color.b < 0.001f) flare.color = {1.0f, 0.9f, 0.7f};
        out.push_back(flare);
    }
    return out;
}

}  // namespace

std::uint32_t kept_lightmap_pages(const bsp::Bsp& bsp) {
    // The minimum is taken before narrowing, so a large page count cannot wrap to a small one.
    return static_cast<std::uint32_t>(std::min<std::size_t>(bsp.lightmap_pages(), kMaxLightmapPages));
}

LightmapLayers build_lightmap_layers(const bsp::Bsp& bsp) {
    LightmapLayers out;
    out.pages = kept_lightmap_pages(bsp);
    out.white_layer = out.pages;
    if (bsp.lightmap_pages() > kMaxLightmapPages)
        KR_WARN(kTarget, "renderer: {} pages de lightmap, seules les {} premières sont gardées",
                bsp.lightmap_pages(), kMaxLightmapPages);
    // Twice the stored light, saturating: 127 -> 254, 128 and above -> 255; alpha 255.
    static_assert(std::endian::native == std::endian::little);
    // The entries are 32 bits wide so they can be shifted straight into a texel.
    std::array<std::uint32_t, 256> doubled{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) doubled[byte] = std::min<std::uint32_t>(2 * byte, 255);
    // Written once, a chunk at a time: filling the whole array first costs as much as the pass.
    const std::size_t texels = std::size_t{out.pages} * kLightmapSize * kLightmapSize;
    // Includes the white layer, so neither the inserts nor the final resize has to move the data.
    out.texels.reserve((std::size_t{out.pages} + 1) * kLightmapLayerBytes);
    constexpr std::size_t kChunk = 1024;
    std::array<std::uint8_t, kChunk * 4> chunk;
    const std::uint8_t* rgb = bsp.lightmaps.data();
    for (std::size_t done = 0; done < texels; done += kChunk) {
        // A page is 16384 texels, exactly 16 chunks, so a short last chunk can arise only if one
        // of those sizes changes.
        const std::size_t n = std::min(kChunk, texels - done);
        for (std::size_t i = 0; i < n; ++i, rgb += 3) {
            // Red goes in the low byte, which little-endian memory stores first: 127, 128, 200 is
            // written as 254, 255, 255, 255.
            const std::uint32_t texel =
                doubled[rgb[0]] | doubled[rgb[1]] << 8 | doubled[rgb[2]] << 16 | 0xFF000000u;
            std::memcpy(chunk.data() + 4 * i, &texel, 4);  // bytes R, G, B, A
        }
        out.texels.insert(out.texels.end(), chunk.begin(),
                          chunk.begin() + static_cast<std::ptrdiff_t>(4 * n));
    }
    out.texels.resize(out.texels.size() + kLightmapLayerBytes, 255);  // the white layer
    return out;
}

std::uint64_t max_world_vertices(std::size_t map_vertices) {
    // Computed in 64 bits. 1089 map vertices allow 16 x 1089 + 65536 = 82960; the constant leaves
    // small maps room for their patches.
    const std::uint64_t bound = 16 * std::uint64_t{map_vertices} + 65536;
    // Indices are u32 and must address every vertex.
    return std::min<std::uint64_t>(bound, std::numeric_limits<std::uint32_t>::max());
}

WorldMeshData build_world_mesh(const bsp::Bsp& bsp) {
    WorldMeshData out;
    const std::uint32_t pages = kept_lightmap_pages(bsp);
    out.white_layer = pages;
    const std::vector<bsp::DrawVert>& verts = bsp.draw_verts;

    // 1. A base vertex takes the layer of the first planar or mesh surface that holds it.
    std::vector<std::uint32_t> layers(verts.size(), kUnset);
    for (const bsp::BspSurface& s : bsp.surfaces) {
        if (!is_drawn_mesh(s) || !bsp::lump_range(verts, s.first_vert, s.num_verts)) continue;
        // White counts as a claim too: if the first surface has page -1, a later one with a real
        // page does not change the vertex.
        const std::uint32_t layer = surface_layer(s.lightmap, pages);
        for (std::int32_t i = 0; i < s.num_verts; ++i) {
            std::uint32_t& slot = layers[static_cast<std::size_t>(s.first_vert + i)];
            if (slot == kUnset) slot = layer;
        }
    }

    // 2. Every base vertex, in order; room for the surfaces' indices and patch vertices (within
    // the bound) so neither list grows by copying.
    const std::uint64_t max_vertices = max_world_vertices(verts.size());
    const std::uint64_t max_indices = 6 * max_vertices;
    // These totals only size the reserve, so counting a surface that step 3 later skips does no
    // harm. They are capped below because many surfaces can name the same range and push the sum
    // far beyond the bound.
    std::uint64_t wanted_vertices = verts.size();
    std::uint64_t wanted_indices = 0;
    for (const bsp::BspSurface& s : bsp.surfaces) {
        if (is_drawn_mesh(s)) {
            if (const auto stored = bsp::lump_range(bsp.draw_indexes, s.first_index, s.num_indexes))
                wanted_indices += stored->size();
        } else if (s.surface_type == bsp::kSurfacePatch) {
            if (const auto size = patch_size(s.patch_width, s.patch_height, s.num_verts);
                size && bsp::lump_range(verts, s.first_vert, s.num_verts)) {
                wanted_vertices += size->vertices;
                wanted_indices += size->indices;
            }
        }
    }
    out.vertices.reserve(static_cast<std::size_t>(std::min(wanted_vertices, max_vertices)));
    out.indices.reserve(static_cast<std::size_t>(std::min(wanted_indices, max_indices)));
    out.vertices.resize(verts.size());
    // Vertices still unclaimed, such as those used only as patch control points, get the white
    // layer.
    for (std::size_t i = 0; i < verts.size(); ++i)
        out.vertices[i] = world_vertex(verts[i], layers[i] == kUnset ? pages : layers[i]);
    out.base_vertex_count = static_cast<std::uint32_t>(verts.size());
    const std::vector<RangeShader> shaders = range_shaders(bsp);
    out.ranges.reserve(bsp.surfaces.size());

    // 3. The surfaces in lump order. Surfaces may share one range, so each must fit the bound.
    auto fits = [&](std::uint64_t vertices, std::uint64_t indices) {
        // Measured against what has been appended so far. A refusal does not end the loop, so a
        // smaller surface later on may still fit.
        if (out.vertices.size() + vertices <= max_vertices && out.indices.size() + indices <= max_indices)
            return true;
        ++out.skipped_for_size;
        return false;
    };
    for (const bsp::BspSurface& s : bsp.surfaces) {
        if (is_drawn_mesh(s)) {
            const auto stored = bsp::lump_range(bsp.draw_indexes, s.first_index, s.num_indexes);
            if (!stored || stored->empty() || !bsp::lump_range(verts, s.first_vert, s.num_verts)) continue;
            // Stored indices count from the surface's first vertex. Checking them against
            // num_verts, after the vertex range itself, keeps the sums below inside the base
            // vertices.
            const bool in_range = std::all_of(stored->begin(), stored->end(), [&](std::int32_t index) {
                return index >= 0 && index < s.num_verts;
            });
            // The size test comes last because it counts its refusals; run earlier, it would count
            // malformed surfaces in skipped_for_size.
            if (!in_range || !fits(0, stored->size())) continue;
            const std::size_t first = out.indices.size();
            for (std::int32_t index : *stored)
                out.indices.push_back(static_cast<std::uint32_t>(s.first_vert) +
                                      static_cast<std::uint32_t>(index));
            out.ranges.push_back(make_range(shaders, s, first, stored->size()));
        } else if (s.surface_type == bsp::kSurfacePatch) {
            const auto control = bsp::lump_range(verts, s.first_vert, s.num_verts);
            const auto size = patch_size(s.patch_width, s.patch_height, s.num_verts);
            // The size is known from the grid alone, so a patch over the bound is refused before
            // it is tessellated.
            if (!control || !size || !fits(size->vertices, size->indices)) continue;
            auto mesh = bsp::tessellate_patch(*control, s.patch_width, s.patch_height, kPatchLevel);
            if (!mesh) continue;
            // Read before the new vertices are appended: the patch's own indices start at 0 and
            // must be shifted to where its vertices begin.
            const auto base = static_cast<std::uint32_t>(out.vertices.size());
            const std::uint32_t layer = surface_layer(s.lightmap, pages);
            for (const bsp::DrawVert& v : mesh->vertices) out.vertices.push_back(world_vertex(v, layer));
            const std::size_t first = out.indices.size();
            for (std::uint32_t index : mesh->indices) out.indices.push_back(base + index);
            out.ranges.push_back(make_range(shaders, s, first, mesh->indices.size()));
            ++out.patch_count;
        }
    }
    if (out.skipped_for_size > 0)
        KR_WARN(kTarget, "bsp_mesh: {} surfaces ignorées, le maillage dépasserait {} sommets ou {} indices",
                out.skipped_for_size, max_vertices, max_indices);
    // 4.
    KR_DEBUG(kTarget, "bsp_mesh: {} base verts + {} patches tessellés", out.base_vertex_count,
             out.patch_count);
    out.flares = map_flares(bsp);
    return out;
}

gpu::VertexBufferLayout world_vertex_layout() {
    // The offsets are those asserted in the header. Padding has no attribute; the 64-byte stride
    // steps over it.
    return {.stride = sizeof(WorldVertex),
            .attributes = {{gpu::VertexFormat::Float32x3, 0, 0},
                           {gpu::VertexFormat::Float32x3, 12, 1},
                           {gpu::VertexFormat::Float32x2, 24, 2},
                           {gpu::VertexFormat::Float32x2, 32, 3},
                           {gpu::VertexFormat::Float32x4, 40, 4},
                           {gpu::VertexFormat::Uint32, 56, 5}}};
}

std::vector<IndexSpan> drawn_spans(const std::vector<DrawRange>& ranges) {
    std::vector<IndexSpan> out;
    for (const DrawRange& range : ranges) {
        // A skipped sky range leaves a gap in the index numbers, which is what stops its
        // neighbours from merging across it.
        if (range.sky || range.index_count == 0) continue;
        append_span(out, range.first_index, range.index_count);
    }
    return out;
}

void append_span(std::vector<IndexSpan>& spans, std::uint32_t first, std::uint32_t count) {
    // Only the last span is looked at, so spans must arrive in index order to merge: {12, 6} then
    // {18, 150} becomes {12, 156}.
    if (!spans.empty() && spans.back().first + spans.back().count == first)
        spans.back().count += count;
    else
        spans.push_back({first, count});
}

}  // namespace kr::renderer
