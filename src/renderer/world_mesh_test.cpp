/*
 * Checks the mesh and lightmap builders on small hand-made maps, then the same data after upload
 * and rendering on a GPU device. The CPU tests start from base_map or an empty map, change the few
 * fields a case is about, and compare counts, layers and indices with values worked out by hand.
 * Warnings are part of the contract, so a log capture is opened before the call it watches. The
 * RendererGpu tests upload a map, render a frame and read texels back; room_map gives them a scene
 * whose colours can be calculated.
 */
#include "renderer/world_mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "renderer/renderer_fixture_test.hpp"
#include "support/bsp_builder.hpp"
#include "support/generated_map.hpp"
#include "support/log_capture.hpp"

namespace kr::renderer::test {
namespace {

using bsp::kSurfaceFlare;
using bsp::kSurfacePatch;
using bsp::kSurfacePlanar;
using bsp::kSurfaceTriangleMesh;

// By default a surface uses lightmap page 0 and shader 0, both of which exist in base_map, so a
// case names them only when they matter.
bsp::BspSurface surface(std::int32_t type, std::int32_t first_vert, std::int32_t num_verts,
                        std::int32_t first_index, std::int32_t num_indexes, std::int32_t lightmap = 0,
                        std::int32_t shader = 0) {
    return testsupport::bsp_surface(type, first_vert, num_verts, first_index, num_indexes, lightmap, shader);
}

bsp::BspSurface patch_surface(std::int32_t first_vert, std::int32_t width, std::int32_t height,
                              std::int32_t lightmap = 0) {
    // The vertex count is set to width x height so the grid and the count agree; a case that wants
    // them to differ changes the grid afterwards. The index fields stay 0 because patches do not
    // read stored indices.
    bsp::BspSurface s = surface(kSurfacePatch, first_vert, width * height, 0, 0, lightmap);
    s.patch_width = width;
    s.patch_height = height;
    return s;
}

bsp::BspSurface flare_surface(glm::vec3 position, glm::vec3 color) {
    bsp::BspSurface s = surface(kSurfaceFlare, 0, 0, 0, 0, -1);
    s.lightmap_origin = position;
    // Same slots as map_flares reads: vector 0 is the colour and vector 2 the normal, here +z.
    // Vector 1 is not read for a flare.
    s.lightmap_vecs = {color, glm::vec3(0), glm::vec3(0, 0, 1)};
    return s;
}

// Two pages, two shaders (the second a sky), eight vertices and the index lists the cases use:
// 0 a good quad, 6 a negative index, 12 an index past a quad's four vertices.
bsp::Bsp base_map() {
    bsp::Bsp map;
    // Mixed case on purpose, so that the range tests can see the name lowered.
    map.shaders.push_back({testsupport::bsp_name("Textures/Base/WALL"), 0, 1});
    map.shaders.push_back({testsupport::bsp_name("textures/sky/clouds"), kSurfaceFlagSky, 0});
    // Vertices 0-3 and 4-7 serve as two separate quads that can share one index list, since
    // indices count from a surface's first vertex.
    map.draw_verts = testsupport::patch_grid(4, 2);
    // The 4 in the last list is a valid position among the eight vertices but not within a quad of
    // four, so only a check against the surface's own count rejects it.
    map.draw_indexes = {0, 1, 2, 0, 2, 3, 0, 1, -1, 0, 2, 3, 0, 1, 4, 0, 2, 3};
    map.lightmaps.assign(2 * bsp::kLightmapPageBytes, 0);
    return map;
}

// An ASSERT leaves only this helper, not the test that called it; the failure is still recorded,
// and the text names the case.
void expect_indices_in_range(const WorldMeshData& mesh, const std::string& what) {
    for (std::uint32_t index : mesh.indices) ASSERT_LT(index, mesh.vertices.size()) << what;
    // Summed in 64 bits so that a wrapped u32 end could not pass as a small one.
    for (const DrawRange& range : mesh.ranges)
        ASSERT_LE(std::uint64_t{range.first_index} + range.index_count, mesh.indices.size()) << what;
}

// Puts one surface at a time through build_world_mesh. A bad range or index must cost the surface
// its draw range, while a bad lightmap or shader number must not: those still give 1 range and 6
// indices.
TEST(WorldMesh, HostileSurfacesAreSkippedAndEveryIndexStaysInRange) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* what;
        bsp::BspSurface surface;
        std::size_t ranges;
        std::size_t indices;
    };
    // The limits are chosen to fail for one reason each where possible: first vertex 6 plus 4
    // passes the end at 8, first index 15 plus 6 passes the end at 18, and a 4 x 2 patch has the
    // right eight vertices but even sides.
    const Case cases[] = {
        {"good quad", surface(kSurfacePlanar, 0, 4, 0, 6), 1, 6},
        {"triangle mesh", surface(kSurfaceTriangleMesh, 4, 4, 0, 6), 1, 6},
        {"negative stored index", surface(kSurfacePlanar, 0, 4, 6, 6), 0, 0},
        {"stored index past its vertices", surface(kSurfacePlanar, 0, 4, 12, 6), 0, 0},
        {"vertex range past the list", surface(kSurfacePlanar, 6, 4, 0, 6), 0, 0},
        {"negative first vertex", surface(kSurfacePlanar, -1, 4, 0, 6), 0, 0},
        {"first + count overflowing i32", surface(kSurfacePlanar, kMax - 1, 4, 0, 6), 0, 0},
        {"index range past the list", surface(kSurfacePlanar, 0, 4, 15, 6), 0, 0},
        {"index first + count overflowing i32", surface(kSurfacePlanar, 0, 4, kMax - 2, 6), 0, 0},
        {"negative index count", surface(kSurfacePlanar, 0, 4, 0, -6), 0, 0},
        {"no indices", surface(kSurfacePlanar, 0, 4, 0, 0), 0, 0},
        {"lightmap 999 is drawn (white)", surface(kSurfacePlanar, 0, 4, 0, 6, 999), 1, 6},
        {"shader index past the list", surface(kSurfacePlanar, 0, 4, 0, 6, 0, 7), 1, 6},
        {"even patch width", patch_surface(0, 4, 2), 0, 0},
        {"patch grid past the list", patch_surface(0, 3, 3), 0, 0},
        {"huge patch grid",
         [] {
             bsp::BspSurface s = patch_surface(0, 3, 3);
             // Both sides are odd, so the parity test lets them through; the grid is refused
             // because its product is not the 9 vertices the surface declares.
             s.patch_width = s.patch_height = 65535;
             return s;
         }(),
         0, 0},
        {"flare", flare_surface({1, 2, 3}, {1, 1, 1}), 0, 0},
        {"unknown type", surface(9, 0, 4, 0, 6), 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh map for each case, so that no surface is left over from the one before.
        bsp::Bsp map = base_map();
        map.surfaces.push_back(c.surface);
        testsupport::LogCapture log(common::LogLevel::Warn);
        const WorldMeshData mesh = build_world_mesh(map);
        EXPECT_EQ(mesh.ranges.size(), c.ranges) << c.what;
        EXPECT_EQ(mesh.indices.size(), c.indices) << c.what;
        // No case here holds a patch that can be tessellated, so the vertex list must stay exactly
        // the map's own.
        EXPECT_EQ(mesh.vertices.size(), map.draw_verts.size()) << c.what;
        expect_indices_in_range(mesh, c.what);
        // Malformed surfaces are skipped silently; build_world_mesh warns only about those the
        // size bound leaves out.
        EXPECT_TRUE(log.texts().empty()) << c.what;
    }
}

// A thousand surfaces naming the same 1089 control points are a small map with a huge output, the
// case the bound exists for.
TEST(WorldMesh, PatchesSharingOneControlGridAreBoundedWithOneWarning) {
    bsp::Bsp map = base_map();
    map.draw_verts = testsupport::patch_grid(33, 33);  // each patch: 81 x 81 vertices at level 5
    for (int i = 0; i < 1000; ++i) map.surfaces.push_back(patch_surface(0, 33, 33));
    testsupport::LogCapture log(common::LogLevel::Warn);
    const WorldMeshData mesh = build_world_mesh(map);
    const std::uint64_t max_vertices = max_world_vertices(map.draw_verts.size());
    EXPECT_LE(mesh.vertices.size(), max_vertices);
    // The index bound is close as well: 12 patches of 80 x 80 x 6 = 38400 indices make 460800 of
    // the 497760 allowed.
    EXPECT_LE(mesh.indices.size(), 6 * max_vertices);
    // 1089 base vertices + 6561 per patch under 16 x 1089 + 65536.
    EXPECT_EQ(mesh.patch_count, 12u);
    // The bound is 82960. Twelve patches bring the total to 1089 + 12 x 6561 = 79821 vertices, and
    // a thirteenth would reach 86382.
    EXPECT_EQ(mesh.ranges.size(), 12u);
    EXPECT_EQ(mesh.skipped_for_size, 988u);
    expect_indices_in_range(mesh, "shared grid");
    // Comparing the whole list proves there is a single message for all 988 surfaces, not one
    // each.
    EXPECT_EQ(log.texts(), std::vector<std::string>{
                               fmt::format("bsp_mesh: 988 surfaces ignorées, le maillage dépasserait {} "
                                           "sommets ou {} indices",
                                           max_vertices, 6 * max_vertices)});
}

TEST(WorldMesh, RangesFollowTheSurfacesWithTheirNamesNumbersAndSkyFlag) {
    bsp::Bsp map = base_map();
    // The last two arguments are lightmap and shader. The second quad uses the sky shader, and the
    // third uses shader 5, which the two-entry list does not have.
    map.surfaces = {surface(kSurfacePlanar, 0, 4, 0, 6, 1, 0), surface(kSurfacePlanar, 4, 4, 0, 6, -1, 1),
                    surface(kSurfacePlanar, 0, 4, 0, 6, 0, 5)};
    // Nine vertices instead of eight: the quads at 0-3 and 4-7 still fit, and the patch has its
    // full 3 x 3 grid.
    map.draw_verts = testsupport::patch_grid(3, 3);
    map.surfaces.push_back(patch_surface(0, 3, 3, 1));
    const WorldMeshData mesh = build_world_mesh(map);
    // Each range starts where the one before ends: 0, 6, 12, 18. The patch adds 5 x 5 cells x 6 =
    // 150 indices, and a bad shader number gives an empty name but keeps the number.
    const std::vector<DrawRange> want = {
        {"textures/base/wall", 0, 6, 0, 1, false},
        {"textures/sky/clouds", 6, 6, 1, -1, true},
        {"", 12, 6, 5, 0, false},
        {"textures/base/wall", 18, 150, 0, 1, false},
    };
    EXPECT_EQ(mesh.ranges, want);
    EXPECT_EQ(mesh.patch_count, 1u);
    EXPECT_EQ(mesh.base_vertex_count, 9u);
    // The nine map vertices come first, then the 6 x 6 the patch makes, so vertex 9 is the patch's
    // first.
    ASSERT_EQ(mesh.vertices.size(), 9u + 36u);
    EXPECT_EQ(mesh.vertices[9].lightmap_layer, 1u);  // the patch's own layer
    // Indices are the stored ones plus the surface's first vertex; patch indices follow the
    // base vertices.
    EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.begin() + 6, mesh.indices.begin() + 12),
              (std::vector<std::uint32_t>{4, 5, 6, 4, 6, 7}));
    // A patch index below 9 would mean the base offset was not added and the patch was drawing
    // with map vertices.
    EXPECT_GE(*std::min_element(mesh.indices.begin() + 18, mesh.indices.end()), 9u);
    // The lightmap-only draw leaves the sky out and merges its neighbours.
    EXPECT_EQ(drawn_spans(mesh.ranges), (std::vector<IndexSpan>{{0, 6}, {12, 156}}));
}

// A base vertex is stored once and has room for one layer, so surfaces sharing it need a fixed
// rule: lump order decides.
TEST(WorldMesh, AVertexTakesTheLayerOfTheFirstSurfaceThatHoldsIt) {
    bsp::Bsp map = base_map();  // two pages: the white layer is 2
    map.draw_indexes = {0, 1, 2};
    struct Case {
        const char* what;
        std::vector<bsp::BspSurface> surfaces;
        std::array<std::uint32_t, 8> layers;
    };
    // In the first case vertices 2 and 3 belong to both quads and keep layer 1, 4 and 5 take layer
    // 0 from the second, and 6 and 7 are in no surface. In the second case the white layer is
    // claimed first and the later page 1 cannot replace it.
    const Case cases[] = {
        {"first wins",
         {surface(kSurfacePlanar, 0, 4, 0, 3, 1), surface(kSurfacePlanar, 2, 4, 0, 3, 0)},
         {1, 1, 1, 1, 0, 0, 2, 2}},
        {"negative is white",
         {surface(kSurfacePlanar, 0, 4, 0, 3, -1), surface(kSurfacePlanar, 0, 4, 0, 3, 1)},
         {2, 2, 2, 2, 2, 2, 2, 2}},
        {"past the pages is white",
         {surface(kSurfaceTriangleMesh, 4, 4, 0, 3, 999)},
         {2, 2, 2, 2, 2, 2, 2, 2}},
        {"patches and flares claim none",
         {patch_surface(0, 3, 1, 0), flare_surface({}, {1, 1, 1})},
         {2, 2, 2, 2, 2, 2, 2, 2}},
    };
    for (const auto& c : cases) {
        map.surfaces = c.surfaces;
        const WorldMeshData mesh = build_world_mesh(map);
        EXPECT_EQ(mesh.white_layer, 2u) << c.what;
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(mesh.vertices[i].lightmap_layer, c.layers[i]) << c.what << i;
    }
}

TEST(WorldMesh, VerticesCarryTheMapFieldsWithUsableNormals) {
    bsp::Bsp map = base_map();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The fields are in the map's order: position, texture coordinates, lightmap coordinates,
    // normal, colour. WorldVertex orders them differently, so a mix-up would show in the checks
    // below.
    map.draw_verts[0] = {{1, 2, 3}, {0.25f, 0.5f}, {0.125f, 0.75f}, {0, 1, 0}, {255, 0, 51, 102}};
    map.draw_verts[1].normal = {0, 0, 0};
    map.draw_verts[2].normal = {nan, 0, 1};
    // An infinite normal is not short, so only the finite test can catch it.
    map.draw_verts[3].normal = {0, std::numeric_limits<float>::infinity(), 0};
    // A patch whose control normals cancel: the tessellated normals are near zero too.
    bsp::Bsp patch_map = base_map();
    patch_map.draw_verts = testsupport::patch_grid(3, 3);
    for (std::size_t i = 0; i < 9; ++i) patch_map.draw_verts[i].normal = {0, 0, i % 2 ? 1.0f : -1.0f};
    patch_map.draw_verts[4].normal = {0, 0, 0};
    patch_map.surfaces.push_back(patch_surface(0, 3, 3));

    const WorldMeshData mesh = build_world_mesh(map);
    const WorldVertex& v = mesh.vertices[0];
    EXPECT_EQ((std::array{v.position[0], v.position[1], v.position[2]}), (std::array{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ((std::array{v.uv[0], v.uv[1], v.lightmap_uv[0], v.lightmap_uv[1]}),
              (std::array{0.25f, 0.5f, 0.125f, 0.75f}));
    EXPECT_EQ((std::array{v.normal[0], v.normal[1], v.normal[2]}), (std::array{0.0f, 1.0f, 0.0f}));
    // Exact comparison works here: 51 / 255 and 102 / 255 are exactly 0.2 and 0.4 before rounding,
    // so they round to the same floats as the literals.
    EXPECT_EQ((std::array{v.color[0], v.color[1], v.color[2], v.color[3]}),
              (std::array{1.0f, 0.0f, 0.2f, 0.4f}));
    EXPECT_EQ(v.padding, 0u);
    for (std::size_t i = 1; i < 4; ++i) {
        const WorldVertex& bad = mesh.vertices[i];
        EXPECT_EQ((std::array{bad.normal[0], bad.normal[1], bad.normal[2]}), (std::array{0.0f, 0.0f, 1.0f}))
            << i;
    }
    // The list holds the nine control vertices as well as the patch's own, so the zero normal of
    // control vertex 4 is checked too.
    for (const WorldVertex& p : build_world_mesh(patch_map).vertices) {
        const float length =
            std::sqrt(p.normal[0] * p.normal[0] + p.normal[1] * p.normal[1] + p.normal[2] * p.normal[2]);
        // The same limit as usable_normal, which compares the squared length with 1e-12.
        EXPECT_GT(length, 1e-6f);
    }
}

// Mixes bad, black, ordinary and surplus flares in one map to check that the limit counts only the
// accepted ones and keeps lump order.
TEST(WorldMesh, FlaresAreTheFirst512ValidOnesWithBlackMadeWarm) {
    bsp::Bsp map = base_map();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    map.surfaces.push_back(flare_surface({nan, 0, 0}, {1, 1, 1}));  // dropped, not counted
    map.surfaces.push_back(flare_surface({0, 0, 0}, {1, nan, 1}));  // NaN passes the black test
    map.surfaces.push_back(flare_surface({1, 2, 3}, {0, 0, 0}));
    // A surface of another kind among the flares must not take a flare slot, and must still give
    // its one range.
    map.surfaces.push_back(surface(kSurfacePlanar, 0, 4, 0, 6));
    for (int i = 0; i < 600; ++i) map.surfaces.push_back(flare_surface({float(i), 0, 0}, {0.5f, 0.25f, 0}));
    const WorldMeshData mesh = build_world_mesh(map);
    ASSERT_EQ(mesh.flares.size(), 512u);
    EXPECT_EQ(mesh.flares[0], (MapFlare{{1, 2, 3}, {0, 0, 1}, {1.0f, 0.9f, 0.7f}}));
    EXPECT_EQ(mesh.flares[1], (MapFlare{{0, 0, 0}, {0, 0, 1}, {0.5f, 0.25f, 0}}));
    // The black flare takes slot 0 and flare i takes slot i + 1, so the last slot holds i = 510;
    // the remaining 89 are cut off.
    EXPECT_EQ(mesh.flares[511].position.x, 510.0f);
    EXPECT_EQ(mesh.ranges.size(), 1u);
}

TEST(LightmapLayers, PagesAreDoubledWithTheWhiteLayerLast) {
    bsp::Bsp map;
    map.lightmaps.assign(2 * bsp::kLightmapPageBytes, 0);
    // 127 is the last value that doubles without reaching the limit, 128 the first that saturates,
    // and 200 is well beyond it.
    map.lightmaps[0] = 127;
    map.lightmaps[1] = 128;
    map.lightmaps[2] = 200;
    map.lightmaps[bsp::kLightmapPageBytes + 3] = 1;  // page 1, texel 1, red
    map.lightmaps.push_back(7);                      // a trailing partial page is ignored
    const LightmapLayers layers = build_lightmap_layers(map);
    EXPECT_EQ(layers.pages, 2u);
    EXPECT_EQ(layers.white_layer, 2u);
    ASSERT_EQ(layers.texels.size(), 3 * kLightmapLayerBytes);
    EXPECT_EQ((std::array{layers.texels[0], layers.texels[1], layers.texels[2], layers.texels[3]}),
              (std::array<std::uint8_t, 4>{254, 255, 255, 255}));
    // Source pages have 3 bytes a texel and layers have 4, so byte 3 of page 1 lands at byte 4 of
    // layer 1, doubled from 1 to 2. Byte 7 is that texel's alpha.
    EXPECT_EQ(layers.texels[kLightmapLayerBytes + 4], 2);
    EXPECT_EQ(layers.texels[kLightmapLayerBytes + 7], 255);
    for (std::size_t i = 2 * kLightmapLayerBytes; i < layers.texels.size(); ++i)
        ASSERT_EQ(layers.texels[i], 255);

    // With no pages the white layer becomes layer 0, so there is still one layer to bind and
    // sample.
    const LightmapLayers none = build_lightmap_layers(bsp::Bsp{});
    EXPECT_EQ(none.pages, 0u);
    EXPECT_EQ(none.texels, std::vector<std::uint8_t>(kLightmapLayerBytes, 255));
}

TEST(LightmapLayers, PagesPast255AreDroppedWithOneWarningAndGoWhite) {
    bsp::Bsp map = base_map();
    map.lightmaps.assign(300 * bsp::kLightmapPageBytes, 10);
    // The last page that is kept and the first that is not. They pin down the limit from both
    // sides.
    map.surfaces = {surface(kSurfacePlanar, 0, 4, 0, 6, 254), surface(kSurfacePlanar, 4, 4, 0, 6, 255)};
    testsupport::LogCapture log(common::LogLevel::Warn);
    const LightmapLayers layers = build_lightmap_layers(map);
    EXPECT_EQ(layers.pages, 255u);
    EXPECT_EQ(layers.texels.size(), 256 * kLightmapLayerBytes);
    // A dropped page's texels would read 20 here, twice the stored 10; 255 shows that this layer
    // is the white one.
    EXPECT_EQ(layers.texels[255 * kLightmapLayerBytes], 255);
    EXPECT_EQ(log.texts(), std::vector<std::string>{
                               "renderer: 300 pages de lightmap, seules les 255 premières sont gardées"});
    const WorldMeshData mesh = build_world_mesh(map);
    // The number 255 is correct for two different reasons that must agree: the white layer follows
    // pages 0-254, and a page without a layer falls back to it.
    EXPECT_EQ(mesh.vertices[0].lightmap_layer, 254u);
    EXPECT_EQ(mesh.vertices[4].lightmap_layer, 255u);  // page 255 has no layer: white
}

// A room seen from the origin along +x: quads on the wall x = 100 (screen left is +y, up is +z),
// each with its own lightmap page and vertex colour, and one sky face.
struct WallQuad {
    float y0, y1, z0, z1;
    std::array<std::uint8_t, 4> color;
    std::int32_t lightmap;
    std::int32_t shader;
};

// All four corners of a quad share one colour and one lightmap coordinate, so the whole quad
// should show a single product, wherever the test samples it.
bsp::Bsp room_map(const std::vector<WallQuad>& quads) {
    bsp::Bsp map;
    map.shaders.push_back({testsupport::bsp_name("textures/room/wall"), 0, 1});
    map.shaders.push_back({testsupport::bsp_name("textures/room/sky"), kSurfaceFlagSky, 0});
    // Page 0 red, page 1 green at 100 (doubled to 200).
    map.lightmaps.assign(2 * bsp::kLightmapPageBytes, 0);
    // Steps by one RGB texel. Red 128 doubles to full brightness, so page 0 leaves the vertex's
    // red unchanged.
    for (std::size_t i = 0; i < bsp::kLightmapPageBytes; i += 3) {
        map.lightmaps[i] = 128;
        map.lightmaps[bsp::kLightmapPageBytes + i + 1] = 100;
    }
    map.draw_indexes = {0, 1, 2, 0, 2, 3};  // clockwise as seen from the origin
    for (const WallQuad& q : quads) {
        // Taken before the corners are added, so the shared index list 0-3 refers to this quad.
        const auto first = static_cast<std::int32_t>(map.draw_verts.size());
        // Top left, top right, bottom right, bottom left as seen from the origin, which makes both
        // triangles clockwise.
        for (const auto& [y, z] : {std::pair{q.y1, q.z1}, {q.y0, q.z1}, {q.y0, q.z0}, {q.y1, q.z0}})
            map.draw_verts.push_back({{100, y, z}, {0, 0}, {0.5f, 0.5f}, {-1, 0, 0}, q.color});
        map.surfaces.push_back(surface(kSurfacePlanar, first, 4, 0, 6, q.lightmap, q.shader));
    }
    return map;
}

// Follows colours from map bytes to rendered texels: vertex colour times doubled lightmap, the
// white layer for page -1, and no drawing of the sky face.
TEST_F(RendererGpu, ARoomShowsVertexColourTimesItsPagesAndNotItsSky) {
    Renderer& r = *renderer_;
    const bsp::Bsp map = room_map({
        {40, 90, -30, 30, {255, 255, 255, 255}, 0, 0},    // left: white x red page
        {-90, -40, -30, 30, {128, 128, 128, 255}, 1, 0},  // right: grey x green page
        {-25, 25, -40, 0, {255, 128, 0, 255}, -1, 0},     // centre: orange x white layer
        {-25, 25, 10, 60, {255, 255, 255, 255}, 0, 1},    // centre top: a sky face
    });
    // Goes through bytes and the parser, so the upload gets a map as a file would give it.
    auto parsed = bsp::parse_bsp(testsupport::build_bsp(map));
    ASSERT_TRUE(parsed);
    testsupport::LogCapture log(common::LogLevel::Debug);
    ASSERT_TRUE(r.upload_bsp(parsed.value()));
    // Four quads make 16 vertices and 8 triangles. The draw count includes the sky's range, which
    // exists although the face is not drawn, and two pages plus white make 3 layers.
    EXPECT_TRUE(log.contains(common::LogLevel::Debug,
                             "renderer: upload BSP (16 verts, 8 tris, 4 draws, 3 lightmap layers)"));
    EXPECT_TRUE(log.contains(common::LogLevel::Debug, "bsp_mesh: 16 base verts + 0 patches tessellés"));
    ASSERT_TRUE(r.lightmap_array);
    EXPECT_EQ(r.lightmap_array->texture->layers(), 3u);
    EXPECT_EQ(r.lightmap_array->view->dimension(), gpu::ViewDimension::D2Array);
    // 16 vertices of 64 bytes, the stride the pipelines expect.
    EXPECT_EQ(r.world_mesh->vertex_buffer->size(), 16u * 64u);

    r.camera.origin = {0, 0, 0};
    const glm::vec3 sky = flat_sky(r, {40, 80, 160});
    ASSERT_TRUE(r.render(0.0f));
    const auto hdr = read_half_texture(*r.device, r.hdr_color.texture);
    // Grey 128 times page 1's green of 100 doubled to 200, each as a fraction of 255: about 0.394.
    const float green = 128.0f / 255.0f * 200.0f / 255.0f;
    struct Case {
        const char* what;
        glm::vec3 world;
        std::array<float, 4> want;
    };
    // The points lie inside the quads. The last is inside the sky face, which has the same colour
    // and page as the left quad: had it been drawn like that one, red would appear instead of the
    // sky colour.
    const Case cases[] = {
        {"white x red", {100, 65, 0}, {1, 0, 0, 1}},
        {"grey x green", {100, -65, 0}, {0, green, 0, 1}},
        {"orange x white", {100, 0, -20}, {1, 128.0f / 255.0f, 0, 1}},
        {"sky face left out: the sky shows", {100, 0, 35}, {sky.r, sky.g, sky.b, 1}},
    };
    for (const auto& c : cases) {
        const auto got = scene_at(r, hdr, c.world);
        // A small tolerance is needed because the target is read back from half floats.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 2e-3) << c.what << " channel " << i;
    }
}

// A map with no surfaces is valid input: buffers of size zero must be accepted, and rendering must
// still work with only the white layer present.
TEST_F(RendererGpu, AnEmptyMapUploadsAndRenders) {
    Renderer& r = *renderer_;
    const auto bytes = testsupport::build_bsp(bsp::Bsp{});
    ASSERT_EQ(bytes.size(), 144u);
    auto parsed = bsp::parse_bsp(bytes);
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(r.upload_bsp(parsed.value()));
    ASSERT_TRUE(r.world_mesh);
    EXPECT_EQ(r.world_mesh->vertex_count, 0u);
    EXPECT_EQ(r.world_mesh->index_buffer->size(), 0u);
    EXPECT_EQ(r.lightmap_array->layer_count, 1u);
    EXPECT_TRUE(r.flares.map_flares.empty());
    ASSERT_TRUE(r.render(0.0f));
}

// Uploads two maps into one renderer; the second must leave no trace of the first in the textures,
// ranges or flares.
TEST_F(RendererGpu, AnUploadReplacesTheMapBefore) {
    Renderer& r = *renderer_;
    bsp::Bsp first = room_map({{40, 90, -30, 30, {255, 255, 255, 255}, 0, 0}});
    // A flare only in the first map: were uploads to append rather than replace, it would still be
    // listed at the end.
    first.surfaces.push_back(flare_surface({1, 2, 3}, {1, 0, 0}));
    ASSERT_TRUE(r.upload_bsp(first));
    EXPECT_EQ(r.flares.map_flares.size(), 1u);
    // The id is kept rather than the texture, so it can be compared after the upload has replaced
    // the array.
    const auto old_array = r.lightmap_array->texture->id();
    ASSERT_TRUE(r.upload_bsp(testsupport::sample_bsp()));
    EXPECT_NE(r.lightmap_array->texture->id(), old_array);
    EXPECT_EQ(r.lightmap_array->layer_count, 2u);
    EXPECT_EQ(r.world_mesh->draw_range_count, 2u);
    EXPECT_EQ(r.world_mesh->triangle_count, 52u);
    EXPECT_TRUE(r.flares.map_flares.empty());
}

// Checks the generator that other tests rely on: its size, that it survives being written and
// parsed, and that its surfaces all reach the mesh in the expected numbers.
TEST(GeneratedMap, HasTheRequestedSizeAndDrawsEveryFaceInRunsByMaterial) {
    for (const std::size_t size : {std::size_t{300'000}, std::size_t{2'000'000}}) {
        const bsp::Bsp map = testsupport::generated_map(size);
        const auto bytes = testsupport::build_bsp(map);
        EXPECT_NEAR(static_cast<double>(bytes.size()), static_cast<double>(size),
                    0.15 * size);  // whole rooms
        auto parsed = bsp::parse_bsp(bytes);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed.value(), map);
        EXPECT_EQ(map.lightmap_pages(), testsupport::generated_map_rooms(size));
        // A compiler's order: one run per material.
        std::size_t runs = 0;
        for (std::size_t i = 0; i < map.surfaces.size(); ++i)
            runs += i == 0 || map.surfaces[i].shader != map.surfaces[i - 1].shader;
        EXPECT_LE(runs, 8u);
        testsupport::LogCapture log(common::LogLevel::Warn);
        const WorldMeshData mesh = build_world_mesh(map);
        const std::size_t rooms = testsupport::generated_map_rooms(size);
        // 98 ranges a room, one of them its patch. An exact match means no surface that should
        // draw was skipped.
        EXPECT_EQ(mesh.ranges.size(), rooms * (6 * 16 + 2));
        EXPECT_EQ(mesh.patch_count, rooms);
        EXPECT_EQ(mesh.flares.size(), std::min<std::size_t>(rooms, kMaxMapFlares));
        // The division comes first and drops the remainder, so 5 rooms give 1 x 16 sky faces, not
        // 20.
        EXPECT_EQ(
            std::count_if(mesh.ranges.begin(), mesh.ranges.end(), [](const DrawRange& r) { return r.sky; }),
            static_cast<std::ptrdiff_t>(rooms / 4 * 16));
        // No warning means the generated maps stay within the output bound, so the counts above
        // are not cut short.
        EXPECT_TRUE(log.texts().empty());
    }
}

// Looks at a wall, the floor and the ceiling from inside a room, where a missing or wrongly wound
// face would let the background through.
TEST_F(RendererGpu, InsideAGeneratedRoomEveryPixelShowsAFace) {
    Renderer& r = *renderer_;
    const bsp::Bsp map = testsupport::generated_map(300'000);
    ASSERT_TRUE(r.upload_bsp(map));
    struct Case {
        const char* what;
        glm::vec3 angles;
    };
    const Case cases[] = {{"a wall", {0, 30, 0}}, {"the floor", {80, 0, 0}}, {"the ceiling", {-80, 0, 0}}};
    for (const auto& c : cases) {
        r.camera.origin = testsupport::room_origin(0, 4) + glm::vec3(150, 200, 128);
        r.camera.angles = c.angles;
        ASSERT_TRUE(r.render(0.0f));
        std::size_t clear = 0;
        for (const auto& texel : read_half_texture(*r.device, r.hdr_color.texture))
            clear += std::abs(texel[0] - 0.05f) < 1e-3f && std::abs(texel[2] - 0.09f) < 1e-3f;
        EXPECT_EQ(clear, 0u) << c.what;
    }
}

}  // namespace
}  // namespace kr::renderer::test
