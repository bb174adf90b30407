#pragma once
// The BSP world as the renderer draws it: the lightmap pages as RGBA layers of one 2-D array
// (pages + 1 white layer, brightened twice), one vertex and one u32 index list holding every
// planar face, triangle mesh and level-5 patch, one draw range per drawn surface, and the map's
// flare points. Pure functions of a parsed map; Renderer::upload_bsp sends the result to the GPU.
//
// Maps are outside data: surfaces whose vertex range, index range or stored indices do not
// fit are skipped, lightmap numbers outside the kept pages use the white layer, bad normals
// become +z, bad flares are dropped, and the output is bounded whatever the surfaces share.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "bsp/bsp.hpp"
#include "gpu/gpu.hpp"

namespace kr::renderer {

inline constexpr std::uint32_t kLightmapSize = 128;
inline constexpr std::size_t kLightmapLayerBytes = std::size_t{kLightmapSize} * kLightmapSize * 4;
// The device's 256 array layers hold at most 255 pages and the white layer.
inline constexpr std::uint32_t kMaxLightmapPages = 255;
inline constexpr std::size_t kMaxMapFlares = 512;
inline constexpr std::uint32_t kPatchLevel = 5;
// A map shader record with this surface flag is the sky: its faces are not world geometry.
inline constexpr std::int32_t kSurfaceFlagSky = 0x4;

// The 64-byte vertex of the world pipelines.
struct WorldVertex {
    float position[3];
    float normal[3];
    float uv[2];
    float lightmap_uv[2];
    float color[4];  // the map's RGBA8 bytes / 255
    std::uint32_t lightmap_layer;
    std::uint32_t padding;
};
static_assert(sizeof(WorldVertex) == 64);
static_assert(offsetof(WorldVertex, normal) == 12 && offsetof(WorldVertex, uv) == 24 &&
              offsetof(WorldVertex, lightmap_uv) == 32 && offsetof(WorldVertex, color) == 40 &&
              offsetof(WorldVertex, lightmap_layer) == 56);

// The world pipelines' vertex buffer: locations 0-5 are the fields above in order.
gpu::VertexBufferLayout world_vertex_layout();

// One drawn surface, in surface order.
struct DrawRange {
    std::string material;  // the shader name in ASCII lower case; empty for a bad shader index
    std::uint32_t first_index = 0;
    std::uint32_t index_count = 0;
    std::int32_t shader = 0;
    std::int32_t lightmap = 0;
    bool sky = false;  // its shader record has kSurfaceFlagSky

    bool operator==(const DrawRange&) const = default;
};

struct MapFlare {
    glm::vec3 position;
    glm::vec3 normal;
    glm::vec3 color;

    bool operator==(const MapFlare&) const = default;
};

// The lightmap pages that get a layer: all of them up to kMaxLightmapPages. The white layer's
// index equals this count.
std::uint32_t kept_lightmap_pages(const bsp::Bsp& bsp);

// The texels of every layer, layer after layer (kLightmapLayerBytes each): page bytes of 128
// or more become 255, the others double; alpha 255; the last layer is all white. Warns once
// when pages beyond kMaxLightmapPages are dropped.
struct LightmapLayers {
    std::uint32_t pages = 0;
    std::uint32_t white_layer = 0;
    std::vector<std::uint8_t> texels;
};
LightmapLayers build_lightmap_layers(const bsp::Bsp& bsp);

struct WorldMeshData {
    std::vector<WorldVertex> vertices;  // the map's vertices first, then the patches'
    std::vector<std::uint32_t> indices;
    std::vector<DrawRange> ranges;
    std::vector<MapFlare> flares;  // the first kMaxMapFlares valid flare surfaces
    std::uint32_t base_vertex_count = 0;
    std::uint32_t patch_count = 0;
    std::uint32_t white_layer = 0;
    std::uint64_t skipped_for_size = 0;  // surfaces left out by the output bound
};

// The most vertices the mesh of a map with `map_vertices` vertices may hold (indices: 6x).
std::uint64_t max_world_vertices(std::size_t map_vertices);

// Builds the mesh; warns once when the output bound leaves surfaces out.
WorldMeshData build_world_mesh(const bsp::Bsp& bsp);

// The index spans the lightmap-only draw covers: the non-sky ranges, neighbours merged.
struct IndexSpan {
    std::uint32_t first = 0;
    std::uint32_t count = 0;

    bool operator==(const IndexSpan&) const = default;
};
std::vector<IndexSpan> drawn_spans(const std::vector<DrawRange>& ranges);
// Appends a span, or lengthens the last one when this one starts where it ends.
void append_span(std::vector<IndexSpan>& spans, std::uint32_t first, std::uint32_t count);

}  // namespace kr::renderer
