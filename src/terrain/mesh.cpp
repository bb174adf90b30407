/*
 * Builds one terrain chunk as an indexed triangle grid, taking positions, normals and splat
 * weights from the heightmap. Vertices are laid down row by row first, and the index pass relies
 * on that order.
 */
#include "terrain/mesh.hpp"

#include <algorithm>

namespace kr::terrain {

TerrainChunkMesh build_chunk_mesh(const Heightmap& heightmap, std::uint32_t chunk_x, std::uint32_t chunk_y,
                                  std::uint8_t lod) {
    // Beyond 6 a chunk would have no quads and the shifts below would overflow.
    lod = std::min(lod, kMaxChunkLod);
    // Quads per side, from 64 at lod 0 down to 1 at lod 6.
    const std::uint32_t d = kChunkCells >> lod;
    TerrainChunkMesh mesh;
    mesh.chunk_x = chunk_x;
    mesh.chunk_y = chunk_y;
    mesh.lod = lod;
    // Also protects the width − 1 and height − 1 below, which would wrap for an empty map.
    if (heightmap.width == 0 || heightmap.height == 0) return mesh;

    const float c = heightmap.meta.units_per_sample;
    // Sample indices in 64 bits: chunk numbers up to 2^32 times 64 do not wrap.
    const std::uint64_t first_i = std::uint64_t{chunk_x} * kChunkCells;
    const std::uint64_t first_j = std::uint64_t{chunk_y} * kChunkCells;
    mesh.vertices.reserve(std::size_t{d + 1} * (d + 1));
    for (std::uint32_t r = 0; r <= d; ++r) {
        // Past the far edge, vertices repeat the last sample. The quads there collapse to no area,
        // but the vertex and index counts stay the same for every chunk of a level.
        const std::uint64_t j = std::min(first_j + (std::uint64_t{r} << lod), heightmap.height - 1);
        for (std::uint32_t q = 0; q <= d; ++q) {
            const std::uint64_t i = std::min(first_i + (std::uint64_t{q} << lod), heightmap.width - 1);
            TerrainVertex v;
            v.pos = {static_cast<float>(i) * c + heightmap.meta.origin_x,
                     static_cast<float>(j) * c + heightmap.meta.origin_y, heightmap.sample_height(i, j)};
            v.normal = heightmap.normal_at(v.pos.x, v.pos.y);
            const SplatTexel& texel = heightmap.splat[j * heightmap.width + i];
            glm::vec4 w{static_cast<float>(texel[0]) / 255.0f, static_cast<float>(texel[1]) / 255.0f,
                        static_cast<float>(texel[2]) / 255.0f, static_cast<float>(texel[3]) / 255.0f};
            const float sum = w[0] + w[1] + w[2] + w[3];
            // An all-zero texel would divide by zero, so it counts as pure rock.
            v.splat = sum > 0.001f ? w / sum : glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
            mesh.vertices.push_back(v);
        }
    }

    mesh.indices.reserve(std::size_t{6} * d * d);
    for (std::uint32_t r = 0; r < d; ++r) {
        for (std::uint32_t q = 0; q < d; ++q) {
            // The quad's corner in row r; a row holds d + 1 vertices, so at d = 64 the first quad
            // has a = 0 and below = 65.
            const std::uint32_t a = r * (d + 1) + q;
            const std::uint32_t below = a + d + 1;
            mesh.indices.insert(mesh.indices.end(), {a, below, below + 1, a, below + 1, a + 1});
        }
    }
    return mesh;
}

}  // namespace kr::terrain
