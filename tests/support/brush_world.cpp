/*
 * Builds small BSP maps in memory for tests. Boxes, brushes and patches are appended to one map,
 * and the bounds of each are noted beside it; triggers and entities go to the map alone. build()
 * works on a copy: it grows a tree over the noted bounds and then puts the world's model in front
 * of the trigger models. The stored map gets no tree, so more can be added after a build. Two
 * ready-made worlds at the end use the same calls.
 */
#include "support/brush_world.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "common/numeric.hpp"
#include "support/bsp_builder.hpp"

namespace kr::testsupport {
namespace {

// Leaves hold at most this many brushes and patches, unless no split separates them.
constexpr std::size_t kLeafItems = 3;
// Each tried face costs a pass over the whole item list, so this limits the work per split.
constexpr std::size_t kFacesPerAxis = 32;
// An item that reaches across a plane goes to both sides, so deep trees repeat items; from this
// depth on, child() makes a leaf whatever the list length.
constexpr int kMaxTreeDepth = 40;

// Together with ceil_ivec this rounds a box outward, so the integer box still covers the region:
// -0.5 to 10.2 becomes -1 to 11.
glm::ivec3 floor_ivec(glm::vec3 v) {
    return {common::saturating_cast<std::int32_t>(std::floor(v.x)),
            common::saturating_cast<std::int32_t>(std::floor(v.y)),
            common::saturating_cast<std::int32_t>(std::floor(v.z))};
}

glm::ivec3 ceil_ivec(glm::vec3 v) {
    return {common::saturating_cast<std::int32_t>(std::ceil(v.x)),
            common::saturating_cast<std::int32_t>(std::ceil(v.y)),
            common::saturating_cast<std::int32_t>(std::ceil(v.z))};
}

// Appends planes, nodes, leaves and leaf lists to a map it does not own. The lists passed around
// hold positions in items, not brush or surface numbers. child() and node() call each other on
// ever shorter lists; both give a number that fits a node's child slot, zero or more for a node
// and negative for a leaf.
struct TreeBuilder {
    bsp::Bsp& map;
    const std::vector<BrushWorld::Placed>& items;

    struct Split {
        int axis = 0;
        float dist = 0.0f;
        std::size_t fuller = 0;  // items on the side with more of them
        // Distance from the region's middle as a share of its length, so that axes of different
        // length compare; infinite at first, so a real plane wins a tie.
        float off_middle = INFINITY;
    };

    // Among the item faces inside the region (up to kFacesPerAxis of them per axis), the plane
    // that leaves the fewest items on its fuller side, nearest the middle on ties. Items that
    // touch it count on both sides. None when no plane separates anything.
    std::optional<Split> best_split(const std::vector<std::size_t>& list, const Box& region) const {
        Split best;
        // A plane must beat this count: one that leaves the whole list on a side gains nothing and
        // is turned down at the end.
        best.fuller = list.size();
        for (int axis = 0; axis < 3; ++axis) {
            const float lo = region.mins[axis], hi = region.maxs[axis];
            std::vector<float> faces;
            for (std::size_t i : list) {
                for (float face : {items[i].bounds.mins[axis], items[i].bounds.maxs[axis]})
                    if (face > lo && face < hi) faces.push_back(face);
            }
            // unique() removes equal neighbours only, so the sort has to come first; it also
            // spreads the sampled faces over the axis.
            std::sort(faces.begin(), faces.end());
            faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
            // With 100 faces the step is 100 / 32 + 1 = 4, so 25 of them are tried; below 32 faces
            // it is 1 and all are.
            const std::size_t step = faces.size() / kFacesPerAxis + 1;
            for (std::size_t f = 0; f < faces.size(); f += step) {
                std::size_t front = 0, back = 0;
                for (std::size_t i : list) {
                    // Must use the same comparisons as node(), or the counts would not be the
                    // sizes of the lists made there.
                    front += items[i].bounds.maxs[axis] >= faces[f];
                    back += items[i].bounds.mins[axis] <= faces[f];
                }
                const std::size_t fuller = std::max(front, back);
                // A face strictly between lo and hi exists here, so the divisor is above zero. In
                // a region from 0 to 100, a face at 30 gives 20 / 100 = 0.2.
                const float off_middle = std::fabs(faces[f] - (lo + hi) * 0.5f) / (hi - lo);
                if (fuller < best.fuller || (fuller == best.fuller && off_middle < best.off_middle))
                    best = {axis, faces[f], fuller, off_middle};
            }
        }
        if (best.fuller >= list.size()) return std::nullopt;
        return best;
    }

    std::int32_t leaf(const std::vector<std::size_t>& list, const Box& region) {
        bsp::BspLeaf out{};
        out.mins = floor_ivec(region.mins);
        out.maxs = ceil_ivec(region.maxs);
        // Both starts are taken before anything is appended; the counts below are the growth since
        // then, so a leaf's entries lie in one run.
        out.first_leaf_brush = static_cast<std::int32_t>(map.leaf_brushes.size());
        out.first_leaf_surface = static_cast<std::int32_t>(map.leaf_surfaces.size());
        for (std::size_t i : list) {
            // Patches are numbered as surfaces and the rest as brushes, so the two must go to
            // separate lists.
            if (items[i].is_patch)
                map.leaf_surfaces.push_back(items[i].index);
            else
                map.leaf_brushes.push_back(items[i].index);
        }
        out.num_leaf_brushes = static_cast<std::int32_t>(map.leaf_brushes.size()) - out.first_leaf_brush;
        out.num_leaf_surfaces = static_cast<std::int32_t>(map.leaf_surfaces.size()) - out.first_leaf_surface;
        map.leafs.push_back(out);
        return -static_cast<std::int32_t>(map.leafs.size());  // leaf n is stored as -(n + 1)
    }

    std::int32_t child(const std::vector<std::size_t>& list, const Box& region, int depth) {
        if (list.size() <= kLeafItems || depth >= kMaxTreeDepth) return leaf(list, region);
        const auto split = best_split(list, region);
        return split ? node(list, region, *split, depth) : leaf(list, region);
    }

    // The root: the best split, else the middle of the longest side, so that there is a node.
    std::int32_t root(const std::vector<std::size_t>& list, const Box& region) {
        if (const auto split = best_split(list, region)) return node(list, region, *split, 0);
        const glm::vec3 size = region.maxs - region.mins;
        // Equal lengths go to the earlier axis: a size of (100, 200, 200) gives axis 1.
        const int axis = size.x >= size.y && size.x >= size.z ? 0 : size.y >= size.z ? 1 : 2;
        // Leaves fuller and off_middle at their defaults, as node() reads just axis and dist.
        return node(list, region, {axis, (region.mins[axis] + region.maxs[axis]) * 0.5f}, 0);
    }

    std::int32_t node(const std::vector<std::size_t>& list, const Box& region, const Split& split,
                      int depth) {
        const int axis = split.axis;
        std::vector<std::size_t> front, back;
        // An item that touches or crosses the plane goes to both lists. Since mins is not above
        // maxs, none is left out of both.
        for (std::size_t i : list) {
            if (items[i].bounds.maxs[axis] >= split.dist) front.push_back(i);
            if (items[i].bounds.mins[axis] <= split.dist) back.push_back(i);
        }
        Box front_region = region, back_region = region;
        front_region.mins[axis] = split.dist;
        back_region.maxs[axis] = split.dist;

        // The normal points along the positive axis, so the front child is the side with the
        // larger coordinates.
        glm::vec3 normal(0.0f);
        normal[axis] = 1.0f;
        const auto plane = static_cast<std::int32_t>(map.planes.size());
        map.planes.push_back({normal, split.dist});
        const auto index = map.nodes.size();
        // Stored before its children, with placeholders for them, so a parent has a lower index
        // than the nodes beneath it.
        map.nodes.push_back({plane, {0, 0}, floor_ivec(region.mins), ceil_ivec(region.maxs)});
        const std::int32_t front_child = child(front, front_region, depth + 1);
        const std::int32_t back_child = child(back, back_region, depth + 1);
        // Reached by index because child() may have grown the vector, which would leave an earlier
        // reference dangling.
        map.nodes[index].children = {front_child, back_child};
        return static_cast<std::int32_t>(index);
    }
};

}  // namespace

std::int32_t BrushWorld::shader(std::int32_t content_flags) {
    // Searches just the shaders made by this overload, so one added by name is not reused even
    // when its flags are equal.
    for (std::size_t i = 0; i < flag_shaders_.size(); ++i) {
        const auto index = flag_shaders_[i];
        if (map_.shaders[static_cast<std::size_t>(index)].content_flags == content_flags) return index;
    }
    // The unsigned cast keeps a minus sign out of the name: flags 32 give "textures/fixture/20",
    // and -1 gives "textures/fixture/ffffffff".
    const auto index = shader(fmt::format("textures/fixture/{:x}", static_cast<std::uint32_t>(content_flags)),
                              content_flags);
    flag_shaders_.push_back(index);
    return index;
}

std::int32_t BrushWorld::shader(std::string_view name, std::int32_t content_flags,
                                std::int32_t surface_flags) {
    // Appends without looking for an equal entry. The record takes the surface flags before the
    // content flags, the reverse of the parameters.
    map_.shaders.push_back({bsp_name(name), surface_flags, content_flags});
    return static_cast<std::int32_t>(map_.shaders.size() - 1);
}

std::int32_t BrushWorld::box(glm::vec3 mins, glm::vec3 maxs, std::int32_t content_flags) {
    const std::int32_t index = add_box_brush(map_, mins, maxs, shader(content_flags));
    // The index is a brush number, marked by false as not being a patch; build() relies on this
    // entry to put the box into leaves.
    items_.push_back({{mins, maxs}, false, index});
    return index;
}

std::int32_t BrushWorld::slanted_box(glm::vec3 mins, glm::vec3 maxs, glm::vec3 top_normal,
                                     std::int32_t content_flags, bool cap) {
    const glm::vec3 n = glm::normalize(top_normal);
    // The slanted plane goes through the middle of the box's top, so maxs.z is the height there
    // and one side rises above it.
    const glm::vec3 top_centre((mins.x + maxs.x) * 0.5f, (mins.y + maxs.y) * 0.5f, maxs.z);
    const float dist = glm::dot(n, top_centre);
    // The inside of a plane is where dot(normal, point) <= dist, so x >= mins.x is written as -x
    // <= -mins.x.
    std::vector<bsp::BspPlane> planes = {
        {{1, 0, 0}, maxs.x},   {{-1, 0, 0}, -mins.x}, {{0, 1, 0}, maxs.y},
        {{0, -1, 0}, -mins.y}, {{0, 0, -1}, -mins.z}, {n, dist},
    };
    // The highest top corner bounds the brush from above.
    float top = maxs.z;
    if (n.z > 0.0f) {
        top = mins.z;
        // Solves the plane for z at the four corners. For a box from 0 to 64 in x and y with
        // maxs.z 32 and normal (-1, 0, 2), z is (32 + x) / 2: 16 at x = 0 and 48 at x = 64, so top
        // is 48.
        for (float x : {mins.x, maxs.x})
            for (float y : {mins.y, maxs.y}) top = std::max(top, (dist - n.x * x - n.y * y) / n.z);
    }
    if (cap) planes.push_back({{0, 0, 1}, top});
    // The bounds use top instead of maxs.z, or the tree would miss the part of the slope above
    // maxs.z.
    return brush(planes, {mins, {maxs.x, maxs.y, top}}, content_flags);
}

// The bounds are taken as given and not worked out from the planes. They must enclose the brush,
// because they alone decide which leaves list it.
std::int32_t BrushWorld::brush(std::span<const bsp::BspPlane> planes, Box bounds,
                               std::int32_t content_flags) {
    const std::int32_t shader_index = shader(content_flags);
    const auto first_side = static_cast<std::int32_t>(map_.brush_sides.size());
    for (const bsp::BspPlane& plane : planes) {
        // The size before the push is the index of the plane added on the next line, so each side
        // has its own plane.
        map_.brush_sides.push_back({static_cast<std::int32_t>(map_.planes.size()), shader_index});
        map_.planes.push_back(plane);
    }
    map_.brushes.push_back({first_side, static_cast<std::int32_t>(planes.size()), shader_index});
    const auto index = static_cast<std::int32_t>(map_.brushes.size() - 1);
    items_.push_back({bounds, false, index});
    return index;
}

std::int32_t BrushWorld::patch(std::span<const bsp::DrawVert> control, std::int32_t width,
                               std::int32_t height, std::int32_t content_flags) {
    bsp::BspSurface surface{};
    surface.shader = shader(content_flags);
    surface.fog = -1;
    surface.surface_type = bsp::kSurfacePatch;
    // Read before the control points are appended, so it is the index of the first of them.
    surface.first_vert = static_cast<std::int32_t>(map_.draw_verts.size());
    surface.num_verts = static_cast<std::int32_t>(control.size());
    surface.patch_width = width;
    surface.patch_height = height;
    map_.surfaces.push_back(surface);
    map_.draw_verts.insert(map_.draw_verts.end(), control.begin(), control.end());

    // A Bezier patch stays inside its control points' box; facets reach 2 units past it.
    Box bounds{glm::vec3(INFINITY), glm::vec3(-INFINITY)};
    for (const bsp::DrawVert& v : control) {
        bounds.mins = glm::min(bounds.mins, v.position - 2.0f);
        bounds.maxs = glm::max(bounds.maxs, v.position + 2.0f);
    }
    const auto index = static_cast<std::int32_t>(map_.surfaces.size() - 1);
    // Without control points the box is still inverted, so the surface is stored but enters no
    // leaf.
    if (!control.empty()) items_.push_back({bounds, true, index});
    return index;
}

std::int32_t BrushWorld::bump_patch(float x0, float y0, float x1, float y1, float z, float bulge,
                                    std::int32_t content_flags) {
    std::vector<bsp::DrawVert> control;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const float x = x0 + (x1 - x0) * static_cast<float>(col) * 0.5f;
            const float y = y0 + (y1 - y0) * static_cast<float>(row) * 0.5f;
            // The whole middle row is raised, which makes a ridge along x. A quadratic Bezier
            // curve gives its middle point half the weight at the centre, so a bulge of 48 lifts
            // the surface by 24.
            const float h = z + (row == 1 ? bulge : 0.0f);
            control.push_back({{x, y, h}, {x / 64.0f, y / 64.0f}, {0, 0}, {0, 0, 1}, {255, 255, 255, 255}});
        }
    }
    return patch(control, 3, 3, content_flags);
}

void BrushWorld::entity(const EntityKeys& keys) {
    std::string& text = map_.entity_text;
    text += "{\n";
    // Keys and values are written as they are, in the given order, so neither may contain a double
    // quote.
    for (const auto& [key, value] : keys) text += fmt::format("\"{}\" \"{}\"\n", key, value);
    text += "}\n";
}

void BrushWorld::trigger(std::string_view classname, Box bounds, const EntityKeys& keys) {
    // build() puts the world's own model 0 in front of these.
    const std::size_t model = map_.models.size() + 1;
    // The four zeros are the surface and brush ranges, so a trigger consists of its box alone.
    // With no models yet the first trigger is "*1", its index after the world's model is put in
    // front.
    map_.models.push_back(bsp::BspModel{bounds.mins, bounds.maxs, 0, 0, 0, 0});
    EntityKeys all{{"classname", std::string(classname)}, {"model", fmt::format("*{}", model)}};
    all.insert(all.end(), keys.begin(), keys.end());
    entity(all);
}

bsp::Bsp BrushWorld::build() const {
    bsp::Bsp map = map_;
    // Nothing placed means no tree. The world's model is still needed if there are triggers, whose
    // numbers count on it.
    if (items_.empty()) {
        if (!map.models.empty())
            map.models.insert(map.models.begin(),
                              bsp::BspModel{glm::vec3(0.0f), glm::vec3(0.0f), 0, 0, 0, 0});
        return map;
    }
    // Refers to the local copy, so the nodes and leaves do not end up in map_.
    TreeBuilder tree{map, items_};
    std::vector<std::size_t> all;
    Box region{glm::vec3(INFINITY), glm::vec3(-INFINITY)};
    for (const Placed& item : items_) {
        // The size before the push is the item's own position, so the list becomes 0, 1, 2 and so
        // on.
        all.push_back(all.size());
        region.mins = glm::min(region.mins, item.bounds.mins);
        region.maxs = glm::max(region.maxs, item.bounds.maxs);
    }
    tree.root(all, region);
    // The world's model spans all surfaces and brushes from index 0, and the insertion moves the
    // trigger models to the numbers given in trigger().
    map.models.insert(map.models.begin(), bsp::BspModel{region.mins, region.maxs, 0,
                                                        static_cast<std::int32_t>(map.surfaces.size()), 0,
                                                        static_cast<std::int32_t>(map.brushes.size())});
    return map;
}

// Builds the tree anew on each call, so a test that needs the bytes repeatedly should keep them.
std::vector<std::uint8_t> BrushWorld::bytes() const { return build_bsp(build()); }

BrushWorld arena() {
    namespace a = arena_layout;
    BrushWorld w;
    // An assignment, which replaces the whole entity text, so it has to come before any entity or
    // trigger is added.
    w.map().entity_text =
        "{\n\"classname\" \"worldspawn\"\n}\n"
        "{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"0 0 24\"\n\"angle\" \"0\"\n}\n";
    for (const Box& b : {a::kFloor, a::kWallNorth, a::kWallSouth, a::kWallEast, a::kWallWest, a::kCeiling,
                         a::kStep16, a::kStep24, a::kLedge})
        w.box(b.mins, b.maxs);
    w.box(a::kWater.mins, a::kWater.maxs, kFixtureWater);
    // The normal makes the top rise by 1 for every 2 units along x, and kRamp.maxs.z is the height
    // at the ramp's middle.
    w.slanted_box(a::kRamp.mins, a::kRamp.maxs, {-1.0f, 0.0f, 2.0f});
    // maxs.z is passed as the bulge, which is added to mins.z, and not as the height of the crest.
    w.bump_patch(a::kBump.mins.x, a::kBump.mins.y, a::kBump.maxs.x, a::kBump.maxs.y, a::kBump.mins.z,
                 a::kBump.maxs.z);
    return w;
}

BrushWorld pillar_field(int columns, int rows, int patch_every) {
    BrushWorld w;
    constexpr float kCell = 64.0f;
    const float width = kCell * static_cast<float>(columns), depth = kCell * static_cast<float>(rows);
    w.box({0, 0, -16}, {width, depth, 0});
    // A fixed start value, so equal arguments repeat the same draws. A draw added or removed
    // further down shifts all later ones.
    std::uint32_t hash = 0x9E3779B9u;
    const auto next = [&hash](float lo, float hi) {
        // Unsigned arithmetic wraps modulo 2^32. The upper 24 bits fit a float exactly, and
        // dividing by 2^24 gives a share from 0 to just under 1.
        hash = hash * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(hash >> 8) * (1.0f / 16777216.0f);
    };
    int cell = 0;
    for (int row = 0; row < rows; ++row) {
        // cell advances in the loop header, so that the continue below still counts a patch cell.
        for (int col = 0; col < columns; ++col, ++cell) {
            const float x = kCell * static_cast<float>(col), y = kCell * static_cast<float>(row);
            // The first test keeps a zero out of the modulo. With patch_every 4, cells 3, 7 and 11
            // get a patch; zero or less gives none.
            if (patch_every > 0 && cell % patch_every == patch_every - 1) {
                w.bump_patch(x + 4, y + 4, x + kCell - 4, y + kCell - 4, 0, next(8, 48));
                continue;
            }
            // Insets of 2 to 20 on each side leave a pillar 24 to 60 wide inside its 64-unit cell,
            // so neighbours do not touch.
            const glm::vec3 mins(x + next(2, 20), y + next(2, 20), 0.0f);
            const glm::vec3 maxs(x + kCell - next(2, 20), y + kCell - next(2, 20), next(8, 160));
            // Cells 3, 10, 17 and so on are slanted. This test comes before the one for water, so
            // cell 38, which meets both, is a solid slanted box. The fixed 2 keeps the normal
            // pointing up.
            if (cell % 7 == 3)
                w.slanted_box(mins, maxs, {next(-1, 1), next(-1, 1), 2.0f}, kFixtureSolid, true);
            else
                w.box(mins, maxs, cell % 11 == 5 ? kFixtureWater : kFixtureSolid);
        }
    }
    return w;
}

}  // namespace kr::testsupport
