#include "collision/collision.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include <glm/geometric.hpp>

#include "bsp/patch.hpp"
#include "common/log.hpp"

namespace kr::collision {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// A trace stops this far in front of what it hits.
constexpr float kClipEpsilon = 0.125f;
// Content bits that play no part in collision.
constexpr std::uint32_t kIgnoredContents = 0x7C06;
// A patch collides with its shader's own contents when they have one of these bits...
constexpr std::uint32_t kPatchSolidBits = 0x2030001;
// ... and not at all when the shader only says this.
constexpr std::uint32_t kPatchNoCollide = 0x20000000;
constexpr std::uint32_t kPatchTessellation = 4;

float dot3(glm::vec3 a, glm::vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Smallest value of dot(normal, c) over the corners c of the box.
float box_offset(glm::vec3 normal, glm::vec3 mins, glm::vec3 maxs) {
    float o = 0.0f;
    for (int i = 0; i < 3; ++i) o += normal[i] * (normal[i] < 0.0f ? maxs[i] : mins[i]);
    return o;
}

template <class T>
bool index_ok(std::int64_t index, const std::vector<T>& list) {
    return index >= 0 && index < static_cast<std::int64_t>(list.size());
}

// Half-open index range [begin, end) into a list.
struct Range {
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

// A leaf's brush or surface range: used only when it is not empty and lies wholly in the list.
std::optional<Range> leaf_range(std::int32_t first, std::int32_t count, std::size_t list_size) {
    const std::int64_t begin = first, n = count;
    if (begin < 0 || n <= 0 || begin + n > static_cast<std::int64_t>(list_size)) return std::nullopt;
    return Range{begin, begin + n};
}

// The sides of a brush that exist: the claimed range cut at the end of the side list, so that
// a brush claiming billions of sides costs only the ones there are.
Range existing_sides(const bsp::BspBrush& brush, std::size_t side_count) {
    const std::int64_t first = brush.first_side;
    if (first < 0 || brush.num_sides <= 0) return {};
    return {first, std::min<std::int64_t>(first + brush.num_sides, static_cast<std::int64_t>(side_count))};
}

// Collects the axial bounds that sides give: a normal within 1e-4 of +axis gives that axis's
// maximum, of -axis its minimum; a later side overwrites an earlier one.
struct AxialSides {
    glm::vec3 mins{0.0f};
    glm::vec3 maxs{0.0f};
    bool has_min[3] = {false, false, false};
    bool has_max[3] = {false, false, false};

    void add(const bsp::BspPlane& plane) {
        for (int i = 0; i < 3; ++i) {
            if (std::fabs(plane.normal[i] - 1.0f) <= 1e-4f) {
                maxs[i] = plane.dist;
                has_max[i] = true;
            } else if (std::fabs(plane.normal[i] + 1.0f) <= 1e-4f) {
                mins[i] = -plane.dist;
                has_min[i] = true;
            }
        }
    }
    std::optional<Bounds> bounds() const {
        for (int i = 0; i < 3; ++i)
            if (!has_min[i] || !has_max[i]) return std::nullopt;
        return Bounds{mins, maxs};
    }
};

std::uint32_t bits(std::int32_t flags) { return static_cast<std::uint32_t>(flags); }

bsp::BspPlane edge_plane(glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 n) {
    glm::vec3 e = glm::cross(b - a, n);
    if (dot3(e, c - a) > 0.0f) e = -e;
    const float length = glm::length(e);
    e = length > 1e-6f ? e / length : glm::vec3(0.0f, 0.0f, 1.0f);
    return {e, dot3(e, a)};
}

// The collision form of one patch; none when the grid is refused or no triangle is usable.
std::optional<PatchCollide> patch_collide(std::span<const bsp::DrawVert> control, std::int32_t width,
                                          std::int32_t height, std::uint32_t contents) {
    const auto mesh = bsp::tessellate_patch(control, width, height, kPatchTessellation);
    if (!mesh) return std::nullopt;
    PatchCollide patch{{}, glm::vec3(kInfinity), glm::vec3(-kInfinity), contents};
    const std::size_t vertex_count = mesh->vertices.size();
    for (std::size_t t = 0; t + 3 <= mesh->indices.size(); t += 3) {
        const std::uint32_t i0 = mesh->indices[t], i1 = mesh->indices[t + 1], i2 = mesh->indices[t + 2];
        if (i0 >= vertex_count || i1 >= vertex_count || i2 >= vertex_count) continue;
        const glm::vec3 p0 = mesh->vertices[i0].position;
        const glm::vec3 p1 = mesh->vertices[i1].position;
        const glm::vec3 p2 = mesh->vertices[i2].position;
        const glm::vec3 c = glm::cross(p1 - p0, p2 - p0);
        const float length = glm::length(c);
        if (length < 1e-5f) continue;
        const glm::vec3 n = c / length;
        const float d = dot3(n, p0);
        Facet facet;
        facet.planes = {bsp::BspPlane{n, d + 1.0f}, bsp::BspPlane{-n, -(d - 1.0f)}, edge_plane(p0, p1, p2, n),
                        edge_plane(p1, p2, p0, n), edge_plane(p2, p0, p1, n)};
        facet.mins = glm::min(glm::min(p0, p1), p2) - 2.0f;
        facet.maxs = glm::max(glm::max(p0, p1), p2) + 2.0f;
        patch.mins = glm::min(patch.mins, facet.mins);
        patch.maxs = glm::max(patch.maxs, facet.maxs);
        patch.facets.push_back(facet);
    }
    if (patch.facets.empty()) return std::nullopt;
    return patch;
}

// Checks that the nodes reachable from node 0 form a tree of bounded depth, walking the same
// branches the traces would (a node with a bad plane ends its walk). Marks the nodes reached.
// Returns the reason when it is not a tree.
std::optional<std::string> check_node_tree(const bsp::Bsp& map, std::vector<std::uint8_t>& in_tree) {
    in_tree.assign(map.nodes.size(), 0);
    struct Visit {
        std::int32_t node;
        int depth;
    };
    std::vector<Visit> stack = {{0, 1}};
    in_tree[0] = 1;
    while (!stack.empty()) {
        const Visit visit = stack.back();
        stack.pop_back();
        const bsp::BspNode& node = map.nodes[static_cast<std::size_t>(visit.node)];
        if (!index_ok(node.plane, map.planes)) continue;
        for (const std::int32_t child : node.children) {
            if (!index_ok(child, map.nodes)) continue;  // a leaf, or a branch the walks give up on
            auto& seen = in_tree[static_cast<std::size_t>(child)];
            if (seen) return fmt::format("nœud {} atteint deux fois", child);
            if (visit.depth >= kMaxNodeDepth) return fmt::format("profondeur au-delà de {}", kMaxNodeDepth);
            seen = 1;
            stack.push_back({child, visit.depth + 1});
        }
    }
    return std::nullopt;
}

// One trace through the world: the request and result in `work`, plus the box swept over the
// whole move, which every brush and facet is first checked against.
class Tracer {
public:
    Tracer(const CollisionWorld& world, TraceWork& work)
        : world_(world),
          w_(work),
          lo_(glm::min(work.start, work.end) + work.mins),
          hi_(glm::max(work.start, work.end) + work.maxs),
          centre_((work.mins + work.maxs) * 0.5f),
          half_((work.maxs - work.mins) * 0.5f) {}

    // The walk runs on the box's centre with its half-extents, so that a box that is not
    // symmetric about its origin is classified by the corners it really has. p1 and p2 are
    // centre points (see centre()); the brush tests still use the true box.
    void node(std::int32_t n, float f1, float f2, glm::vec3 p1, glm::vec3 p2) {
        // A segment that begins where the trace already stops cannot shorten it. One that
        // begins at the start still can find the box stuck in a solid, when a hit right at the
        // start (a box resting on a floor) has already brought the fraction to 0.
        if (f1 >= w_.result.fraction && (f1 > 0.0f || w_.result.all_solid)) return;
        const auto& nodes = world_.bsp.nodes;
        const auto& planes = world_.bsp.planes;
        while (n >= 0) {
            if (w_.counts) ++w_.counts->nodes;
            if (!index_ok(n, nodes)) return;
            const bsp::BspNode& nd = nodes[static_cast<std::size_t>(n)];
            if (!index_ok(nd.plane, planes)) return;
            const bsp::BspPlane& plane = planes[static_cast<std::size_t>(nd.plane)];
            const float t1 = dot3(plane.normal, p1) - plane.dist;
            const float t2 = dot3(plane.normal, p2) - plane.dist;
            // How far the box reaches from its centre towards either side of the plane.
            const float r = std::fabs(plane.normal.x) * half_.x + std::fabs(plane.normal.y) * half_.y +
                            std::fabs(plane.normal.z) * half_.z;
            if (t1 - r >= 0.0f && t2 - r >= 0.0f) {
                n = nd.children[0];
                continue;
            }
            if (t1 + r < 0.0f && t2 + r < 0.0f) {
                n = nd.children[1];
                continue;
            }
            // Each child's segment reaches the epsilon past where the box stops touching its
            // side, so that nothing near the split is left to neither.
            float q1 = 1.0f, q2 = 0.0f;
            int first = 0;
            if (t1 < t2) {
                q1 = (t1 - r - kClipEpsilon) / (t1 - t2);
                q2 = (t1 + r + kClipEpsilon) / (t1 - t2);
                first = 1;
            } else if (t1 > t2) {
                q1 = (t1 + r + kClipEpsilon) / (t1 - t2);
                q2 = (t1 - r - kClipEpsilon) / (t1 - t2);
            }
            q1 = std::clamp(q1, 0.0f, 1.0f);
            q2 = std::clamp(q2, 0.0f, 1.0f);
            node(nd.children[first], f1, f1 + q1 * (f2 - f1), p1, p1 + q1 * (p2 - p1));
            node(nd.children[1 - first], f1 + q2 * (f2 - f1), f2, p1 + q2 * (p2 - p1), p2);
            return;
        }
        if (n == std::numeric_limits<std::int32_t>::min()) return;
        leaf(-(n + 1));
    }

    // The point the walk follows for an origin point of the trace.
    glm::vec3 centre(glm::vec3 p) const { return p + centre_; }

    // Mask, then bounds, then sides.
    void brush(std::int64_t b) {
        const bsp::Bsp& map = world_.bsp;
        if (!index_ok(b, map.brushes) || !index_ok(b, world_.brush_contents) ||
            !index_ok(b, world_.brush_bounds))
            return;
        const auto index = static_cast<std::size_t>(b);
        const bsp::BspBrush& br = map.brushes[index];
        const std::uint32_t contents = world_.brush_contents[index];
        if (br.num_sides <= 0 || (contents & w_.mask) == 0) return;
        if (!touches(world_.brush_bounds[index].mins, world_.brush_bounds[index].maxs)) return;
        if (w_.counts) ++w_.counts->brushes;
        Clip clip;
        const Range sides = existing_sides(br, map.brush_sides.size());
        for (std::int64_t s = sides.begin; s < sides.end; ++s) {
            const std::int32_t plane = map.brush_sides[static_cast<std::size_t>(s)].plane;
            if (!index_ok(plane, map.planes)) continue;
            if (!clip.side(map.planes[static_cast<std::size_t>(plane)], w_)) return;
        }
        finish(clip, contents, static_cast<std::uint32_t>(index));
    }

    // Mask, then bounds, then each facet's bounds and planes.
    void patch(const PatchCollide& patch) {
        if ((patch.contents & w_.mask) == 0 || !touches(patch.mins, patch.maxs)) return;
        for (const Facet& facet : patch.facets) {
            if (!touches(facet.mins, facet.maxs)) continue;
            if (w_.counts) ++w_.counts->facets;
            Clip clip;
            const auto clips = [&](const auto& planes) {
                for (const bsp::BspPlane& plane : planes)
                    if (!clip.side(plane, w_)) return false;
                return true;
            };
            if (!clips(facet.planes) || !clip.changes(w_.result)) continue;
            // The five planes pushed out by a box reach well past a thin tilted triangle near its
            // edges, so a box could stop on nothing, far from the patch. The facet's padded
            // bounds, as six more sides, keep every hit within reach of the facet. More sides
            // only take hits away, so they are needed only where the five give one.
            const std::array<bsp::BspPlane, 6> bevels = {
                bsp::BspPlane{{1, 0, 0}, facet.maxs.x}, bsp::BspPlane{{-1, 0, 0}, -facet.mins.x},
                bsp::BspPlane{{0, 1, 0}, facet.maxs.y}, bsp::BspPlane{{0, -1, 0}, -facet.mins.y},
                bsp::BspPlane{{0, 0, 1}, facet.maxs.z}, bsp::BspPlane{{0, 0, -1}, -facet.mins.z},
            };
            if (clips(bevels)) finish(clip, patch.contents, std::nullopt);
        }
    }

private:
    // The running state of one brush or facet test.
    struct Clip {
        float enter = -1.0f;
        float leave = 1.0f;
        bool start_out = false;
        bool get_out = false;
        const bsp::BspPlane* plane = nullptr;

        // Whether finishing would change the result: stuck inside, or entering before it stops.
        bool changes(const TraceResult& r) const {
            return !start_out || (enter < leave && enter > -1.0f && enter < r.fraction);
        }

        // False when the trace misses the solid on this side.
        bool side(const bsp::BspPlane& p, const TraceWork& w) {
            const float dist = p.dist - box_offset(p.normal, w.mins, w.maxs);
            const float d1 = dot3(p.normal, w.start) - dist;
            const float d2 = dot3(p.normal, w.end) - dist;
            if (d1 > 0.0f) {
                start_out = true;
                if (d2 >= d1) return false;
            }
            if (d2 > 0.0f) get_out = true;
            if (d1 <= 0.0f && d2 <= 0.0f) return true;
            if (d1 > d2) {
                const float f = std::max((d1 - kClipEpsilon) / (d1 - d2), 0.0f);
                if (f > enter) {
                    enter = f;
                    plane = &p;
                }
            } else {
                const float f = std::min((d1 + kClipEpsilon) / (d1 - d2), 1.0f);
                if (f < leave) leave = f;
            }
            return true;
        }
    };

    bool touches(glm::vec3 mins, glm::vec3 maxs) const {
        for (int i = 0; i < 3; ++i)
            if (!(lo_[i] <= maxs[i] && hi_[i] >= mins[i])) return false;
        return true;
    }

    void finish(const Clip& clip, std::uint32_t contents, std::optional<std::uint32_t> brush) {
        TraceResult& r = w_.result;
        if (!clip.changes(r)) return;
        if (!clip.start_out) {
            r.start_solid = true;
            if (!clip.get_out) {
                r.all_solid = true;
                r.fraction = 0.0f;
                r.contents = contents;
            }
            return;
        }
        r.fraction = std::max(clip.enter, 0.0f);
        if (clip.plane) {
            r.plane_normal = clip.plane->normal;
            r.plane_dist = clip.plane->dist;
        }
        r.contents = contents;
        r.brush = brush;
    }

    void leaf(std::int64_t index) {
        const bsp::Bsp& map = world_.bsp;
        if (!index_ok(index, map.leafs)) return;
        const bsp::BspLeaf& lf = map.leafs[static_cast<std::size_t>(index)];
        if (const auto range =
                leaf_range(lf.first_leaf_brush, lf.num_leaf_brushes, map.leaf_brushes.size())) {
            for (std::int64_t i = range->begin; i < range->end; ++i)
                brush(map.leaf_brushes[static_cast<std::size_t>(i)]);
        }
        if (world_.patches.empty()) return;
        const auto range = leaf_range(lf.first_leaf_surface, lf.num_leaf_surfaces, map.leaf_surfaces.size());
        if (!range) return;
        for (std::int64_t i = range->begin; i < range->end; ++i) {
            const std::int32_t s = map.leaf_surfaces[static_cast<std::size_t>(i)];
            if (!index_ok(s, map.surfaces) || !index_ok(s, world_.surface_patch)) continue;
            const SurfacePatch& sp = world_.surface_patch[static_cast<std::size_t>(s)];
            if (sp.present != 1 || sp.index >= world_.patches.size()) continue;
            patch(world_.patches[sp.index]);
        }
    }

    const CollisionWorld& world_;
    TraceWork& w_;
    glm::vec3 lo_;
    glm::vec3 hi_;
    glm::vec3 centre_;  // of the box, relative to the moving point
    glm::vec3 half_;    // the box's half-extents
};

}  // namespace

std::optional<Bounds> brush_bounds(const bsp::Bsp& map, std::int64_t brush) {
    if (!index_ok(brush, map.brushes)) return std::nullopt;
    const bsp::BspBrush& b = map.brushes[static_cast<std::size_t>(brush)];
    if (b.num_sides <= 0 || b.first_side < 0) return std::nullopt;
    // A claimed side past the end of the list gives none; seeing that takes no loop.
    const std::int64_t first = b.first_side, end = first + b.num_sides;
    if (end > static_cast<std::int64_t>(map.brush_sides.size())) return std::nullopt;
    AxialSides sides;
    for (std::int64_t s = first; s < end; ++s) {
        const std::int32_t plane = map.brush_sides[static_cast<std::size_t>(s)].plane;
        if (!index_ok(plane, map.planes)) return std::nullopt;
        sides.add(map.planes[static_cast<std::size_t>(plane)]);
    }
    return sides.bounds();
}

CollisionWorld CollisionWorld::from_bsp(bsp::Bsp map) {
    CollisionWorld world;
    const Bounds everywhere{glm::vec3(-kInfinity), glm::vec3(kInfinity)};
    world.brush_contents.reserve(map.brushes.size());
    world.brush_bounds.reserve(map.brushes.size());
    for (const bsp::BspBrush& brush : map.brushes) {
        world.brush_contents.push_back(
            index_ok(brush.shader, map.shaders)
                ? bits(map.shaders[static_cast<std::size_t>(brush.shader)].content_flags) & ~kIgnoredContents
                : 0);
        AxialSides sides;
        const Range range = existing_sides(brush, map.brush_sides.size());
        for (std::int64_t s = range.begin; s < range.end; ++s) {
            const std::int32_t plane = map.brush_sides[static_cast<std::size_t>(s)].plane;
            if (index_ok(plane, map.planes)) sides.add(map.planes[static_cast<std::size_t>(plane)]);
        }
        world.brush_bounds.push_back(sides.bounds().value_or(everywhere));
    }

    world.surface_patch.assign(map.surfaces.size(), SurfacePatch{});
    std::size_t facet_count = 0;
    // Surfaces that share one vertex range would each get the whole range's facets again: a
    // small hostile map could ask for gigabytes. Maps with their own ranges stay far below this.
    const std::size_t facet_cap = std::max<std::size_t>(8 * map.draw_verts.size(), 65536);
    for (std::size_t i = 0; i < map.surfaces.size(); ++i) {
        const bsp::BspSurface& surface = map.surfaces[i];
        if (surface.surface_type != bsp::kSurfacePatch) continue;
        std::uint32_t contents = kContentsSolid;
        if (index_ok(surface.shader, map.shaders)) {
            const std::uint32_t c = bits(map.shaders[static_cast<std::size_t>(surface.shader)].content_flags);
            if (c & kPatchSolidBits)
                contents = c & ~kIgnoredContents;
            else if (c & kPatchNoCollide)
                continue;
        }
        const auto control = bsp::lump_range(map.draw_verts, surface.first_vert, surface.num_verts);
        if (!control) continue;
        auto patch = patch_collide(*control, surface.patch_width, surface.patch_height, contents);
        if (!patch) continue;
        if (facet_count + patch->facets.size() > facet_cap) {
            KR_WARN("kr_collision",
                    "collision: trop de facettes de patch (plus de {}), patchs suivants ignorés", facet_cap);
            break;
        }
        facet_count += patch->facets.size();
        world.surface_patch[i] = {1, static_cast<std::uint32_t>(world.patches.size())};
        world.patches.push_back(std::move(*patch));
    }

    if (!map.nodes.empty()) {
        if (const auto fault = check_node_tree(map, world.in_tree)) {
            KR_WARN("kr_collision", "collision: arbre de nœuds invalide ({}), carte traitée sans nœuds",
                    *fault);
            world.in_tree.clear();
        } else {
            world.has_nodes = true;
        }
    }
    KR_DEBUG("kr_collision", "collision: {} brushes, {} planes, {} nodes, {} patches ({} facets total)",
             map.brushes.size(), map.planes.size(), map.nodes.size(), world.patches.size(), facet_count);
    world.bsp = std::move(map);
    return world;
}

TraceResult CollisionWorld::trace_box(glm::vec3 start, glm::vec3 end, glm::vec3 mins, glm::vec3 maxs,
                                      std::uint32_t mask) const {
    TraceWork work;
    work.result.end = end;
    work.start = start;
    work.end = end;
    work.mins = mins;
    work.maxs = maxs;
    work.mask = mask;
    if (!has_nodes) return work.result;
    trace_node(0, 0.0f, 1.0f, start, end, work);
    const float f = work.result.fraction;
    work.result.end = {start.x + f * (end.x - start.x), start.y + f * (end.y - start.y),
                       start.z + f * (end.z - start.z)};
    return work.result;
}

TraceResult CollisionWorld::trace_ray(glm::vec3 start, glm::vec3 end, std::uint32_t mask) const {
    return trace_box(start, end, glm::vec3(0.0f), glm::vec3(0.0f), mask);
}

void CollisionWorld::trace_node(std::int32_t node, float f1, float f2, glm::vec3 p1, glm::vec3 p2,
                                TraceWork& work) const {
    if (!has_nodes) return;
    // Only nodes of the checked tree: a walk from anywhere else could loop.
    if (node >= 0 &&
        !(static_cast<std::size_t>(node) < in_tree.size() && in_tree[static_cast<std::size_t>(node)]))
        return;
    Tracer tracer(*this, work);
    tracer.node(node, f1, f2, tracer.centre(p1), tracer.centre(p2));
}

void CollisionWorld::trace_brush(std::int64_t brush, TraceWork& work) const {
    Tracer(*this, work).brush(brush);
}

void CollisionWorld::trace_patch(std::size_t patch, TraceWork& work) const {
    if (patch < patches.size()) Tracer(*this, work).patch(patches[patch]);
}

std::uint32_t CollisionWorld::point_contents(glm::vec3 point) const {
    if (!has_nodes) return 0;
    std::int32_t n = 0;
    while (n >= 0) {
        if (!index_ok(n, bsp.nodes)) return 0;
        const bsp::BspNode& node = bsp.nodes[static_cast<std::size_t>(n)];
        if (!index_ok(node.plane, bsp.planes)) return 0;
        const bsp::BspPlane& plane = bsp.planes[static_cast<std::size_t>(node.plane)];
        n = dot3(plane.normal, point) - plane.dist >= 0.0f ? node.children[0] : node.children[1];
    }
    if (n == std::numeric_limits<std::int32_t>::min()) return 0;
    const std::int64_t leaf = -(static_cast<std::int64_t>(n) + 1);
    if (!index_ok(leaf, bsp.leafs)) return 0;
    const bsp::BspLeaf& lf = bsp.leafs[static_cast<std::size_t>(leaf)];
    const auto range = leaf_range(lf.first_leaf_brush, lf.num_leaf_brushes, bsp.leaf_brushes.size());
    if (!range) return 0;
    std::uint32_t contents = 0;
    for (std::int64_t i = range->begin; i < range->end; ++i) {
        const std::int32_t b = bsp.leaf_brushes[static_cast<std::size_t>(i)];
        if (!index_ok(b, bsp.brushes) || !index_ok(b, brush_contents)) continue;
        const bsp::BspBrush& brush = bsp.brushes[static_cast<std::size_t>(b)];
        const std::int64_t first = brush.first_side, count = brush.num_sides;
        if (first < 0 || count < 0 || first + count > static_cast<std::int64_t>(bsp.brush_sides.size()))
            continue;
        bool inside = true;
        for (std::int64_t s = first; s < first + count && inside; ++s) {
            const std::int32_t p = bsp.brush_sides[static_cast<std::size_t>(s)].plane;
            if (!index_ok(p, bsp.planes)) {
                inside = false;
            } else {
                const bsp::BspPlane& plane = bsp.planes[static_cast<std::size_t>(p)];
                inside = dot3(plane.normal, point) - plane.dist <= 0.0f;
            }
        }
        if (inside) contents |= brush_contents[static_cast<std::size_t>(b)];
    }
    return contents;
}

}  // namespace kr::collision
