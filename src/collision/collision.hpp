#pragma once
// The collision form of an arena map: the parsed map's planes, nodes, leafs and brushes as
// stored, plus what is derived once at load (each brush's contents and axial bounds, and thin
// five-plane facets for every solid curved patch). It answers swept-box traces, ray traces and
// point contents for movement, shots, projectiles, bot sight, marks and editor picking.
// Immutable after `from_bsp`; a query allocates nothing and touches only its own TraceWork.
//
//   auto world = kr::collision::CollisionWorld::from_bsp(std::move(map));
//   auto tr = world.trace_box(from, to, {-15, -15, -24}, {15, 15, 32}, kMaskPlayerSolid);
//   if (tr.fraction < 1.0f) land_on(tr.end, tr.plane_normal);
//   bool under_water = world.point_contents(eye) & kContentsWater;
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/vec3.hpp>

#include "bsp/bsp.hpp"

namespace kr::collision {

// Content bits the game looks at.
inline constexpr std::uint32_t kContentsSolid = 0x1;
inline constexpr std::uint32_t kContentsWater = 0x20;

// Content masks of the callers: shots, sight lines, projectiles, ground marks, shadows, bot sight
// and editor picking use the first; player movement (solo and server) the second.
inline constexpr std::uint32_t kMaskShot = 0x6000001;
inline constexpr std::uint32_t kMaskPlayerSolid = 0x2010001;

// Deepest node chain accepted; deeper trees are refused so that walks stay on the stack.
inline constexpr int kMaxNodeDepth = 1024;

struct Bounds {
    glm::vec3 mins;
    glm::vec3 maxs;

    bool operator==(const Bounds&) const = default;
};

// Axial bounds of one brush of the raw map: only when every claimed side and its plane exist
// and all six axial sides (a normal within 1e-4 of an axis) are found; none otherwise.
std::optional<Bounds> brush_bounds(const bsp::Bsp& map, std::int64_t brush);

// One triangle of a patch turned into a thin convex solid: the triangle's plane moved 1 unit
// forward, the reversed plane moved 1 unit back, then the edge planes of (P0, P1), (P1, P2),
// (P2, P0). Bounds are the corners' box padded by 2.
struct Facet {
    std::array<bsp::BspPlane, 5> planes;
    glm::vec3 mins;
    glm::vec3 maxs;
};

struct PatchCollide {
    std::vector<Facet> facets;  // never empty
    glm::vec3 mins;             // union of the facet bounds
    glm::vec3 maxs;
    std::uint32_t contents;
};

// For each surface of the map: present = 1 and the index into `patches` when it has a
// collision form, else 0 and 0.
struct SurfacePatch {
    std::uint32_t present = 0;
    std::uint32_t index = 0;
};

struct TraceResult {
    std::optional<std::uint32_t> brush;  // none when nothing was hit or a patch facet was
    float fraction = 1.0f;               // part of the move done; 1 when clear
    glm::vec3 end{0.0f};                 // start + fraction * (end - start)
    glm::vec3 plane_normal{0.0f};        // the hit plane as stored; zero when nothing was hit
    float plane_dist = 0.0f;
    std::uint32_t contents = 0;  // of what was hit or what the trace is stuck in
    bool start_solid = false;    // the box starts inside a matching brush or facet
    bool all_solid = false;      // ... and never leaves it; fraction is then 0
};

// Optional tallies of the work a trace did (benchmarks, tests).
struct TraceCounts {
    std::uint64_t nodes = 0;    // node visits
    std::uint64_t brushes = 0;  // brush side tests run
    std::uint64_t facets = 0;   // facet plane tests run
};

// A trace request and its running result, for callers that walk from the root themselves.
struct TraceWork {
    TraceResult result;
    glm::vec3 start{0.0f};
    glm::vec3 end{0.0f};
    glm::vec3 mins{0.0f};  // the box, relative to the moving point
    glm::vec3 maxs{0.0f};
    std::uint32_t mask = 0;
    TraceCounts* counts = nullptr;
};

struct CollisionWorld {
    bsp::Bsp bsp;
    std::vector<std::uint32_t> brush_contents;  // one per brush
    std::vector<Bounds> brush_bounds;           // one per brush; infinite when not found
    std::vector<PatchCollide> patches;
    std::vector<SurfacePatch> surface_patch;  // one per surface
    // False when the map has no nodes or its node children do not form a tree (a cycle, a
    // node reached twice, a chain deeper than kMaxNodeDepth): the world then has no nodes.
    bool has_nodes = false;
    // One per node when has_nodes: 1 for the nodes of that tree, which walks may start from.
    std::vector<std::uint8_t> in_tree;

    // Never fails: bad indices in the map degrade to no contents, infinite bounds, solid
    // patches or no patch form; a node graph that is not a tree is logged and ignored.
    static CollisionWorld from_bsp(bsp::Bsp map);

    // Sweeps the box (mins, maxs) from start to end, stopping at the first brush or facet
    // whose contents share a bit with mask.
    TraceResult trace_box(glm::vec3 start, glm::vec3 end, glm::vec3 mins, glm::vec3 maxs,
                          std::uint32_t mask) const;
    TraceResult trace_ray(glm::vec3 start, glm::vec3 end, std::uint32_t mask) const;
    // Walks the segment [p1, p2] (fractions f1..f2 of the whole move) from `node`; negative
    // numbers name leaves. Does nothing when the world has no nodes.
    void trace_node(std::int32_t node, float f1, float f2, glm::vec3 p1, glm::vec3 p2, TraceWork& work) const;
    // Tests one brush against the whole trace, as a leaf does (mask, bounds, sides). Lets a
    // caller check every brush without the tree.
    void trace_brush(std::int64_t brush, TraceWork& work) const;
    // The same for one patch collision form (an index into `patches`).
    void trace_patch(std::size_t patch, TraceWork& work) const;
    // OR of the contents of every brush of the point's leaf that holds the point; no mask,
    // no patches.
    std::uint32_t point_contents(glm::vec3 point) const;
};

}  // namespace kr::collision
