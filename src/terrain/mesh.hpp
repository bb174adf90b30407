#pragma once
// Triangle meshes of terrain chunks: 64 cells on a side, at levels of detail 0..6 (64 >> lod
// quads per side), in the vertex layout the terrain shader reads.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "terrain/terrain.hpp"

namespace kr::terrain {

inline constexpr std::uint32_t kChunkCells = 64;
inline constexpr std::uint8_t kMaxChunkLod = 6;

struct TerrainVertex {
    glm::vec3 pos{0.0f};
    float pad0 = 0.0f;
    glm::vec3 normal{0.0f, 0.0f, 1.0f};
    float pad1 = 0.0f;
    glm::vec4 splat{1.0f, 0.0f, 0.0f, 0.0f};  // rock, sand, vegetation, urban; sums to 1
};
static_assert(sizeof(TerrainVertex) == 48);
static_assert(offsetof(TerrainVertex, pos) == 0);
static_assert(offsetof(TerrainVertex, normal) == 16);
static_assert(offsetof(TerrainVertex, splat) == 32);
static_assert(std::is_trivially_copyable_v<TerrainVertex>);

struct TerrainChunkMesh {
    std::vector<TerrainVertex> vertices;  // (d + 1)² vertices, row by row
    std::vector<std::uint32_t> indices;   // 6·d², two triangles per quad
    std::uint32_t chunk_x = 0;
    std::uint32_t chunk_y = 0;
    std::uint8_t lod = 0;
};

// One chunk's mesh; a level of detail above 6 is taken as 6. Never fails.
TerrainChunkMesh build_chunk_mesh(const Heightmap& heightmap, std::uint32_t chunk_x, std::uint32_t chunk_y,
                                  std::uint8_t lod);

}  // namespace kr::terrain
