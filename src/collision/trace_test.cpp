/*
 * Runs traces and point queries against small worlds and compares fractions, solid flags and hit
 * brushes with hand-worked numbers. The expected fractions follow one rule: a move stops 0.125
 * units short of the hit plane, measured from the side of the box that reaches it first, and a
 * patch facet adds its 1-unit slab. Other tests damage leaf ranges, side counts or the node graph
 * and check what a query still finds. Pseudo-random traces through the tree are also compared with
 * the same traces run against the brushes and patches directly.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/common.hpp>

#include "collision/collision.hpp"
#include "support/brush_world.hpp"
#include "support/bsp_builder.hpp"
#include "support/log_capture.hpp"

namespace kr::collision {
namespace {

using testsupport::add_box_brush;
using testsupport::BrushWorld;
using testsupport::bsp_name;
namespace arena = testsupport::arena_layout;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The origin is not the centre of the box, which reaches 24 units down and 32 up. An origin at z =
// 24 puts the bottom at z = 0 and the top at z = 56.
const glm::vec3 kPlayerMins{-15, -15, -24};
const glm::vec3 kPlayerMaxs{15, 15, 32};

// One node on the plane z = 0: an empty leaf in front, a leaf holding the floor brush (top at
// z = 0) behind.
bsp::Bsp floor_tree() {
    bsp::Bsp map;
    map.shaders.push_back({bsp_name("textures/base/floor"), 0, 1});
    add_box_brush(map, {-64, -64, -16}, {64, 64, 0}, 0);
    // This is plane 6, after the six of the box; the node names it by that index.
    map.planes.push_back({{0, 0, 1}, 0.0f});
    // Negative children name leaves as -1 - n: -1 is leaf 0 in front, -2 is leaf 1 behind.
    map.nodes.push_back({6, {-1, -2}, {-64, -64, -16}, {64, 64, 64}});
    // The last two numbers of a leaf are its first entry and its count in `leaf_brushes`: none
    // here, one entry for leaf 1.
    map.leafs.push_back({0, 0, {-64, -64, 0}, {64, 64, 64}, 0, 0, 0, 0});
    map.leafs.push_back({0, 0, {-64, -64, -16}, {64, 64, 0}, 0, 0, 0, 1});
    map.leaf_brushes = {0};
    return map;
}

TEST(Trace, RayOntoTheFloorStopsAnEighthAbove) {
    const auto world = CollisionWorld::from_bsp(floor_tree());
    const TraceResult tr = world.trace_ray({0, 0, 100}, {0, 0, -100}, kMaskShot);
    // (100 - 0.125) / 200. The trace stops short of the plane, but the plane itself is reported as
    // stored, at distance 0.
    EXPECT_EQ(tr.fraction, 0.499375f);
    EXPECT_FLOAT_EQ(tr.end.z, 0.125f);
    EXPECT_EQ(tr.end.x, 0.0f);
    EXPECT_EQ(tr.plane_normal, glm::vec3(0, 0, 1));
    EXPECT_EQ(tr.plane_dist, 0.0f);
    EXPECT_EQ(tr.brush, std::optional<std::uint32_t>(0));
    EXPECT_EQ(tr.contents, kContentsSolid);
    EXPECT_FALSE(tr.start_solid);
    EXPECT_FALSE(tr.all_solid);

    // The floor has only bit 0x1 and this mask only 0x20, so the brush is passed over.
    const TraceResult water_only = world.trace_ray({0, 0, 100}, {0, 0, -100}, kContentsWater);
    EXPECT_EQ(water_only.fraction, 1.0f);
    EXPECT_EQ(water_only.brush, std::nullopt);
    EXPECT_EQ(water_only.end, glm::vec3(0, 0, -100));
}

TEST(Trace, MapWithoutNodesIsClear) {
    bsp::Bsp map = floor_tree();
    // The brush stays in the map, but `trace_box` and `point_contents` reach brushes only through
    // the tree.
    map.nodes.clear();
    const auto world = CollisionWorld::from_bsp(map);
    // 0.1 + (0.3 - 0.1) is not 0.3 in floats: the end must be the requested one.
    const glm::vec3 end{0.3f, 0.0f, -100.0f};
    const TraceResult tr = world.trace_box({0.1f, 0, 100}, end, kPlayerMins, kPlayerMaxs, kMaskPlayerSolid);
    EXPECT_EQ(tr.fraction, 1.0f);
    EXPECT_EQ(tr.end, end);
    EXPECT_EQ(tr.plane_normal, glm::vec3(0.0f));
    EXPECT_EQ(tr.contents, 0u);
    EXPECT_FALSE(tr.start_solid || tr.all_solid || tr.brush);
    EXPECT_EQ(world.point_contents({0, 0, -8}), 0u);
}

// One trace and what it must give. A `{}` box has no size, which makes the trace a ray. `brush` is
// none when no brush stopped the move, even if the start was solid.
struct TraceCase {
    const char* what;
    glm::vec3 start, end, mins, maxs;
    std::uint32_t mask;
    float fraction;
    bool start_solid, all_solid;
    std::optional<std::uint32_t> brush;
};

void expect_trace(const CollisionWorld& world, const TraceCase& c) {
    const TraceResult tr = world.trace_box(c.start, c.end, c.mins, c.maxs, c.mask);
    EXPECT_FLOAT_EQ(tr.fraction, c.fraction) << c.what;
    EXPECT_EQ(tr.start_solid, c.start_solid) << c.what;
    EXPECT_EQ(tr.all_solid, c.all_solid) << c.what;
    EXPECT_EQ(tr.brush, c.brush) << c.what;
    // Built from the returned fraction, so this checks that `end` and `fraction` agree with each
    // other.
    const glm::vec3 end = c.start + tr.fraction * (c.end - c.start);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(tr.end[i], end[i]) << c.what;
}

// A solid start alone does not lower the fraction: a ray that leaves the floor gets 1, one that
// never leaves gets 0. A point on the top plane counts as inside, so the parallel move at z = 0 is
// stuck and the one at z = 0.5 is clear. The player box at z = 100 has its bottom at 76, hence
// 75.875 / 100. At x = 270 its near side is at 255, still over the floor that ends at 256; at x =
// 272 it is at 257.
TEST(Trace, SolidStartsParallelMovesAndBoxes) {
    BrushWorld w;
    w.box({-256, -256, -16}, {256, 256, 0});
    const auto world = CollisionWorld::from_bsp(w.build());
    const glm::vec3 o(0.0f);
    const TraceCase cases[] = {
        {"ray down", {10, 20, 100}, {10, 20, -100}, o, o, kMaskShot, 0.499375f, false, false, 0u},
        {"mask without the floor's bit",
         {10, 20, 100},
         {10, 20, -100},
         o,
         o,
         kContentsWater,
         1,
         false,
         false,
         std::nullopt},
        {"starts inside, ends outside",
         {0, 0, -8},
         {0, 0, 50},
         o,
         o,
         kMaskShot,
         1,
         true,
         false,
         std::nullopt},
        {"starts and ends inside", {0, 0, -8}, {40, 0, -8}, o, o, kMaskShot, 0, true, true, std::nullopt},
        {"parallel just above the top",
         {-200, 0, 0.5f},
         {200, 0, 0.5f},
         o,
         o,
         kMaskShot,
         1,
         false,
         false,
         std::nullopt},
        {"parallel on the top plane",
         {-200, 0, 0},
         {200, 0, 0},
         o,
         o,
         kMaskShot,
         0,
         true,
         true,
         std::nullopt},
        {"beside the floor", {300, 0, 100}, {300, 0, -100}, o, o, kMaskShot, 1, false, false, std::nullopt},
        {"player box falls onto the floor",
         {0, 0, 100},
         {0, 0, 0},
         kPlayerMins,
         kPlayerMaxs,
         kMaskPlayerSolid,
         (76.0f - 0.125f) / 100.0f,
         false,
         false,
         0u},
        {"box reaches over the edge",
         {270, 0, 100},
         {270, 0, 0},
         kPlayerMins,
         kPlayerMaxs,
         kMaskPlayerSolid,
         (76.0f - 0.125f) / 100.0f,
         false,
         false,
         0u},
        {"box clear of the edge",
         {272, 0, 100},
         {272, 0, 0},
         kPlayerMins,
         kPlayerMaxs,
         kMaskPlayerSolid,
         1,
         false,
         false,
         std::nullopt},
        {"box just above the floor moves up",
         {0, 0, 24.125f},
         {0, 0, 64},
         kPlayerMins,
         kPlayerMaxs,
         kMaskPlayerSolid,
         1,
         false,
         false,
         std::nullopt},
    };
    // The last case starts at z = 24.125, just where the fall onto the floor ends (100 - 75.875).
    // The 0.125 gap is what keeps the next move from starting solid.
    for (const TraceCase& c : cases) expect_trace(world, c);
}

TEST(Trace, StartSolidLeavesTheFractionToOtherBrushes) {
    BrushWorld w;
    w.box({-256, -256, -16}, {256, 256, 0});
    w.box({-256, -256, 100}, {256, 256, 116});  // a ceiling
    const auto world = CollisionWorld::from_bsp(w.build());
    // The ray starts 108 units below the ceiling and is 208 long. Leaving the floor sets
    // `start_solid` without stopping the ray, so the fraction and the brush come from the ceiling.
    expect_trace(world, {"from inside the floor to the ceiling",
                         {0, 0, -8},
                         {0, 0, 200},
                         {},
                         {},
                         kMaskShot,
                         (108.0f - 0.125f) / 208.0f,
                         true,
                         false,
                         1u});
}

TEST(Trace, PatchFacetStopsTheTraceWithoutABrush) {
    BrushWorld w;
    w.bump_patch(-64, -64, 64, 64, 0, 0, 0x2000001);
    const auto world = CollisionWorld::from_bsp(w.build());
    ASSERT_EQ(world.patches.size(), 1u);
    // The patch contents 0x2000001 and the shot mask 0x6000001 share the bits 0x1 and 0x2000000;
    // one shared bit is enough for a hit.
    const TraceResult tr = world.trace_ray({5, 3, 100}, {5, 3, -100}, kMaskShot);
    EXPECT_FLOAT_EQ(tr.fraction, (99.0f - 0.125f) / 200.0f);  // the facet's slab top is z = 1
    EXPECT_EQ(tr.brush, std::nullopt);
    EXPECT_EQ(tr.contents, 0x2000001u);
    EXPECT_EQ(tr.plane_normal, glm::vec3(0, 0, 1));
    EXPECT_EQ(tr.plane_dist, 1.0f);

    EXPECT_EQ(world.trace_ray({5, 3, 100}, {5, 3, -100}, kContentsWater).fraction, 1.0f);
    // x = 100 lies beyond the patch, whose padded bounds end at x = 66.
    EXPECT_EQ(world.trace_ray({100, 3, 100}, {100, 3, -100}, kMaskShot).fraction, 1.0f);
    EXPECT_EQ(world.point_contents({5, 3, 0}), 0u);  // patches have no point contents
}

TEST(Trace, PatchStopsOnlyBoxesThatReachIt) {
    BrushWorld w;
    w.bump_patch(0, 0, 64, 64, 0, 48);  // peaks at z = 24; bounds y up to 66
    const auto world = CollisionWorld::from_bsp(w.build());
    // Passing by with the box's near side more than 40 units beyond the patch's bounds: the
    // planes of a tilted facet, pushed out by the box, meet far out there.
    const TraceResult beside =
        world.trace_box({31, 134, -33}, {22, 73, -58}, kPlayerMins, kPlayerMaxs, kMaskPlayerSolid);
    // The swept box as a whole does overlap the patch bounds in y, since its near side goes from
    // 119 down to 58. It passes y = 66 only at about 0.87 of the move, though, and by then its top
    // has sunk from z = -1 to about -23. At no single moment do the two meet.
    EXPECT_EQ(beside.fraction, 1.0f);
    // Falling onto the top still lands on the facet's own plane.
    const TraceResult onto =
        world.trace_box({32, 32, 200}, {32, 32, 0}, kPlayerMins, kPlayerMaxs, kMaskPlayerSolid);
    EXPECT_LT(onto.fraction, 1.0f);
    // The peak at 24 plus the 24 units the box reaches below its origin.
    EXPECT_GT(onto.end.z, 24.0f + 24.0f);
    EXPECT_NEAR(onto.plane_normal.z, 1.0f, 0.05f);
}

TEST(Trace, ArenaPiecesStopThePlayerBox) {
    const auto world = CollisionWorld::from_bsp(testsupport::arena().build());
    // Walking into a step at knee height, from x = 64 towards +x: the box's front face is at
    // x = 79 and meets the step at x = 128.
    const auto walk = [&](glm::vec3 from) {
        return world.trace_box(from, from + glm::vec3(100, 0, 0), kPlayerMins, kPlayerMaxs, kMaskPlayerSolid);
    };
    // An origin at z = 24 + n puts the bottom of the box at height n: at 8 it runs into the
    // 16-unit step, at 17 it passes over.
    const TraceResult step16 = walk({64, 0, 24 + 8});
    EXPECT_FLOAT_EQ(step16.fraction, (49.0f - 0.125f) / 100.0f);
    EXPECT_EQ(step16.plane_normal, glm::vec3(-1, 0, 0));
    EXPECT_EQ(walk({64, 0, 24 + 17}).fraction, 1.0f);    // lifted over the 16-unit step
    EXPECT_LT(walk({64, 192, 24 + 17}).fraction, 1.0f);  // not over the 24-unit one
    EXPECT_EQ(walk({64, 192, 24 + 25}).fraction, 1.0f);

    // Down onto the ramp at x = 320, where its top is at z = 64.
    const TraceResult ramp =
        world.trace_box({320, -192, 200}, {320, -192, 0}, kPlayerMins, kPlayerMaxs, kMaskPlayerSolid);
    EXPECT_LT(ramp.fraction, 1.0f);
    // A ramp that rises 1 unit in 2 has a normal in the ratio 1 to 2, so the z part of the unit
    // normal is 2 / sqrt(5), about 0.894.
    EXPECT_NEAR(ramp.plane_normal.z, 2.0f / std::sqrt(5.0f), 1e-6f);
    EXPECT_EQ(ramp.brush, std::optional<std::uint32_t>(10));

    // Water does not stop movement but is found by point contents.
    EXPECT_EQ(world.trace_ray({-256, -256, 100}, {-256, -256, 1}, kMaskPlayerSolid).fraction, 1.0f);
    EXPECT_EQ(world.point_contents({-256, -256, 32}), kContentsWater);
    EXPECT_EQ(world.point_contents({-256, -256, -8}), kContentsSolid);
    EXPECT_EQ(world.point_contents({0, 0, 64}), 0u);

    // The bump patch peaks at z = 16; a ray stops on the facet slab just above that.
    const TraceResult bump = world.trace_ray({320, 192, 100}, {320, 192, 0}, kMaskShot);
    // 16 for the peak, 1 for the slab and 0.125 for the stopping distance.
    EXPECT_NEAR(bump.end.z, 17.125f, 0.05f);
    EXPECT_EQ(bump.brush, std::nullopt);
}

// The boxes overlap where x and y are in 0..64 and z is in -32..0; the result there is 0x1 | 0x20
// = 0x21. Faces count as inside, so (64, 64, 0) belongs to both. A point with a NaN or infinite
// coordinate is in neither.
TEST(PointContents, OverlapsZeroSideBrushesAndBadSides) {
    BrushWorld w;
    w.box({-64, -64, -64}, {64, 64, 0});
    w.box({0, 0, -32}, {64, 64, 32}, testsupport::kFixtureWater);
    bsp::Bsp map = w.build();
    const auto world = CollisionWorld::from_bsp(map);
    struct Case {
        glm::vec3 point;
        std::uint32_t want;
    };
    const Case cases[] = {
        {{32, 32, -16}, 0x21}, {{32, 32, 16}, 0x20}, {{-32, -32, -16}, 0x1},
        {{-32, -32, 16}, 0},   {{64, 64, 0}, 0x21},  // on both brushes' faces
        {{kNaN, 0, 0}, 0},     {{0, 0, kInf}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(world.point_contents(c.point), c.want) << c.point.x << " " << c.point.z;

    bsp::Bsp zero_sides = map;
    // With no side to exclude it, (-32, -32, 16) counts as inside although it is outside the water
    // box. The tree was built before this edit, so the leaf still lists the brush.
    zero_sides.brushes[1].num_sides = 0;  // contains every point of its leaves
    EXPECT_EQ(CollisionWorld::from_bsp(zero_sides).point_contents({-32, -32, 16}), 0x20u);

    bsp::Bsp bad_plane = map;
    // One side without a plane takes the whole brush out of the point test, which leaves the 0x1
    // of the other brush.
    bad_plane.brush_sides[bad_plane.brushes[1].first_side + 5].plane = 1 << 30;
    EXPECT_EQ(CollisionWorld::from_bsp(bad_plane).point_contents({32, 32, -16}), 0x1u);

    bsp::Bsp past_end = map;
    // Brush 1 is the last one, so a seventh side lies past the end of the side list. The point
    // test then refuses the brush as a whole and does not fall back on its six real sides.
    past_end.brushes[1].num_sides = 7;
    EXPECT_EQ(CollisionWorld::from_bsp(past_end).point_contents({32, 32, -16}), 0x1u);
}

TEST(Trace, BadLeafRangesAreIgnored) {
    struct Case {
        std::int32_t first, count;
    };
    // `leaf_brushes` has one entry. The range {0, 2} starts on it and runs one past it, and is
    // dropped whole, not cut down to the valid entry. For the last pair, first + count does not
    // fit in 32 bits signed.
    const Case cases[] = {{-1, 1}, {0, 2}, {1, 0}, {0, -1}, {std::numeric_limits<std::int32_t>::max(), 1}};
    for (const Case& c : cases) {
        bsp::Bsp map = floor_tree();
        map.leafs[1].first_leaf_brush = c.first;
        map.leafs[1].num_leaf_brushes = c.count;
        const auto world = CollisionWorld::from_bsp(map);
        EXPECT_EQ(world.trace_ray({0, 0, 100}, {0, 0, -100}, kMaskShot).fraction, 1.0f) << c.first;
        EXPECT_EQ(world.point_contents({0, 0, -8}), 0u) << c.first;
    }
    bsp::Bsp bad_brush = floor_tree();
    // The range is valid here, but its entry names brush -1, which is skipped.
    bad_brush.leaf_brushes = {-1};
    EXPECT_EQ(CollisionWorld::from_bsp(bad_brush).trace_ray({0, 0, 100}, {0, 0, -100}, kMaskShot).fraction,
              1.0f);
}

TEST(Trace, BrushClaimingBillionsOfSidesTestsOnlyTheOnesThere) {
    bsp::Bsp map = floor_tree();
    map.brushes[0].num_sides = std::numeric_limits<std::int32_t>::max();
    const auto world = CollisionWorld::from_bsp(map);
    const TraceResult tr = world.trace_ray({0, 0, 100}, {0, 0, -100}, kMaskShot);
    EXPECT_EQ(tr.fraction, 0.499375f);
    EXPECT_EQ(tr.brush, std::optional<std::uint32_t>(0));
    // The side list ends at the six sides the brush really has; the point test refuses the
    // range instead.
    EXPECT_EQ(world.point_contents({0, 0, -8}), 0u);
}

TEST(Trace, BrushWithNoUsableSideIsAllSolid) {
    bsp::Bsp map = floor_tree();
    // No side can put the start or the end outside, so the brush holds the whole trace: the
    // fraction is 0 and the end is the start. Its bounds are infinite, so the bounds check does
    // not reject it beforehand.
    map.brushes[0].first_side = -1;
    const auto world = CollisionWorld::from_bsp(map);
    const TraceResult tr = world.trace_ray({0, 0, 100}, {0, 0, -100}, kMaskShot);
    EXPECT_TRUE(tr.start_solid);
    EXPECT_TRUE(tr.all_solid);
    EXPECT_EQ(tr.fraction, 0.0f);
    EXPECT_EQ(tr.end, glm::vec3(0, 0, 100));
}

// A chain of `length` nodes on the planes z = 0, 1, 2, ...: each sends its front to the next
// node and its back to leaf 1, which holds the floor brush. A ray from high above splits at
// every node, so the walk goes `length` calls deep.
bsp::Bsp node_chain(int length) {
    bsp::Bsp map = floor_tree();
    map.nodes.clear();
    for (int i = 0; i < length; ++i) {
        // The planes of `floor_tree` come first, so the chain's own planes begin at index 7.
        const auto plane = static_cast<std::int32_t>(map.planes.size());
        map.planes.push_back({{0, 0, 1}, static_cast<float>(i)});
        // The last node has no successor and sends both sides to leaf 1, so a walk down the chain
        // ends at the floor's leaf.
        map.nodes.push_back({plane, {i + 1 < length ? i + 1 : -2, -2}, {}, {}});
    }
    return map;
}

TEST(Trace, NodeGraphsThatAreNotTreesAreRefused) {
    struct Case {
        const char* what;
        bsp::Bsp map;
        bool valid;
    };
    Case cases[] = {
        {"a plain tree", floor_tree(), true},
        {"a child pointing back to the root", floor_tree(), false},
        {"a shared child", node_chain(3), false},
        {"a chain at the depth limit", node_chain(kMaxNodeDepth), true},
        {"a chain past the depth limit", node_chain(kMaxNodeDepth + 1), false},
        {"an out-of-range child", floor_tree(), true},
    };
    // Node 0 becomes its own front child, a cycle on which a walk would never end.
    cases[1].map.nodes[0].children[0] = 0;
    cases[2].map.nodes[0].children = {1, 2};
    // Nodes 0 and 1 now both lead to node 2. There is no cycle, but a node reached twice is
    // refused as well.
    cases[2].map.nodes[1].children = {2, -2};
    // The map has one node, so child 5 names nothing. The tree is still accepted: the ray finds
    // nothing in front and goes on into the floor's leaf behind.
    cases[5].map.nodes[0].children[0] = 5;
    for (const Case& c : cases) {
        testsupport::LogCapture log(common::LogLevel::Warn);
        const auto world = CollisionWorld::from_bsp(c.map);
        EXPECT_EQ(world.has_nodes, c.valid) << c.what;
        // The start is above the highest chain plane (z = 1024 in the longest chain), so the ray
        // crosses the plane of each node in it.
        const TraceResult tr = world.trace_ray({0, 0, 2000}, {0, 0, -100}, kMaskShot);
        const std::uint32_t below = world.point_contents({0, 0, -8});
        if (c.valid) {
            EXPECT_TRUE(log.lines().empty()) << c.what;
            EXPECT_FLOAT_EQ(tr.end.z, 0.125f) << c.what;
            EXPECT_EQ(below, kContentsSolid) << c.what;
        } else {
            ASSERT_EQ(log.lines().size(), 1u) << c.what;
            EXPECT_EQ(log.lines()[0].target, "kr_collision");
            // `rfind` with position 0 can match only at the start of the text, so this is a prefix
            // test.
            EXPECT_EQ(log.lines()[0].text.rfind("collision: arbre de nœuds invalide (", 0), 0u) << c.what;
            EXPECT_EQ(tr.fraction, 1.0f) << c.what;
            EXPECT_EQ(below, 0u) << c.what;
        }
    }
}

TEST(Trace, WalksStartOnlyInTheCheckedTree) {
    bsp::Bsp map = floor_tree();
    map.nodes.push_back({6, {1, 1}, {}, {}});  // not reachable from the root, and its own child
    const auto world = CollisionWorld::from_bsp(map);
    ASSERT_TRUE(world.has_nodes);
    TraceWork work;
    work.start = {0, 0, 100};
    work.end = {0, 0, -100};
    work.mask = kMaskShot;
    // Node 1 is not marked in `in_tree`, so the walk does nothing and `work` keeps its fraction of
    // 1. If it were followed, it would call itself without end.
    world.trace_node(1, 0.0f, 1.0f, work.start, work.end, work);
    EXPECT_EQ(work.result.fraction, 1.0f);
    // The same `work` serves again because the first walk left it untouched. A leaf number needs
    // no node, and the leaf tests its brush against the whole trace.
    world.trace_node(-2, 0.0f, 1.0f, work.start, work.end, work);  // leaf 1, the floor's
    EXPECT_EQ(work.result.fraction, 0.499375f);
}

TEST(Trace, NonFinitePositionsEndTheTrace) {
    const auto world = CollisionWorld::from_bsp(testsupport::arena().build());
    const glm::vec3 nan3(kNaN);
    const TraceResult all_nan = world.trace_box(nan3, nan3, kPlayerMins, kPlayerMaxs, kMaskPlayerSolid);
    // A move made of NaN counts as clear, and `end` is the requested one, NaN included.
    EXPECT_EQ(all_nan.fraction, 1.0f);
    EXPECT_TRUE(std::isnan(all_nan.end.x));
    EXPECT_FALSE(all_nan.brush);

    // Each point serves as start and as end, 25 pairs in all. One is an ordinary position, and
    // 1e30 is finite although its square overflows a float.
    const glm::vec3 odd[] = {
        {kNaN, 0, 0}, {0, 0, kInf}, {-kInf, kInf, 0}, {1e30f, -1e30f, 1e30f}, {0, 0, 24}};
    for (const glm::vec3& a : odd) {
        for (const glm::vec3& b : odd) {
            const TraceResult tr = world.trace_box(a, b, kPlayerMins, kPlayerMaxs, kMaskPlayerSolid);
            EXPECT_FALSE(tr.fraction < 0.0f || tr.fraction > 1.0f);
            // The results are dropped: these two calls only have to return.
            world.trace_ray(a, b, kMaskShot);
            world.point_contents(a);
        }
    }
}

// Small deterministic source of trace end points.
struct Lcg {
    std::uint32_t state = 12345;
    float next(float lo, float hi) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so a given state leads to the same
        // sequence in each run.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly, and scaling by 2^-24 gives a factor of at least 0
        // and below 1. From state 12345 the first draw is 342300 / 16777216, about 0.0204, so
        // next(0, 100) returns about 2.04.
        return lo + (hi - lo) * static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
    }
    glm::vec3 point(glm::vec3 lo, glm::vec3 hi) {
        // A braced list is evaluated from left to right, so x, y and z draw in that order. With
        // parentheses the compiler could choose the order, and the points would differ between
        // builds.
        return {next(lo.x, hi.x), next(lo.y, hi.y), next(lo.z, hi.z)};
    }
};

// A low ceiling over half of a floor, split from it by an upward-facing node plane 4 units
// below the ceiling: node 0 on z = 60 sends the ceiling (z 64..80, x 0..256) to its front leaf
// and the floor (top at z = 0) to its back leaf. A standing player box at z 32..36 has its
// origin more than 24 units below that plane, yet its top reaches into the ceiling.
bsp::Bsp low_ceiling_tree() {
    bsp::Bsp map;
    map.shaders.push_back({bsp_name("textures/base/wall"), 0, 1});
    add_box_brush(map, {0, -256, 64}, {256, 256, 80}, 0);
    add_box_brush(map, {-256, -256, -16}, {256, 256, 0}, 0);
    const auto plane = static_cast<std::int32_t>(map.planes.size());
    map.planes.push_back({{0, 0, 1}, 60.0f});
    map.nodes.push_back({plane, {-1, -2}, {-256, -256, -16}, {256, 256, 80}});
    map.leafs.push_back({0, 0, {-256, -256, 60}, {256, 256, 80}, 0, 0, 0, 1});
    map.leafs.push_back({0, 0, {-256, -256, -16}, {256, 256, 60}, 0, 0, 1, 1});
    // Leaf 0 takes entry 0, the ceiling, and leaf 1 takes entry 1, the floor.
    map.leaf_brushes = {0, 1};
    return map;
}

// With the origin at z = 34, the 24 units below it would reach only 58 when added upwards, short
// of the node plane at 60, while the real top is at 66. A walk that used the lower reach for both
// sides of a plane would skip the front leaf and miss the ceiling. Walking in, the front face goes
// from x = -85 to 0, hence 84.875 / 200. Crouched, the top is at 50; the ray at 62 is in the
// ceiling's leaf but under its lower face at 64.
TEST(Trace, PlayerBoxTopMeetsWhatIsAboveAnUpwardNodePlane) {
    const auto world = CollisionWorld::from_bsp(low_ceiling_tree());
    const TraceCase cases[] = {
        // Top at z = 66: the ceiling's side at x = 0 stops the box.
        {"walking in under the ceiling",
         {-100, 0, 34},
         {100, 0, 34},
         kPlayerMins,
         kPlayerMaxs,
         kMaskPlayerSolid,
         (85.0f - 0.125f) / 200.0f,
         false,
         false,
         0u},
        {"standing with the head in the ceiling",
         {100, 0, 34},
         {100, 0, 34},
         kPlayerMins,
         kPlayerMaxs,
         kMaskPlayerSolid,
         0,
         true,
         true,
         std::nullopt},
        {"crouched under it",
         {100, 0, 34},
         {100, 0, 34},
         kPlayerMins,
         {15, 15, 16},
         kMaskPlayerSolid,
         1,
         false,
         false,
         std::nullopt},
        {"a ray at that height passes",
         {-100, 0, 62},
         {100, 0, 62},
         {},
         {},
         kMaskShot,
         1,
         false,
         false,
         std::nullopt},
    };
    for (const TraceCase& c : cases) expect_trace(world, c);
}

// Every brush and every patch of the world tested against the whole trace, without the tree.
TraceResult trace_every_solid(const CollisionWorld& world, glm::vec3 start, glm::vec3 end, glm::vec3 mins,
                              glm::vec3 maxs, std::uint32_t mask) {
    TraceWork work;
    work.start = start;
    work.end = end;
    work.mins = mins;
    work.maxs = maxs;
    work.mask = mask;
    // trace_brush checks the bounds too; checking them here first only saves time.
    const glm::vec3 lo = glm::min(start, end) + mins, hi = glm::max(start, end) + maxs;
    // Bounds that merely touch still count as overlapping, and the infinite bounds of a brush
    // without a known box let it through to `trace_brush`.
    for (std::size_t b = 0; b < world.bsp.brushes.size(); ++b) {
        const Bounds& bounds = world.brush_bounds[b];
        if (lo.x <= bounds.maxs.x && lo.y <= bounds.maxs.y && lo.z <= bounds.maxs.z &&
            hi.x >= bounds.mins.x && hi.y >= bounds.mins.y && hi.z >= bounds.mins.z)
            world.trace_brush(static_cast<std::int64_t>(b), work);
    }
    // Both loops work on the same `work`, so the nearest stop and the solid flags carry over from
    // one solid to the next.
    for (std::size_t p = 0; p < world.patches.size(); ++p) world.trace_patch(p, work);
    return work.result;
}

TEST(Trace, TreeAgreesWithTestingEverySolid) {
    BrushWorld one_floor;
    one_floor.box({-256, -256, -16}, {256, 256, 0});
    BrushWorld floor_and_ceiling = one_floor;
    floor_and_ceiling.box({-256, -256, 100}, {256, 256, 116});
    BrushWorld bump;
    bump.bump_patch(-64, -64, 64, 64, 0, 0, 0x2000001);
    bump.bump_patch(-64, 64, 64, 192, 0, 48);
    struct Case {
        const char* what;
        bsp::Bsp map;
        glm::vec3 lo, hi;  // where the traces are drawn
    };
    const Case cases[] = {
        {"one node", floor_tree(), {-100, -100, -40}, {100, 100, 100}},
        {"low ceiling", low_ceiling_tree(), {-100, -100, 0}, {300, 100, 100}},
        {"floor", one_floor.build(), {-300, -300, -40}, {300, 300, 100}},
        {"floor and ceiling", floor_and_ceiling.build(), {-300, -300, -40}, {300, 300, 140}},
        {"patches", bump.build(), {-100, -100, -40}, {100, 220, 100}},
        {"arena", testsupport::arena().build(), {-600, -600, -40}, {600, 600, 560}},
        {"pillars", testsupport::pillar_field(12, 10, 0).build(), {-20, -20, -20}, {788, 660, 200}},
        {"pillars and patches",
         testsupport::pillar_field(12, 10, 5).build(),
         {-20, -20, -20},
         {788, 660, 200}},
        {"benchmark field", testsupport::pillar_field(72, 72, 13).build(), {0, 0, 0}, {4608, 4608, 200}},
    };
    struct Shape {
        const char* what;
        glm::vec3 mins, maxs;
        std::uint32_t mask;
    };
    const Shape shapes[] = {
        {"player box", kPlayerMins, kPlayerMaxs, kMaskPlayerSolid},
        {"symmetric box", glm::vec3(-16), glm::vec3(16), kMaskPlayerSolid},
        {"ray", glm::vec3(0), glm::vec3(0), kMaskShot},
    };
    for (const Case& c : cases) {
        const auto world = CollisionWorld::from_bsp(c.map);
        for (const Shape& shape : shapes) {
            // Restarted for each shape, so the three shapes run over the same start and end
            // points.
            Lcg rng;
            int hits = 0, solid = 0;
            for (int i = 0; i < 3000; ++i) {
                // Half of them long (shots, sight lines), half short steps near what they start by.
                const glm::vec3 start = rng.point(c.lo, c.hi);
                const glm::vec3 end =
                    i % 2 ? rng.point(c.lo, c.hi) : start + rng.point(glm::vec3(-32), glm::vec3(32));
                const TraceResult tree = world.trace_box(start, end, shape.mins, shape.maxs, shape.mask);
                const TraceResult all =
                    trace_every_solid(world, start, end, shape.mins, shape.maxs, shape.mask);
                // gtest evaluates the streamed part only when an assertion fails, so the message
                // costs nothing for the traces that agree.
                const auto where = [&] {
                    return ::testing::Message() << c.what << ", " << shape.what << ", trace " << i
                                                << " from (" << start.x << ", " << start.y << ", " << start.z
                                                << ") to (" << end.x << ", " << end.y << ", " << end.z << ")";
                };
                // The tolerance is on the fraction, not on a distance: over the longest possible
                // move in the benchmark field, about 6500 units, 1e-5 is some 0.065 units.
                ASSERT_NEAR(tree.fraction, all.fraction, 1e-5f) << where();
                ASSERT_EQ(tree.start_solid, all.start_solid) << where();
                ASSERT_EQ(tree.all_solid, all.all_solid) << where();
                // Solid starts are counted apart, since a stuck trace has fraction 0 without
                // having met anything on its way.
                hits += tree.fraction < 1.0f && !tree.start_solid;
                solid += tree.start_solid;
            }
            // The comparison is not only over clear traces.
            EXPECT_GT(hits, 100) << c.what << ", " << shape.what;
            EXPECT_GT(solid, 20) << c.what << ", " << shape.what;
        }
    }
}

// One world comes from bytes that went through the parser, the other straight from the builder.
// The results are compared exactly, because the same code runs on what must be the same numbers.
TEST(Trace, SameResultFromTheFileBytes) {
    const auto w = testsupport::arena();
    auto parsed = bsp::parse_bsp(w.bytes());
    ASSERT_TRUE(parsed.has_value());
    const auto from_file = CollisionWorld::from_bsp(std::move(parsed).value());
    const auto in_memory = CollisionWorld::from_bsp(w.build());
    Lcg rng;
    for (int i = 0; i < 200; ++i) {
        const glm::vec3 a = rng.point(glm::vec3(-600), glm::vec3(600)),
                        b = rng.point(glm::vec3(-600), glm::vec3(600));
        const TraceResult x = from_file.trace_box(a, b, kPlayerMins, kPlayerMaxs, kMaskShot);
        const TraceResult y = in_memory.trace_box(a, b, kPlayerMins, kPlayerMaxs, kMaskShot);
        EXPECT_EQ(x.fraction, y.fraction);
        EXPECT_EQ(x.brush, y.brush);
        EXPECT_EQ(from_file.point_contents(a), in_memory.point_contents(a));
    }
}

}  // namespace
}  // namespace kr::collision
