#pragma once
// Builds small traceable maps for tests and benchmarks: boxes, boxes with a slanted top,
// brushes from any planes and patch surfaces, each given content flags (a shader per distinct
// flag value is made for them). `build` adds a node tree of axial splits over everything, with
// every brush and patch listed in each leaf it touches, and model 0 covering all of it.
//
//   kr::testsupport::BrushWorld w;
//   w.box({-256, -256, -16}, {256, 256, 0});                 // a floor, top at z = 0
//   w.box({64, -64, 0}, {128, 64, 16});                      // a 16-unit step
//   w.box({-128, -128, 0}, {-64, -64, 64}, kFixtureWater);   // a pool of water
//   w.entity({{"classname", "info_player_deathmatch"}, {"origin", "0 0 24"}});
//   w.trigger("trigger_push", {{-32, -32, 0}, {32, 32, 16}}, {{"target", "up"}});
//   kr::bsp::Bsp map = w.build();  // or w.bytes() for an IBSP file
//
// `arena()` is one ready map holding every piece the movement, weapon and bot tests need.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "bsp/bsp.hpp"

namespace kr::testsupport {

// Content flag values of the fixtures.
inline constexpr std::int32_t kFixtureSolid = 0x1;
inline constexpr std::int32_t kFixtureWater = 0x20;
inline constexpr std::int32_t kFixturePlayerClip = 0x10000;
// A patch whose shader sets this (and none of the solid bits) has no collision form.
inline constexpr std::int32_t kFixtureNonSolidPatch = 0x20000000;

struct Box {
    glm::vec3 mins;
    glm::vec3 maxs;
};

// An entity's key/value pairs, in text order.
using EntityKeys = std::vector<std::pair<std::string, std::string>>;

class BrushWorld {
public:
    // The shader index for these flags, made on first use as "textures/fixture/<flags in hex>".
    std::int32_t shader(std::int32_t content_flags);
    // A named shader, always appended.
    std::int32_t shader(std::string_view name, std::int32_t content_flags, std::int32_t surface_flags = 0);

    // An axial box brush (sides +x, -x, +y, -y, +z, -z). Returns the brush index.
    std::int32_t box(glm::vec3 mins, glm::vec3 maxs, std::int32_t content_flags = kFixtureSolid);
    // The box with its +z side replaced by the plane of normal `top_normal` (normalised here)
    // through the centre of the box's top face; five axial sides, the slanted one last. Such a
    // brush has no axial bounds. With `cap`, a seventh side follows: the axial +z plane through
    // the highest top corner, as map compilers add, which leaves the solid as it is but lets its
    // bounds be found.
    std::int32_t slanted_box(glm::vec3 mins, glm::vec3 maxs, glm::vec3 top_normal,
                             std::int32_t content_flags = kFixtureSolid, bool cap = false);
    // A brush of any planes (normals out of the brush); `bounds` places it in the tree.
    std::int32_t brush(std::span<const bsp::BspPlane> planes, Box bounds,
                       std::int32_t content_flags = kFixtureSolid);
    // A patch surface over a control grid of width x height vertices. Returns the surface index.
    std::int32_t patch(std::span<const bsp::DrawVert> control, std::int32_t width, std::int32_t height,
                       std::int32_t content_flags = kFixtureSolid);
    // A 3 x 3 patch over the rectangle [x0, x1] x [y0, y1] at height z whose middle control row
    // (y at the centre) is raised by `bulge`: the surface peaks at z + bulge / 2.
    std::int32_t bump_patch(float x0, float y0, float x1, float y1, float z, float bulge,
                            std::int32_t content_flags = kFixtureSolid);

    // Appends an entity with these pairs to the entity text.
    void entity(const EntityKeys& keys);
    // A brush-model entity such as a trigger: an inline model "*<n>" bounded by `bounds` (no
    // brushes of its own), then the entity: classname, model, and `keys`.
    void trigger(std::string_view classname, Box bounds, const EntityKeys& keys = {});

    // The records so far, for entity text or extra lumps.
    bsp::Bsp& map() { return map_; }

    // The map with its node tree.
    bsp::Bsp build() const;
    std::vector<std::uint8_t> bytes() const;

    // Where each brush and patch goes in the tree.
    struct Placed {
        Box bounds;
        bool is_patch;
        std::int32_t index;  // brush or surface
    };

private:
    bsp::Bsp map_;
    std::vector<Placed> items_;
    std::vector<std::int32_t> flag_shaders_;  // content flags of shaders made by shader(flags)
};

// The pieces of `arena()`, solid unless noted. Floor top at z = 0.
namespace arena_layout {
inline constexpr Box kFloor{{-512, -512, -16}, {512, 512, 0}};
// Walls 16 thick inside x, y = +-512, up to the ceiling whose underside is at z = 512; their
// inner faces meet in corners such as (-496, -496).
inline constexpr Box kWallNorth{{-512, 496, 0}, {512, 512, 512}};
inline constexpr Box kWallSouth{{-512, -512, 0}, {512, -496, 512}};
inline constexpr Box kWallEast{{496, -496, 0}, {512, 496, 512}};
inline constexpr Box kWallWest{{-512, -496, 0}, {-496, 496, 512}};
inline constexpr Box kCeiling{{-512, -512, 512}, {512, 512, 528}};
// Two steps, each in its own lane along +x.
inline constexpr Box kStep16{{128, -64, 0}, {256, 64, 16}};
inline constexpr Box kStep24{{128, 128, 0}, {256, 256, 24}};
// A ledge against the west wall, top at z = 96.
inline constexpr Box kLedge{{-496, 256, 0}, {-256, 496, 96}};
// Water (contents 0x20, not solid) 64 deep standing on the floor.
inline constexpr Box kWater{{-384, -384, 0}, {-128, -128, 64}};
// A ramp: the box whose top is the plane through (320, -192, 64) with normal along
// (-1, 0, 2), rising half a unit per unit along +x (from z = 32 at x = 256 to 96 at x = 384).
inline constexpr Box kRamp{{256, -256, 0}, {384, -128, 64}};
// A solid bump patch over x, y in [256, 384] x [128, 256], peaking at z = 16.
inline constexpr Box kBump{{256, 128, 0}, {384, 256, 32}};
}  // namespace arena_layout

// Brushes in this order: floor, walls north, south, east, west, ceiling, step 16, step 24, ledge,
// water, ramp; surface 0 is the bump patch. Entities: worldspawn and one deathmatch start at
// (0, 0, 24).
BrushWorld arena();

// A generated field for stress tests and benchmarks: a floor under columns x rows cells of 64
// units, each holding a box of varied size and height (every seventh a capped slanted one,
// every eleventh a water box), and every `patch_every`-th cell a bump patch instead (0: none). The
// same arguments always give the same map.
BrushWorld pillar_field(int columns, int rows, int patch_every);

}  // namespace kr::testsupport
