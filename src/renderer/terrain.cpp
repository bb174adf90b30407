/*
 * Picks the terrain chunks near the eye, builds and caches their meshes per level of detail, and
 * draws those inside the view. Each frame update must run before draw: it walks the chunk grid,
 * fills missing slots and records the visible keys, which draw then looks up and culls by bounding
 * box. The stamps link the steps: each holds the number of the update that last used its slot, or
 * 0 for an empty one, and both lookup and eviction rely on that. Without an uploader the same walk
 * runs with no GPU buffers.
 */
#include "renderer/terrain.hpp"

#include <algorithm>
#include <cmath>

#include "common/bytes.hpp"
#include "common/log.hpp"
#include "common/numeric.hpp"

namespace kr::renderer {

namespace {

constexpr std::string_view kTarget = "kr_renderer::terrain";

using terrain::kChunkCells;

// The three-float attributes start 16 bytes apart, leaving 4 bytes of padding after each. Offsets
// and locations must stay in step with TerrainVertex and the shader inputs.
const gpu::VertexBufferLayout kTerrainVertexLayout{.stride = sizeof(terrain::TerrainVertex),
                                                   .attributes = {{gpu::VertexFormat::Float32x3, 0, 0},
                                                                  {gpu::VertexFormat::Float32x3, 16, 1},
                                                                  {gpu::VertexFormat::Float32x4, 32, 2}}};

std::uint64_t mesh_bytes(const terrain::TerrainChunkMesh& mesh) {
    return std::uint64_t{mesh.vertices.size()} * sizeof(terrain::TerrainVertex) +
           std::uint64_t{mesh.indices.size()} * sizeof(std::uint32_t);
}

}  // namespace

TerrainParams terrain_params(const terrain::Heightmap& heightmap) {
    // The values fill TerrainParams by position, so their order must follow its fields. Only the
    // water level comes from the heightmap.
    return {{-0.4f, -0.3f, 0.86f, 1.0f},
            {0.55f, 0.68f, 0.78f, 1.0f},
            {3000.0f, 18000.0f, 0.85f, heightmap.meta.water_level}};
}

std::uint32_t terrain_chunk_count(std::uint64_t samples) {
    // (samples + 62) / 64, written so that no count wraps; a heightmap has at most 2^28
    // samples, so the result fits, but it saturates all the same.
    if (samples < 2) return 0;
    // 65 samples are 64 cells: 63 / 64 + 1 = 1 chunk. One sample more gives 64 / 64 + 1 = 2. The
    // guard above keeps the unsigned subtraction from wrapping.
    return common::saturating_int_cast<std::uint32_t>((samples - 2) / kChunkCells + 1);
}

// Each limit belongs to the coarser level, so exactly 2000 gives 1. A NaN distance fails every
// comparison and gives 3.
std::uint8_t terrain_lod(float distance) {
    if (distance < 2000.0f) return 0;
    if (distance < 6000.0f) return 1;
    if (distance < 14000.0f) return 2;
    return 3;
}

// The heightmap must not be null, as the initialisers read it. They also depend on the order of
// declaration: chunk counts, then slots_, then stamps_. A 129 x 129 map has 2 x 2 chunks, so 16
// slots and room for 4 visible keys.
TerrainChunkCache::TerrainChunkCache(std::shared_ptr<const terrain::Heightmap> heightmap,
                                     ChunkMeshBuilder builder, ChunkUploader uploader, std::uint64_t budget)
    : heightmap_(std::move(heightmap)),
      builder_(std::move(builder)),
      uploader_(std::move(uploader)),
      budget_(budget),
      chunks_x_(terrain_chunk_count(heightmap_->width)),
      chunks_y_(terrain_chunk_count(heightmap_->height)),
      slots_(std::size_t{chunks_x_} * chunks_y_ * kTerrainLodCount),
      stamps_(slots_.size(), 0),
      visible_(std::size_t{chunks_x_} * chunks_y_) {}

std::size_t TerrainChunkCache::slot(ChunkKey key) const {
    // Levels of one chunk lie side by side. With two chunks per row, key (1, 1) at level 2 is (1 *
    // 2 + 1) * 4 + 2 = 14.
    return (std::size_t{key.y} * chunks_x_ + key.x) * kTerrainLodCount + key.lod;
}

const CachedChunk* TerrainChunkCache::find(ChunkKey key) const {
    // slot does no checking, and an x past the end would land on a chunk of the next row.
    if (key.x >= chunks_x_ || key.y >= chunks_y_ || key.lod >= kTerrainLodCount) return nullptr;
    const std::size_t i = slot(key);
    // slots_ is not resized after construction, so the pointer stays valid; a later update may
    // still evict the entry and clear what it points to.
    return stamps_[i] != 0 ? &slots_[i] : nullptr;
}

std::uint64_t TerrainChunkCache::visible_bytes() const {
    std::uint64_t sum = 0;
    for (const ChunkKey& key : visible()) sum += slots_[slot(key)].bytes;
    return sum;
}

void TerrainChunkCache::update(glm::vec3 eye) {
    // The first update is number 1, which leaves 0 free to mean an empty slot.
    const std::uint64_t frame = ++frame_;
    const terrain::Heightmap& hm = *heightmap_;
    const float cell = hm.meta.units_per_sample;
    const float range2 = kTerrainRange * kTerrainRange;
    // Locals, so the walk keeps them in registers across the stores.
    const std::uint32_t nx = chunks_x_;
    const std::uint32_t ny = chunks_y_;
    ChunkKey* visible = visible_.data();
    std::uint64_t* stamps = stamps_.data();
    std::size_t count = 0;
    for (std::uint32_t cy = 0; cy < ny; ++cy) {
        // The centre lies 32 cells past the chunk's first row: with 10 units per cell, row 1 is
        // centred 640 + 320 = 960 units from the origin. An edge chunk that the map only partly
        // fills uses the same rule.
        const float y = hm.meta.origin_y + cell * static_cast<float>(cy * kChunkCells) + cell * 32.0f;
        const float dy = y - eye.y;
        for (std::uint32_t cx = 0; cx < nx; ++cx) {
            const float x = hm.meta.origin_x + cell * static_cast<float>(cx * kChunkCells) + cell * 32.0f;
            const float dx = x - eye.x;
            const float horizontal2 = dx * dx + dy * dy;
            // Written so that a NaN eye skips every chunk.
            if (!(horizontal2 <= range2)) continue;
            // Range is judged horizontally, but the level uses the full distance: an eye 5000
            // units straight above a chunk's centre gets level 1, not 0.
            const float dz = hm.height_at(x, y) - eye.z;
            const ChunkKey key{cx, cy, terrain_lod(std::sqrt(horizontal2 + dz * dz))};
            visible[count++] = key;
            const std::size_t i = (std::size_t{cy} * nx + cx) * kTerrainLodCount + key.lod;
            // Each level has its own slot, so a chunk that changes level builds the new mesh once.
            // The old one keeps its earlier stamp and can be evicted, or reused if the eye moves
            // back.
            if (stamps[i] == 0) {
                terrain::TerrainChunkMesh mesh = builder_(hm, cx, cy, key.lod);
                CachedChunk& chunk = slots_[i];
                chunk.bytes = mesh_bytes(mesh);
                if (uploader_) {
                    chunk.gpu = uploader_(mesh);
                } else {
                    chunk.gpu.index_count = static_cast<std::uint32_t>(mesh.indices.size());
                }
                if (!mesh.vertices.empty()) {
                    // Starts from a real vertex, because starting from zero would stretch the box
                    // to the world origin. An empty mesh keeps the zero box, and draw skips it by
                    // its index count.
                    chunk.low = chunk.high = mesh.vertices.front().pos;
                    for (const terrain::TerrainVertex& v : mesh.vertices) {
                        chunk.low = glm::min(chunk.low, v.pos);
                        chunk.high = glm::max(chunk.high, v.pos);
                    }
                }
                ++entry_count_;
                bytes_ += chunk.bytes;
            }
            stamps[i] = frame;
        }
    }
    visible_count_ = count;
    // The second test skips eviction when everything cached is being drawn; otherwise a visible
    // set above the budget would cause a useless scan and log line every frame. visible_count_
    // must be set first, since visible_bytes reads it.
    if (bytes_ > budget_ && bytes_ > visible_bytes()) evict();
}

void TerrainChunkCache::evict() {
    // Least recently used first among what this frame does not draw.
    std::vector<std::size_t> stale;
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (stamps_[i] != 0 && stamps_[i] != frame_) stale.push_back(i);
    std::sort(stale.begin(), stale.end(),
              [&](std::size_t a, std::size_t b) { return stamps_[a] < stamps_[b]; });
    std::size_t freed = 0;
    std::uint64_t freed_bytes = 0;
    for (const std::size_t i : stale) {
        // Stops as soon as the rest fits. With a budget of 256, 300 in use and three stale entries
        // of 30, two are released and 240 remain.
        if (bytes_ <= budget_) break;
        bytes_ -= slots_[i].bytes;
        freed_bytes += slots_[i].bytes;
        // Drops the slot's references to its GPU buffers; the zero stamp below makes find report
        // it as absent and the next use rebuild it.
        slots_[i] = CachedChunk{};
        stamps_[i] = 0;
        --entry_count_;
        ++freed;
    }
    KR_DEBUG(kTarget, "terrain-gpu: cache plein, {} chunks libérés ({} octets), {} restent ({} octets)",
             freed, freed_bytes, entry_count_, bytes_);
}

Frustum frustum_of(const glm::mat4& m) {
    // glm indexes by column first, so a row is gathered across the four columns. Each clip
    // coordinate is the dot product of a row with the point, so x >= -w becomes dot(row3 + row0,
    // point) >= 0. The planes face inward and are not normalised.
    const glm::vec4 row0(m[0][0], m[1][0], m[2][0], m[3][0]);
    const glm::vec4 row1(m[0][1], m[1][1], m[2][1], m[3][1]);
    const glm::vec4 row2(m[0][2], m[1][2], m[2][2], m[3][2]);
    const glm::vec4 row3(m[0][3], m[1][3], m[2][3], m[3][3]);
    // -w <= x, y <= w and 0 <= z <= w.
    return {{row3 + row0, row3 - row0, row3 + row1, row3 - row1, row2, row3 - row2}};
}

bool box_visible(const Frustum& frustum, glm::vec3 low, glm::vec3 high) {
    for (const glm::vec4& p : frustum.planes) {
        // The corner furthest along the plane's normal; a small margin keeps the test
        // conservative against rounding.
        const glm::vec3 corner(p.x >= 0.0f ? high.x : low.x, p.y >= 0.0f ? high.y : low.y,
                               p.z >= 0.0f ? high.z : low.z);
        // Scales the margin with the plane's coefficients, which is needed because the planes have
        // no unit length.
        const float reach = std::abs(p.x) + std::abs(p.y) + std::abs(p.z);
        if (glm::dot(glm::vec3(p), corner) + p.w < -1e-4f * (reach + std::abs(p.w))) return false;
    }
    // A box that crosses no single plane fully can still miss the view near a frustum corner. That
    // costs a needless draw but does not drop a visible chunk.
    return true;
}

TerrainRenderer TerrainRenderer::create(const std::shared_ptr<gpu::Device>& device,
                                        const PipelineProgram& program,
                                        std::shared_ptr<const terrain::Heightmap> heightmap,
                                        ChunkMeshBuilder builder) {
    gpu::Device& d = *device;
    // Captures the shared pointer by value, so the uploader stored in the cache keeps the device
    // alive after create returns.
    const auto upload = [device](const terrain::TerrainChunkMesh& mesh) {
        TerrainChunkGpu gpu;
        gpu.vertex_buffer =
            device->create_buffer_init({.label = "terrain-chunk-vb", .usage = gpu::kBufferVertex},
                                       common::bytes_of_span(std::span(mesh.vertices)));
        gpu.index_buffer =
            device->create_buffer_init({.label = "terrain-chunk-ib", .usage = gpu::kBufferIndex},
                                       common::bytes_of_span(std::span(mesh.indices)));
        gpu.index_count = static_cast<std::uint32_t>(mesh.indices.size());
        return gpu;
    };
    const terrain::Heightmap& hm = *heightmap;
    TerrainRenderer out(TerrainChunkCache(heightmap, std::move(builder), upload));
    // 1. The parameter block.
    out.params_buffer = d.create_buffer_init({.label = "terrain-params-ubo",
                                              .size = sizeof(TerrainParams),
                                              .usage = gpu::kBufferUniform | gpu::kBufferCopyDst},
                                             common::bytes_of(terrain_params(hm)));
    // Built against the program's group 1 layout, the same index at which draw binds it.
    out.params_bind_group =
        d.create_bind_group("terrain-params-bg", program.groups.at(1), {{0, out.params_buffer}});
    // 2. The pipeline: the mesh is wound clockwise seen from above.
    const BuiltPipeline built = build_pipeline(
        d, program,
        opaque_scene_state({kTerrainVertexLayout},
                           {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Cw, gpu::CullMode::Back}));
    out.shader = built.shader;
    out.pipeline_layout = built.layout;
    out.pipeline = built.pipeline;
    // 3.
    KR_INFO(kTarget, "terrain-gpu: pipeline créé, terrain {}×{} = {} chunks max", hm.width, hm.height,
            std::uint64_t{out.cache.chunks_x()} * out.cache.chunks_y());
    return out;
}

void TerrainRenderer::draw(gpu::RenderPass& pass, const glm::mat4& view_proj) const {
    pass.set_pipeline(pipeline);
    pass.set_bind_group(1, params_bind_group);
    const Frustum frustum = frustum_of(view_proj);
    for (const ChunkKey& key : cache.visible()) {
        const CachedChunk* chunk = cache.find(key);
        // A chunk whose mesh has no indices stays in the visible list but issues no draw.
        if (!chunk || chunk->gpu.index_count == 0) continue;
        if (!box_visible(frustum, chunk->low, chunk->high)) continue;
        pass.set_vertex_buffer(0, chunk->gpu.vertex_buffer);
        pass.set_index_buffer(chunk->gpu.index_buffer);
        pass.draw_indexed(chunk->gpu.index_count);
    }
}

}  // namespace kr::renderer
