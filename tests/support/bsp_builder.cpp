/*
 * Turns map records into the bytes of an IBSP file, and makes small records and a sample map to
 * feed that step. build_bsp views each lump as raw bytes, appends them after a zeroed header and
 * fills in the directory as each offset becomes known, which is where the layout's overrides step
 * in. The helpers link records by index into the map's vectors, so the order of pushes decides the
 * numbers that later records must hold.
 */
#include "support/bsp_builder.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

namespace kr::testsupport {
namespace {

template <class T>
std::span<const std::uint8_t> record_bytes(const std::vector<T>& records) {
    // Records go out exactly as they lie in memory, so a struct's field order, its padding and the
    // host's byte order become the file's. The view borrows the vector and goes stale if that
    // vector grows.
    return {reinterpret_cast<const std::uint8_t*>(records.data()), records.size() * sizeof(T)};
}

void put_i32(std::vector<std::uint8_t>& out, std::size_t at, std::int32_t value) {
    std::memcpy(out.data() + at, &value, sizeof value);
}

}  // namespace

std::vector<std::uint8_t> build_bsp(const bsp::Bsp& map, const BspFileLayout& layout) {
    std::vector<std::uint8_t> visibility;
    const auto& vis = map.visibility;
    if (vis.num_clusters != 0 || vis.bytes_per_cluster != 0 || !vis.rows.empty()) {
        visibility.resize(8);
        put_i32(visibility, 0, vis.num_clusters);
        put_i32(visibility, 4, vis.bytes_per_cluster);
        visibility.insert(visibility.end(), vis.rows.begin(), vis.rows.end());
    }
    // Position here is the lump number: entry k is written as lump k, so the order must match
    // bsp::Lump. The spans borrow from `map` and `visibility`, which is why the latter lives at
    // function scope.
    const std::array<std::span<const std::uint8_t>, bsp::kLumpCount> contents = {
        std::span(reinterpret_cast<const std::uint8_t*>(map.entity_text.data()), map.entity_text.size()),
        record_bytes(map.shaders),
        record_bytes(map.planes),
        record_bytes(map.nodes),
        record_bytes(map.leafs),
        record_bytes(map.leaf_surfaces),
        record_bytes(map.leaf_brushes),
        record_bytes(map.models),
        record_bytes(map.brushes),
        record_bytes(map.brush_sides),
        record_bytes(map.draw_verts),
        record_bytes(map.draw_indexes),
        record_bytes(map.fogs),
        record_bytes(map.surfaces),
        std::span(map.lightmaps),
        std::span(map.light_grid),
        std::span(visibility),
    };

    std::vector<std::uint8_t> out(bsp::kHeaderSize, 0);
    std::memcpy(out.data(), layout.magic.data(), 4);
    put_i32(out, 4, layout.version);
    for (std::size_t k = 0; k < bsp::kLumpCount; ++k) {
        const BspLumpLayout& lump = layout.lumps[k];
        const std::span<const std::uint8_t> data = lump.bytes ? std::span(*lump.bytes) : contents[k];
        // Rounds up to a multiple of 4 before the padding: at 150 bytes the lump starts at 152, or
        // at 153 with a pad of 1. Empty lumps are aligned too.
        out.resize((out.size() + 3) / 4 * 4 + lump.pad_before, 0);
        const auto offset = static_cast<std::int32_t>(out.size());
        out.insert(out.end(), data.begin(), data.end());
        // Entry k sits at 8 + 8k, offset first, so lump 2 uses bytes 24 to 31. An override changes
        // only these numbers; the data stays where it was put and later lumps do not move.
        put_i32(out, 8 + 8 * k, lump.offset.value_or(offset));
        put_i32(out, 12 + 8 * k, lump.length.value_or(static_cast<std::int32_t>(data.size())));
    }
    // Comes last, so the directory still describes the uncut file; a size below the header's cuts
    // the header as well.
    if (layout.file_size) out.resize(*layout.file_size, 0);
    return out;
}

std::array<char, 64> bsp_name(std::string_view text) {
    std::array<char, 64> field{};
    // A text of 64 bytes or more fills the field and leaves no NUL at the end.
    std::memcpy(field.data(), text.data(), std::min(text.size(), field.size()));
    return field;
}

bsp::BspSurface bsp_surface(std::int32_t type, std::int32_t first_vert, std::int32_t num_verts,
                            std::int32_t first_index, std::int32_t num_indexes, std::int32_t lightmap,
                            std::int32_t shader) {
    bsp::BspSurface s{};
    s.shader = shader;
    s.fog = -1;
    s.surface_type = type;
    s.first_vert = first_vert;
    s.num_verts = num_verts;
    s.first_index = first_index;
    s.num_indexes = num_indexes;
    s.lightmap = lightmap;
    return s;
}

std::int32_t add_box_brush(bsp::Bsp& map, glm::vec3 mins, glm::vec3 maxs, std::int32_t shader) {
    const auto first_side = static_cast<std::int32_t>(map.brush_sides.size());
    for (int axis = 0; axis < 3; ++axis) {
        glm::vec3 normal(0.0f);
        normal[axis] = 1.0f;
        // The side takes the plane count as its index before the plane is pushed; the other order
        // would point one too far. Distances run along the outward normal, so mins.z = -16 gives
        // normal (0, 0, -1) with distance 16.
        map.brush_sides.push_back({static_cast<std::int32_t>(map.planes.size()), shader});
        map.planes.push_back({normal, maxs[axis]});
        normal[axis] = -1.0f;
        map.brush_sides.push_back({static_cast<std::int32_t>(map.planes.size()), shader});
        map.planes.push_back({normal, -mins[axis]});
    }
    map.brushes.push_back({first_side, 6, shader});
    return static_cast<std::int32_t>(map.brushes.size() - 1);
}

std::vector<bsp::DrawVert> patch_grid(std::int32_t width, std::int32_t height) {
    std::vector<bsp::DrawVert> grid;
    // Rows outside, columns inside: vertex (col, row) lands at row * width + col, so in a grid 3
    // wide (1, 2) is vertex 7.
    for (std::int32_t row = 0; row < height; ++row) {
        for (std::int32_t col = 0; col < width; ++col) {
            const auto x = static_cast<float>(col);
            const auto y = static_cast<float>(row);
            grid.push_back(
                {{x, y, 0.0f}, {x, y}, {x / 8.0f, y / 8.0f}, {0.0f, 0.0f, 1.0f}, {255, 255, 255, 255}});
        }
    }
    return grid;
}

bsp::Bsp sample_bsp() {
    bsp::Bsp map;
    map.entity_text =
        "{\n\"classname\" \"worldspawn\"\n\"message\" \"Échantillon\"\n}\n"
        "{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"16 32 24\"\n\"angle\" \"90\"\n}\n";
    map.shaders.push_back({bsp_name("textures/base/floor"), 0, 1});
    map.shaders.push_back({bsp_name("textures/base/fog"), 0, 0x40});
    add_box_brush(map, {-64.0f, -64.0f, -16.0f}, {64.0f, 64.0f, 0.0f}, 0);
    map.planes.push_back({{0.0f, 0.0f, 1.0f}, 0.0f});  // the node's split plane
    // Plane 6 is the one just pushed, after the box's six. Children below zero are leafs, stored
    // as -(leaf + 1): -1 is leaf 0 above the plane, -2 is leaf 1 below it.
    map.nodes.push_back({6, {-1, -2}, {-64, -64, -16}, {64, 64, 128}});
    map.leafs.push_back({0, 0, {-64, -64, 0}, {64, 64, 128}, 0, 2, 0, 0});
    map.leafs.push_back({1, 0, {-64, -64, -16}, {64, 64, 0}, 0, 0, 0, 1});
    map.leaf_surfaces = {0, 1};
    map.leaf_brushes = {0};
    map.models.push_back({{-64.0f, -64.0f, -16.0f}, {64.0f, 64.0f, 128.0f}, 0, 2, 0, 1});

    // A planar quad on the floor, then a 3 x 3 patch above it.
    const bsp::DrawVert corner{{0, 0, 0}, {0, 0}, {0, 0}, {0, 0, 1}, {255, 255, 255, 255}};
    for (const auto& [x, y] : {std::pair{-64.0f, -64.0f}, {64.0f, -64.0f}, {64.0f, 64.0f}, {-64.0f, 64.0f}}) {
        bsp::DrawVert v = corner;
        v.position = {x, y, 0.0f};
        v.st = {x / 64.0f, y / 64.0f};
        v.lightmap_st = {(x + 64.0f) / 128.0f, (y + 64.0f) / 128.0f};
        map.draw_verts.push_back(v);
    }
    map.draw_indexes = {0, 1, 2, 0, 2, 3};
    // 16 lightmap texels at 8 units each span the quad's 128 units from its (-64, -64) corner.
    map.surfaces.push_back({0,
                            -1,
                            bsp::kSurfacePlanar,
                            0,
                            4,
                            0,
                            6,
                            0,
                            0,
                            0,
                            16,
                            16,
                            {-64.0f, -64.0f, 0.0f},
                            {glm::vec3(8, 0, 0), glm::vec3(0, 8, 0), glm::vec3(0, 0, 1)},
                            0,
                            0});
    for (bsp::DrawVert v : patch_grid(3, 3)) {
        v.position.z = 32.0f;
        map.draw_verts.push_back(v);
    }
    // The quad took vertices 0 to 3, so the patch's nine start at 4. It has no indexes, and its
    // lightmap block begins at x = 16, right of the quad's.
    map.surfaces.push_back({0,
                            0,
                            bsp::kSurfacePatch,
                            4,
                            9,
                            0,
                            0,
                            0,
                            16,
                            0,
                            8,
                            8,
                            {0.0f, 0.0f, 32.0f},
                            {glm::vec3(0), glm::vec3(0), glm::vec3(0)},
                            3,
                            3});
    map.fogs.push_back({bsp_name("textures/base/fog"), 0, -1});
    map.lightmaps.assign(bsp::kLightmapPageBytes, 0);
    for (std::size_t i = 0; i < map.lightmaps.size(); ++i)
        map.lightmaps[i] = static_cast<std::uint8_t>(i * 7);
    map.light_grid = {10, 20, 30, 40, 50, 60, 1, 2};
    // Two clusters, one byte per row; 0x03 sets bits 0 and 1, so each cluster sees both.
    map.visibility = {2, 1, {0x03, 0x03}};
    return map;
}

}  // namespace kr::testsupport
