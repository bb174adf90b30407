/*
 * Checks what `from_bsp` derives once at load: brush contents, axial brush bounds and the facet
 * slabs of curved patches. Small maps are built in memory, two of the case tables damage a fresh
 * copy through an `edit` function, and the members of the resulting world are then read directly;
 * no trace runs here. The raw-map `brush_bounds` and the bounds kept in the world follow different
 * rules for bad sides, so they are compared side by side. Where a log line is expected, the
 * capture has to exist before `from_bsp` is called.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "bsp/patch.hpp"
#include "collision/collision.hpp"
#include "support/brush_world.hpp"
#include "support/bsp_builder.hpp"
#include "support/log_capture.hpp"

namespace kr::collision {
namespace {

using testsupport::add_box_brush;
using testsupport::BrushWorld;
using testsupport::bsp_name;

constexpr float kInf = std::numeric_limits<float>::infinity();
// What the world keeps for a brush whose box could not be found. Infinities compare equal to
// themselves, so `EXPECT_EQ` works on them, and an overlap test never rejects a finite box against
// them.
const Bounds kEverywhere{glm::vec3(-kInf), glm::vec3(kInf)};
const Bounds kRoom{{-64, -64, 0}, {64, 64, 128}};

// One shader of contents 1 and the box of kRoom as brush 0.
bsp::Bsp room_map() {
    bsp::Bsp map;
    map.shaders.push_back({bsp_name("textures/base/wall"), 0, 1});
    // The box adds planes 0 to 5 and sides 0 to 5. The edits below count on that, with plane 4 as
    // the top at z = 128.
    add_box_brush(map, kRoom.mins, kRoom.maxs, 0);
    return map;
}

TEST(CollisionWorld, EmptyMapGivesEmptyListsAndSaysSo) {
    testsupport::LogCapture log(common::LogLevel::Debug);
    const auto world = CollisionWorld::from_bsp(bsp::Bsp{});
    EXPECT_TRUE(world.brush_contents.empty());
    EXPECT_TRUE(world.brush_bounds.empty());
    EXPECT_TRUE(world.patches.empty());
    EXPECT_TRUE(world.surface_patch.empty());
    EXPECT_FALSE(world.has_nodes);
    EXPECT_TRUE(log.contains(common::LogLevel::Debug,
                             "collision: 0 brushes, 0 planes, 0 nodes, 0 patches (0 facets total)"));
}

// `brush_bounds` is strict and `from_bsp` lenient. With a seventh side that is missing or names
// plane 999, the first gives nothing, while the second passes over that side and keeps the box
// found from the other six. When one of the six axial sides is itself lost, both give up.
TEST(CollisionWorld, BrushBoundsOnTheMapAndInTheWorld) {
    struct Case {
        const char* what;
        void (*edit)(bsp::Bsp&);
        std::optional<Bounds> map_bounds;  // brush_bounds on the raw map
        Bounds world_bounds;               // what from_bsp keeps
    };
    const Case cases[] = {
        {"six axial sides", [](bsp::Bsp&) {}, kRoom, kRoom},
        {"slanted top",
         [](bsp::Bsp& m) {
             // The normal has length 1 (0.36 + 0.64) but lies on no axis. Only five axial sides
             // are left, and the faces that are known are dropped with the missing one.
             m.planes[4] = {{0.0f, 0.6f, 0.8f}, 100.0f};
         },
         std::nullopt, kEverywhere},
        {"normal within 1e-4 of the axis",
         [](bsp::Bsp& m) {
             // Off the axis by 0.00005 in y and in z, inside the 1e-4 tolerance. The distance is
             // taken as it stands, so the top is still exactly 128.
             m.planes[4].normal = {0.0f, 0.00005f, 0.99995f};
         },
         kRoom, kRoom},
        {"a later side overwrites",
         [](bsp::Bsp& m) {
             // Becomes plane 6, a second upward side: the top goes from 128 down to 96.
             m.planes.push_back({{0, 0, 1}, 96.0f});
             m.brush_sides.push_back({6, 0});
             m.brushes[0].num_sides = 7;
         },
         Bounds{{-64, -64, 0}, {64, 64, 96}}, Bounds{{-64, -64, 0}, {64, 64, 96}}},
        {"side past the end of the list", [](bsp::Bsp& m) { m.brushes[0].num_sides = 7; }, std::nullopt,
         kRoom},
        {"2^31 - 1 sides claimed",
         [](bsp::Bsp& m) { m.brushes[0].num_sides = std::numeric_limits<std::int32_t>::max(); }, std::nullopt,
         kRoom},
        {"plane index out of range, extra side",
         [](bsp::Bsp& m) {
             // Here side 6 exists but its plane does not; in the two cases before, the side itself
             // is missing.
             m.brush_sides.push_back({999, 0});
             m.brushes[0].num_sides = 7;
         },
         std::nullopt, kRoom},
        {"negative plane index on an axial side", [](bsp::Bsp& m) { m.brush_sides[0].plane = -1; },
         std::nullopt, kEverywhere},
        {"no sides", [](bsp::Bsp& m) { m.brushes[0].num_sides = 0; }, std::nullopt, kEverywhere},
        {"negative side count", [](bsp::Bsp& m) { m.brushes[0].num_sides = -6; }, std::nullopt, kEverywhere},
        {"negative first side", [](bsp::Bsp& m) { m.brushes[0].first_side = -1; }, std::nullopt, kEverywhere},
        {"first side far past the end", [](bsp::Bsp& m) { m.brushes[0].first_side = 1 << 30; }, std::nullopt,
         kEverywhere},
    };
    for (const Case& c : cases) {
        bsp::Bsp map = room_map();
        c.edit(map);
        EXPECT_EQ(brush_bounds(map, 0), c.map_bounds) << c.what;
        const auto world = CollisionWorld::from_bsp(map);
        ASSERT_EQ(world.brush_bounds.size(), 1u) << c.what;
        EXPECT_EQ(world.brush_bounds[0], c.world_bounds) << c.what;
    }
    const bsp::Bsp map = room_map();
    // The low 32 bits of 1 << 40 are zero: an index narrowed to 32 bits would become 0 and find
    // the valid brush.
    for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{1}, std::int64_t{1} << 40})
        EXPECT_EQ(brush_bounds(map, bad), std::nullopt) << bad;
}

// The first brush has a slanted top and no axial one, so its bounds are infinite in x and y too.
// The second has the same shape plus an axial cap. The top rises 1 unit per 2 in x, from 16 at x =
// 0 to 48 at x = 64, and the cap sits at that highest point.
TEST(CollisionWorld, SlantedBoxFindsBoundsOnlyWithAnAxialCap) {
    BrushWorld w;
    w.slanted_box({0, 0, 0}, {64, 64, 32}, {-1, 0, 2});
    w.slanted_box({0, 0, 0}, {64, 64, 32}, {-1, 0, 2}, testsupport::kFixtureSolid, true);
    const auto world = CollisionWorld::from_bsp(w.build());
    EXPECT_EQ(world.brush_bounds[0], kEverywhere);
    EXPECT_EQ(world.brush_bounds[1].mins, glm::vec3(0, 0, 0));
    EXPECT_EQ(world.brush_bounds[1].maxs.x, 64.0f);
    EXPECT_NEAR(world.brush_bounds[1].maxs.z, 48.0f, 1e-4f);  // the highest corner
}

// 0x7C07 is 0x1 plus 0x7C06, and only 0x1 survives; 0x20 and 0x2010001 come through whole. A
// shader index outside the list gives 0, so such a brush matches no mask.
TEST(CollisionWorld, BrushContentsDropTheBitsCollisionIgnores) {
    struct Case {
        std::int32_t shader;
        // Signed in the map, unsigned in the world: the lowest int32 has to arrive as 0x80000000,
        // with its top bit kept.
        std::int32_t flags;
        std::uint32_t want;
    };
    const Case cases[] = {
        {0, 0x7C07, 1},
        {0, 0x20, 0x20},
        {0, 0x2010001, 0x2010001},
        {0, std::numeric_limits<std::int32_t>::min(), 0x80000000u},
        {1, 1, 0},   // shader index past the end
        {-1, 1, 0},  // negative shader index
    };
    for (const Case& c : cases) {
        bsp::Bsp map;
        map.shaders.push_back({bsp_name("s"), 0, c.flags});
        add_box_brush(map, kRoom.mins, kRoom.maxs, c.shader);
        const auto world = CollisionWorld::from_bsp(map);
        EXPECT_EQ(world.brush_contents.at(0), c.want) << c.shader << " " << c.flags;
    }
}

// A patch surface over `grid` whose shader has `flags`, after one planar surface.
bsp::Bsp patch_map(std::int32_t flags, const std::vector<bsp::DrawVert>& grid, std::int32_t width = 3,
                   std::int32_t height = 3) {
    BrushWorld w;
    // Puts the patch at surface 1 while it is entry 0 of `patches`, so a mix-up of the two indices
    // shows.
    w.map().surfaces.push_back(bsp::BspSurface{});
    w.map().surfaces[0].surface_type = bsp::kSurfacePlanar;
    w.patch(grid, width, height, flags);
    return w.map();
}

// A shader with 0x20000000 and no solid bit gives no collision form. Other flags without the solid
// bit become plain 1, so water (0x20) yields 1 and not 0x21. With the solid bit present the flags
// are kept apart from the ignored bits: 0x20000005 becomes 0x20000001. A bad shader index counts
// as solid.
TEST(CollisionWorld, PatchContentsAndRefusedPatches) {
    const auto grid = testsupport::patch_grid(3, 3);
    struct Case {
        const char* what;
        std::int32_t flags;
        void (*edit)(bsp::Bsp&);
        std::optional<std::uint32_t> contents;  // none: no collision form
    };
    const Case cases[] = {
        {"no collision flag", 0x20000000, [](bsp::Bsp&) {}, std::nullopt},
        {"no flags at all", 0, [](bsp::Bsp&) {}, 1u},
        {"solid and body", 0x2000001, [](bsp::Bsp&) {}, 0x2000001u},
        {"solid wins over no collision", 0x20000001 | 0x4, [](bsp::Bsp&) {}, 0x20000001u},
        {"water only", 0x20, [](bsp::Bsp&) {}, 1u},
        {"bad shader index", 0x20000000, [](bsp::Bsp& m) { m.surfaces[1].shader = 7; }, 1u},
        {"negative shader index", 0x20000000, [](bsp::Bsp& m) { m.surfaces[1].shader = -1; }, 1u},
        {"negative first vertex", 1,
         [](bsp::Bsp& m) {
             m.surfaces[1].first_vert = -10;
             m.surfaces[1].num_verts = 20;
         },
         std::nullopt},
        {"negative vertex count", 1, [](bsp::Bsp& m) { m.surfaces[1].num_verts = -1; }, std::nullopt},
        {"range past the end", 1, [](bsp::Bsp& m) { m.surfaces[1].first_vert = 1; }, std::nullopt},
        {"huge range", 1,
         [](bsp::Bsp& m) {
             // The sum is 2^32 - 2, which does not fit in a signed 32-bit value; wrapped it would
             // be -2 and pass a plain check against the end of the list.
             m.surfaces[1].first_vert = std::numeric_limits<std::int32_t>::max();
             m.surfaces[1].num_verts = std::numeric_limits<std::int32_t>::max();
         },
         std::nullopt},
        {"grid the tessellation refuses", 1, [](bsp::Bsp& m) { m.surfaces[1].patch_width = 4; },
         std::nullopt},
        {"not a patch", 1, [](bsp::Bsp& m) { m.surfaces[1].surface_type = bsp::kSurfaceTriangleMesh; },
         std::nullopt},
    };
    for (const Case& c : cases) {
        bsp::Bsp map = patch_map(c.flags, grid);
        c.edit(map);
        const auto world = CollisionWorld::from_bsp(map);
        ASSERT_EQ(world.surface_patch.size(), 2u) << c.what;
        EXPECT_EQ(world.surface_patch[0].present, 0u) << c.what;
        // A refused patch leaves no entry behind, because a `PatchCollide` is never without
        // facets.
        if (!c.contents) {
            EXPECT_TRUE(world.patches.empty()) << c.what;
            EXPECT_EQ(world.surface_patch[1].present, 0u) << c.what;
            continue;
        }
        ASSERT_EQ(world.patches.size(), 1u) << c.what;
        EXPECT_EQ(world.surface_patch[1].present, 1u) << c.what;
        EXPECT_EQ(world.surface_patch[1].index, 0u) << c.what;
        EXPECT_EQ(world.patches[0].contents, *c.contents) << c.what;
    }
}

TEST(CollisionWorld, FlatPatchFacetsAreThinSlabsAroundEachTriangle) {
    testsupport::LogCapture log(common::LogLevel::Debug);
    const auto world = CollisionWorld::from_bsp(patch_map(1, testsupport::patch_grid(3, 3)));
    ASSERT_EQ(world.patches.size(), 1u);
    const PatchCollide& patch = world.patches[0];
    // 4 x 4 quads of two triangles each.
    ASSERT_EQ(patch.facets.size(), 32u);  // 5 x 5 vertices at level 4, every triangle usable
    // The corners span 0 to 2 in x and y at z = 0, and the bounds add 2 on each side.
    EXPECT_EQ(patch.mins, glm::vec3(-2.0f, -2.0f, -2.0f));
    EXPECT_EQ(patch.maxs, glm::vec3(4.0f, 4.0f, 2.0f));
    EXPECT_TRUE(log.contains(common::LogLevel::Debug,
                             "collision: 0 brushes, 0 planes, 0 nodes, 1 patches (32 facets total)"));

    // Same grid and level as at load, so triangle t of this mesh is facet t. That holds only
    // because no triangle was left out.
    const auto mesh = bsp::tessellate_patch(testsupport::patch_grid(3, 3), 3, 3, 4);
    ASSERT_TRUE(mesh);
    const auto centroid = [&](std::size_t t) {
        glm::vec3 sum(0.0f);
        for (std::size_t k = 0; k < 3; ++k) sum += mesh->vertices[mesh->indices[3 * t + k]].position;
        return sum / 3.0f;
    };
    // The normals point outwards: a positive distance to one plane is enough to be outside, and a
    // point on a face counts as inside.
    const auto inside = [](const Facet& facet, glm::vec3 q) {
        for (const bsp::BspPlane& p : facet.planes)
            if (glm::dot(p.normal, q) - p.dist > 0.0f) return false;
        return true;
    };
    for (std::size_t t = 0; t < patch.facets.size(); ++t) {
        const Facet& facet = patch.facets[t];
        // The two face planes bound |z| <= 1 whichever way the triangle winds.
        EXPECT_EQ(std::fabs(facet.planes[0].normal.z), 1.0f);
        EXPECT_EQ(facet.planes[1].normal, -facet.planes[0].normal);
        // The triangle lies in z = 0, so its plane has distance 0. Moved 1 unit forward it has
        // distance 1, and the reversed plane moved 1 unit the other way has distance 1 as well.
        EXPECT_EQ(facet.planes[0].dist, 1.0f);
        EXPECT_EQ(facet.planes[1].dist, 1.0f);
        EXPECT_EQ(facet.maxs.z - facet.mins.z, 4.0f);
        for (const bsp::BspPlane& p : facet.planes) EXPECT_NEAR(glm::length(p.normal), 1.0f, 1e-6f);
        // Its own triangle is inside, within the slab; the other half of the quad is not.
        const glm::vec3 c = centroid(t);
        EXPECT_TRUE(inside(facet, c)) << t;
        EXPECT_TRUE(inside(facet, c + glm::vec3(0, 0, 0.99f))) << t;
        EXPECT_FALSE(inside(facet, c + glm::vec3(0, 0, 1.01f))) << t;
        // Triangles come in pairs, 2k and 2k + 1 for one quad, so t ^ 1 is the other half: 6 gives
        // 7 and 7 gives 6.
        EXPECT_FALSE(inside(facet, centroid(t ^ 1))) << t;
    }
}

TEST(CollisionWorld, SurfacesSharingOnePatchRangeStopAtTheFacetCap) {
    bsp::Bsp map = patch_map(1, testsupport::patch_grid(3, 3));
    const bsp::BspSurface patch = map.surfaces.back();
    map.surfaces.resize(map.surfaces.size() + 2999, patch);  // 3000 patches over the same 9 vertices
    testsupport::LogCapture log(common::LogLevel::Warn);
    const auto world = CollisionWorld::from_bsp(map);
    // At 32 facets each, 2048 patches reach the cap of 65536 exactly and are kept; all 3000 would
    // make 96000.
    EXPECT_EQ(world.patches.size(), 65536u / 32u);
    EXPECT_TRUE(log.contains(common::LogLevel::Warn,
                             "collision: trop de facettes de patch (plus de 65536), patchs suivants ignorés"));
}

TEST(CollisionWorld, CollinearPatchHasNoCollisionForm) {
    auto grid = testsupport::patch_grid(3, 3);
    // Nine points on the x axis: the triangles have zero area, hence no normal to build a facet
    // plane from.
    for (std::size_t i = 0; i < grid.size(); ++i) grid[i].position = {static_cast<float>(i), 0.0f, 0.0f};
    const auto world = CollisionWorld::from_bsp(patch_map(1, grid));
    EXPECT_TRUE(world.patches.empty());
    EXPECT_EQ(world.surface_patch[1].present, 0u);
}

}  // namespace
}  // namespace kr::collision
