/*
 * Checks chunk meshes built from a small field whose size is no multiple of 64, so that the last
 * chunks hang over its edges. The tests cover vertex and index counts per level, positions against
 * the samples, clamping up to the largest chunk numbers, and the normalising of splat weights.
 */
#include "terrain/mesh.hpp"

#include <gtest/gtest.h>

#include "support/terrain_fixtures.hpp"

namespace kr::terrain {
namespace {

// 130 × 70 samples, 2 units apart from (-50, 30): chunk columns 0..2 and rows 0..1, the last ones
// running past the far edges. Each sample's value encodes its column and row.
Heightmap field_130_by_70() {
    testsupport::HeightmapSpec spec;
    spec.width = 130;
    spec.height = 70;
    spec.units_per_sample = 2.0f;
    spec.origin_x = -50.0f;
    spec.origin_y = 30.0f;
    spec.samples.resize(130 * 70);
    // Values are distinct because a row adds 200 and columns stay below 130; the largest, 69 · 200
    // + 129 = 13929, fits 16 bits.
    for (std::uint64_t j = 0; j < 70; ++j) {
        for (std::uint64_t i = 0; i < 130; ++i)
            spec.samples[j * 130 + i] = static_cast<std::uint16_t>(j * 200 + i);
    }
    return testsupport::make_heightmap(spec);
}

// Spells out the field's spacing and origin instead of reading the metadata, so an error in how
// the mesh uses them shows up.
glm::vec3 sample_position(const Heightmap& map, std::uint64_t i, std::uint64_t j) {
    return {static_cast<float>(i) * 2.0f - 50.0f, static_cast<float>(j) * 2.0f + 30.0f,
            map.sample_height(i, j)};
}

TEST(BuildChunkMesh, SizesPerLevelOfDetail) {
    const Heightmap map = field_130_by_70();
    struct Case {
        std::uint8_t lod, want_lod;
        std::size_t vertices, indices;
    };
    // At lod 0 there are 65 · 65 = 4225 vertices and 6 · 64 · 64 = 24576 indices. Levels 7 and 255
    // must come out as 6.
    const Case cases[] = {
        {0, 0, 4225, 24576}, {1, 1, 33 * 33, 6 * 32 * 32}, {5, 5, 9, 24}, {6, 6, 4, 6}, {7, 6, 4, 6},
        {255, 6, 4, 6},
    };
    for (const Case& c : cases) {
        const TerrainChunkMesh mesh = build_chunk_mesh(map, 1, 0, c.lod);
        EXPECT_EQ(mesh.lod, c.want_lod) << int(c.lod);
        EXPECT_EQ(mesh.vertices.size(), c.vertices) << int(c.lod);
        EXPECT_EQ(mesh.indices.size(), c.indices) << int(c.lod);
        EXPECT_EQ(mesh.chunk_x, 1u);
        EXPECT_EQ(mesh.chunk_y, 0u);
    }
    // One quad: vertices 0 and 1 form the first row, 2 and 3 the second.
    EXPECT_EQ(build_chunk_mesh(map, 0, 0, 6).indices, (std::vector<std::uint32_t>{0, 2, 3, 0, 3, 1}));
    const auto lod5 = build_chunk_mesh(map, 0, 0, 5).indices;
    // Two quads a side make three vertices a row, so the first quad spans 0, 1, 3 and 4 and the
    // next 1, 2, 4 and 5.
    EXPECT_EQ(std::vector<std::uint32_t>(lod5.begin(), lod5.begin() + 12),
              (std::vector<std::uint32_t>{0, 3, 4, 0, 4, 1, 1, 4, 5, 1, 5, 2}));
}

TEST(BuildChunkMesh, VerticesSitOnTheSamplesAndChunksShareBorders) {
    const Heightmap map = field_130_by_70();
    const TerrainChunkMesh first = build_chunk_mesh(map, 0, 0, 0);
    const TerrainChunkMesh second = build_chunk_mesh(map, 1, 0, 0);
    // Vertex 64 ends the first row of chunk 0 on column 64, where chunk 1 begins; a difference
    // would open a crack between them.
    EXPECT_EQ(second.vertices[0].pos, first.vertices[64].pos);
    EXPECT_EQ(first.vertices[0].pos, sample_position(map, 0, 0));
    EXPECT_EQ(first.vertices[65 * 3 + 5].pos, sample_position(map, 5, 3));
    // lod 2 samples every 4th height.
    EXPECT_EQ(build_chunk_mesh(map, 1, 0, 2).vertices[17 * 2 + 3].pos, sample_position(map, 64 + 12, 8));

    // Row 10, column 20, well inside the field.
    const TerrainVertex& v = first.vertices[65 * 10 + 20];
    const glm::vec3 n = map.normal_at(v.pos.x, v.pos.y);
    EXPECT_EQ(v.normal, n);
    EXPECT_EQ(v.pad0, 0.0f);
    EXPECT_EQ(v.pad1, 0.0f);
}

TEST(BuildChunkMesh, ClampsAtTheFarEdges) {
    const Heightmap map = field_130_by_70();
    // Chunk (2, 1) covers columns 128..192 and rows 64..128: clamped to 129 and 69.
    const TerrainChunkMesh edge = build_chunk_mesh(map, 2, 1, 0);
    EXPECT_EQ(edge.vertices[0].pos, sample_position(map, 128, 64));
    // Column 129 is the last, so vertices 1 to 64 of this row share one position.
    EXPECT_EQ(edge.vertices[1].pos, sample_position(map, 129, 64));
    EXPECT_EQ(edge.vertices[64].pos, sample_position(map, 129, 64));
    EXPECT_EQ(edge.vertices[65 * 64 + 64].pos, sample_position(map, 129, 69));
    // The far edge carries the real sample height although height_at reads ocean_z there.
    const glm::vec3 corner = sample_position(map, 129, 69);
    EXPECT_NE(corner.z, map.height_at(corner.x, corner.y));

    // Chunks past the far corner, up to the largest chunk numbers, sit on the corner sample.
    for (std::uint32_t c : {3u, 1000u, 1u << 26, 0xFFFFFFFFu}) {
        // Chunk 2^26 starts at sample 2^32, which 32-bit arithmetic would wrap to 0, putting the
        // mesh at the near corner instead of the far one.
        for (const TerrainVertex& vertex : build_chunk_mesh(map, c, c, 3).vertices) {
            ASSERT_EQ(vertex.pos, corner) << c;
        }
    }
}

TEST(BuildChunkMesh, NormalisesSplatWeights) {
    Heightmap map = field_130_by_70();
    struct Case {
        SplatTexel texel;
        glm::vec4 want;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {1, 0, 0, 0}},
        {{255, 0, 0, 0}, {1, 0, 0, 0}},
        {{255, 255, 0, 0}, {0.5f, 0.5f, 0, 0}},
        {{0, 0, 51, 51}, {0, 0, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        // The first vertex of chunk (0, 0) reads sample 0 at any level, so the four-vertex mesh of
        // lod 6 is enough to see the change.
        map.splat[0] = c.texel;
        const glm::vec4 got = build_chunk_mesh(map, 0, 0, 6).vertices[0].splat;
        // Compared with a small tolerance, since the weights pass through two rounded divisions:
        // 51 / 255 = 0.2, then 0.2 / 0.4 = 0.5.
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(got[k], c.want[k]) << k;
    }
}

}  // namespace
}  // namespace kr::terrain
