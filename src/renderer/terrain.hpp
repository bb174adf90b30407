#pragma once
// Terrain drawing: a battle-royale Heightmap cut into chunks of 64 x 64 cells. Every frame the
// chunks whose centre lies within 22000 units of the eye (horizontally) get a level of detail
// from their distance (0 under 2000, 1 under 6000, 2 under 14000, else 3); missing meshes are
// built and uploaded once per chunk and level and stay cached across frames. Once the chunk
// buffers pass 256 MiB the least recently used entries the frame does not draw are released
// (a drawn chunk never is). The visible chunks are drawn in the main pass with
// "terrain-pipeline" ("terrain-shader": splat layers mixed by noise, rock on cliffs, hemisphere,
// sun, rim and specular light, height-tinted haze).
//
// TerrainChunkCache is the CPU side (which chunks, which levels, what is cached) with an
// injectable mesh builder and uploader, so it runs without a GPU; TerrainRenderer adds the
// pipeline, the parameter block and the draw.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "gpu/gpu.hpp"
#include "renderer/programs.hpp"
#include "terrain/mesh.hpp"
#include "terrain/terrain.hpp"

namespace kr::renderer {

inline constexpr float kTerrainRange = 22000.0f;
inline constexpr std::uint64_t kTerrainCacheBudget = std::uint64_t{256} << 20;
inline constexpr std::uint8_t kTerrainLodCount = 4;

// std140 block "terrain-params-ubo" (group 1 binding 0), written once.
struct TerrainParams {
    float sun_dir[4];     // toward the sun (the shader normalises it), w = light strength
    float fog_color[4];   // haze near the ground
    float fog_params[4];  // haze start, full distance, density, water level (unused)
};
static_assert(sizeof(TerrainParams) == 48);

TerrainParams terrain_params(const terrain::Heightmap& heightmap);

// Chunks per axis: ceil((samples - 1) / 64), 0 for fewer than two samples.
std::uint32_t terrain_chunk_count(std::uint64_t samples);
// The level of detail at distance d from the eye.
std::uint8_t terrain_lod(float distance);

// One chunk mesh on the GPU; the buffers are null when the cache runs without a device.
struct TerrainChunkGpu {
    std::shared_ptr<gpu::Buffer> vertex_buffer;  // "terrain-chunk-vb", 48 bytes a vertex
    std::shared_ptr<gpu::Buffer> index_buffer;   // "terrain-chunk-ib", u32
    std::uint32_t index_count = 0;
};

using ChunkMeshBuilder = std::function<terrain::TerrainChunkMesh(const terrain::Heightmap&, std::uint32_t,
                                                                 std::uint32_t, std::uint8_t)>;
using ChunkUploader = std::function<TerrainChunkGpu(const terrain::TerrainChunkMesh&)>;

struct ChunkKey {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint8_t lod = 0;
    bool operator==(const ChunkKey&) const = default;
};

// One cached level of one chunk.
struct CachedChunk {
    TerrainChunkGpu gpu;
    std::uint64_t bytes = 0;  // vertex and index bytes
    glm::vec3 low{0.0f};      // bounds of its vertices
    glm::vec3 high{0.0f};
};

class TerrainChunkCache {
public:
    // An empty uploader keeps no GPU buffers (index counts and sizes only).
    TerrainChunkCache(std::shared_ptr<const terrain::Heightmap> heightmap,
                      ChunkMeshBuilder builder = terrain::build_chunk_mesh, ChunkUploader uploader = {},
                      std::uint64_t budget = kTerrainCacheBudget);

    // The frame's visible set from the eye, building what it lacks, then the eviction.
    void update(glm::vec3 eye);

    // This frame's chunks in grid order, each with its level.
    std::span<const ChunkKey> visible() const { return {visible_.data(), visible_count_}; }
    // The cached entry, or null.
    const CachedChunk* find(ChunkKey key) const;
    std::size_t entry_count() const { return entry_count_; }
    std::uint64_t bytes() const { return bytes_; }
    // Bytes of the chunks this frame draws.
    std::uint64_t visible_bytes() const;
    std::uint32_t chunks_x() const { return chunks_x_; }
    std::uint32_t chunks_y() const { return chunks_y_; }
    const terrain::Heightmap& heightmap() const { return *heightmap_; }

private:
    std::size_t slot(ChunkKey key) const;
    void evict();

    std::shared_ptr<const terrain::Heightmap> heightmap_;
    ChunkMeshBuilder builder_;
    ChunkUploader uploader_;
    std::uint64_t budget_;
    std::uint32_t chunks_x_ = 0;
    std::uint32_t chunks_y_ = 0;
    // Dense over (chunk, level): every key has its slot, so a lookup is an index. The warm walk
    // only touches the stamps: the update that last drew each entry, 0 for an empty slot.
    std::vector<CachedChunk> slots_;
    std::vector<std::uint64_t> stamps_;
    std::vector<ChunkKey> visible_;  // room for every chunk; the first visible_count_ are this frame's
    std::size_t visible_count_ = 0;
    std::size_t entry_count_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t frame_ = 0;
};

// The six planes of a view-projection (depth 0..1), for culling chunk boxes.
struct Frustum {
    glm::vec4 planes[6];
};
Frustum frustum_of(const glm::mat4& view_proj);
// False only when the box lies wholly outside one plane.
bool box_visible(const Frustum& frustum, glm::vec3 low, glm::vec3 high);

class TerrainRenderer {
public:
    // "terrain-shader", "terrain-params-ubo" and "terrain-params-bg", "terrain-pipeline" and an
    // empty cache; logs the grid.
    static TerrainRenderer create(const std::shared_ptr<gpu::Device>& device, const PipelineProgram& program,
                                  std::shared_ptr<const terrain::Heightmap> heightmap,
                                  ChunkMeshBuilder builder = terrain::build_chunk_mesh);

    void update(glm::vec3 eye) { cache.update(eye); }
    // With "camera-bg" bound at group 0: every visible chunk that is cached and whose box meets
    // the view, one draw each.
    void draw(gpu::RenderPass& pass, const glm::mat4& view_proj) const;

    std::shared_ptr<gpu::ShaderModule> shader;
    std::shared_ptr<gpu::PipelineLayout> pipeline_layout;
    std::shared_ptr<gpu::RenderPipeline> pipeline;
    std::shared_ptr<gpu::Buffer> params_buffer;
    std::shared_ptr<gpu::BindGroup> params_bind_group;
    TerrainChunkCache cache;

private:
    explicit TerrainRenderer(TerrainChunkCache chunk_cache) : cache(std::move(chunk_cache)) {}
};

}  // namespace kr::renderer
