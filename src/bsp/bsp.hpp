#pragma once
// Reads IBSP version 46 map files into plain records. A `Bsp` holds the entity text, the
// record lumps as arrays whose memory layout equals the file layout, the lightmap pages, the
// light grid and the visibility rows. Only sizes and ranges are checked here: indices between
// lumps (a plane inside a node, a vertex range inside a surface) are checked by each reader.
// No rendering, no collision: those live in kr-renderer and kr-collision and take a Bsp by
// const reference. See entity.hpp for the entity text and patch.hpp for curved surfaces.
//
//   KR_TRY(auto bsp, kr::bsp::parse_bsp(file_bytes));
//   for (const auto& shader : bsp.shaders) use(kr::bsp::BspShader::name_text(shader.name));
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "common/result.hpp"

namespace kr::bsp {

inline constexpr std::int32_t kBspVersion = 46;
inline constexpr std::size_t kHeaderSize = 144;
inline constexpr std::size_t kLumpCount = 17;
// 128 x 128 texels of red, green, blue.
inline constexpr std::size_t kLightmapPageBytes = 49152;

// `BspSurface::surface_type` values.
inline constexpr std::int32_t kSurfacePlanar = 1;
inline constexpr std::int32_t kSurfacePatch = 2;
inline constexpr std::int32_t kSurfaceTriangleMesh = 3;
inline constexpr std::int32_t kSurfaceFlare = 4;

// The lump directory, in file order.
enum class Lump : std::uint8_t {
    Entities,
    Shaders,
    Planes,
    Nodes,
    Leafs,
    LeafSurfaces,
    LeafBrushes,
    Models,
    Brushes,
    BrushSides,
    DrawVerts,
    DrawIndexes,
    Fogs,
    Surfaces,
    Lightmaps,
    LightGrid,
    Visibility,
};

// "Entities", "Shaders", ... "Visibility": the name printed in range errors and traces.
std::string_view to_string(Lump lump);

struct BspShader {
    std::array<char, 64> name;  // NUL-padded
    std::int32_t surface_flags;
    std::int32_t content_flags;

    // Text of any 64-byte NUL-padded name field (this `name`, `BspFog::shader`): the bytes up
    // to the first NUL, or all 64; empty when they are not valid UTF-8. Borrows from `field`.
    static std::string_view name_text(const std::array<char, 64>& field);

    bool operator==(const BspShader&) const = default;
};

// A point p is in front when dot(normal, p) - dist >= 0.
struct BspPlane {
    glm::vec3 normal;
    float dist;

    bool operator==(const BspPlane&) const = default;
};

// A child >= 0 is a node index; a negative child c names leaf -(c + 1). Node 0 is the root.
struct BspNode {
    std::int32_t plane;
    std::array<std::int32_t, 2> children;  // front, back
    glm::ivec3 mins;
    glm::ivec3 maxs;

    bool operator==(const BspNode&) const = default;
};

struct BspLeaf {
    std::int32_t cluster;
    std::int32_t area;
    glm::ivec3 mins;
    glm::ivec3 maxs;
    std::int32_t first_leaf_surface;
    std::int32_t num_leaf_surfaces;
    std::int32_t first_leaf_brush;
    std::int32_t num_leaf_brushes;

    bool operator==(const BspLeaf&) const = default;
};

// Entities name a model as "*<index>".
struct BspModel {
    glm::vec3 mins;
    glm::vec3 maxs;
    std::int32_t first_surface;
    std::int32_t num_surfaces;
    std::int32_t first_brush;
    std::int32_t num_brushes;

    bool operator==(const BspModel&) const = default;
};

// The convex region behind all of its side planes.
struct BspBrush {
    std::int32_t first_side;
    std::int32_t num_sides;
    std::int32_t shader;

    bool operator==(const BspBrush&) const = default;
};

struct BspBrushSide {
    std::int32_t plane;  // its normal points out of the brush
    std::int32_t shader;

    bool operator==(const BspBrushSide&) const = default;
};

// The map vertex; patch tessellation produces them too.
struct DrawVert {
    glm::vec3 position;
    glm::vec2 st;
    glm::vec2 lightmap_st;
    glm::vec3 normal;
    std::array<std::uint8_t, 4> color;  // red, green, blue, alpha

    bool operator==(const DrawVert&) const = default;
};

struct BspFog {
    std::array<char, 64> shader;  // NUL-padded fog shader name
    std::int32_t brush;           // bounds the fog volume
    std::int32_t visible_side;

    bool operator==(const BspFog&) const = default;
};

struct BspSurface {
    std::int32_t shader;
    std::int32_t fog;
    std::int32_t surface_type;  // kSurfacePlanar ... kSurfaceFlare
    std::int32_t first_vert;
    std::int32_t num_verts;
    std::int32_t first_index;
    std::int32_t num_indexes;  // draw indexes are relative to first_vert
    std::int32_t lightmap;     // page index
    std::int32_t lightmap_x;
    std::int32_t lightmap_y;
    std::int32_t lightmap_width;
    std::int32_t lightmap_height;
    glm::vec3 lightmap_origin;
    std::array<glm::vec3, 3> lightmap_vecs;
    std::int32_t patch_width;  // control grid of a patch
    std::int32_t patch_height;

    bool operator==(const BspSurface&) const = default;
};

#define KR_BSP_RECORD(type, size)                      \
    static_assert(sizeof(type) == (size));             \
    static_assert(std::is_trivially_copyable_v<type>); \
    static_assert(std::is_standard_layout_v<type>)
KR_BSP_RECORD(BspShader, 72);
KR_BSP_RECORD(BspPlane, 16);
KR_BSP_RECORD(BspNode, 36);
KR_BSP_RECORD(BspLeaf, 48);
KR_BSP_RECORD(BspModel, 40);
KR_BSP_RECORD(BspBrush, 12);
KR_BSP_RECORD(BspBrushSide, 8);
KR_BSP_RECORD(DrawVert, 44);
KR_BSP_RECORD(BspFog, 72);
KR_BSP_RECORD(BspSurface, 104);
#undef KR_BSP_RECORD
static_assert(offsetof(BspShader, surface_flags) == 64 && offsetof(BspShader, content_flags) == 68);
static_assert(offsetof(BspPlane, dist) == 12);
static_assert(offsetof(BspNode, children) == 4 && offsetof(BspNode, mins) == 12 &&
              offsetof(BspNode, maxs) == 24);
static_assert(offsetof(BspLeaf, mins) == 8 && offsetof(BspLeaf, maxs) == 20 &&
              offsetof(BspLeaf, first_leaf_surface) == 32 && offsetof(BspLeaf, num_leaf_brushes) == 44);
static_assert(offsetof(BspModel, maxs) == 12 && offsetof(BspModel, first_surface) == 24 &&
              offsetof(BspModel, num_brushes) == 36);
static_assert(offsetof(BspBrush, shader) == 8 && offsetof(BspBrushSide, shader) == 4);
static_assert(offsetof(DrawVert, st) == 12 && offsetof(DrawVert, lightmap_st) == 20 &&
              offsetof(DrawVert, normal) == 28 && offsetof(DrawVert, color) == 40);
static_assert(offsetof(BspFog, brush) == 64 && offsetof(BspFog, visible_side) == 68);
static_assert(offsetof(BspSurface, lightmap) == 28 && offsetof(BspSurface, lightmap_height) == 44 &&
              offsetof(BspSurface, lightmap_origin) == 48 && offsetof(BspSurface, lightmap_vecs) == 60 &&
              offsetof(BspSurface, patch_width) == 96 && offsetof(BspSurface, patch_height) == 100);

// Potentially visible sets: `rows` are kept as read, not checked against the two counts.
struct BspVisibility {
    std::int32_t num_clusters = 0;
    std::int32_t bytes_per_cluster = 0;
    std::vector<std::uint8_t> rows;

    bool operator==(const BspVisibility&) const = default;
};

// A parsed map; owns everything it holds.
struct Bsp {
    std::string entity_text;  // valid UTF-8, trailing NULs removed
    std::vector<BspShader> shaders;
    std::vector<BspPlane> planes;
    std::vector<BspNode> nodes;
    std::vector<BspLeaf> leafs;
    std::vector<std::int32_t> leaf_surfaces;
    std::vector<std::int32_t> leaf_brushes;
    std::vector<BspModel> models;
    std::vector<BspBrush> brushes;
    std::vector<BspBrushSide> brush_sides;
    std::vector<DrawVert> draw_verts;
    std::vector<std::int32_t> draw_indexes;
    std::vector<BspFog> fogs;
    std::vector<BspSurface> surfaces;
    std::vector<std::uint8_t> lightmaps;  // whole pages of kLightmapPageBytes
    std::vector<std::uint8_t> light_grid;
    BspVisibility visibility;

    std::size_t lightmap_pages() const { return lightmaps.size() / kLightmapPageBytes; }

    bool operator==(const Bsp&) const = default;
};

// Whole-file parse. Fails with an EngineError::bsp text; nothing partial is returned.
Result<Bsp> parse_bsp(std::span<const std::uint8_t> bytes);

// The records [first, first + count) of a lump as stored in a surface or a leaf, or none when
// that range is negative or reaches past the lump (computed in 64 bits).
template <class T>
std::optional<std::span<const T>> lump_range(const std::vector<T>& records, std::int32_t first,
                                             std::int32_t count) {
    if (first < 0 || count < 0) return std::nullopt;
    if (std::int64_t{first} + count > static_cast<std::int64_t>(records.size())) return std::nullopt;
    return std::span<const T>(records.data() + first, static_cast<std::size_t>(count));
}

}  // namespace kr::bsp

template <>
struct fmt::formatter<kr::bsp::Lump> : fmt::formatter<std::string_view> {
    auto format(kr::bsp::Lump lump, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::bsp::to_string(lump), ctx);
    }
};
