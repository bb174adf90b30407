/*
 * Generates a map of about a requested file size by turning the size into a number of rooms, laid
 * out on a near-square grid and varied by a hash of the room number. Builder emits the drawn
 * surfaces material by material, then each room's brushes and lightmap page, and BrushWorld::build
 * adds the tree at the end. The room number doubles as the lightmap page number, so pages must be
 * appended in room order, one per room.
 */
#include "support/generated_map.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glm/glm.hpp>

#include "support/brush_world.hpp"
#include "support/bsp_builder.hpp"

namespace kr::testsupport {

namespace {

constexpr int kCuts = 4;        // each face is kCuts x kCuts quads
constexpr float kWall = 16.0f;  // brush thickness
constexpr int kPillarSides = 8;

// Materials in surface order: compilers sort surfaces by shader.
enum Material { kFloor, kWallA, kWallB, kCeiling, kSky, kPillar, kCurve, kFlare, kMaterialCount };
constexpr const char* kMaterialNames[kMaterialCount] = {
    "textures/gen/floor", "textures/gen/wall_a", "textures/gen/wall_b", "textures/gen/ceiling",
    "textures/gen/sky",   "textures/gen/pillar", "textures/gen/curve",  "textures/gen/flare"};

// A deterministic value in [0, 1) per (room, salt).
float hash01(std::size_t room, std::uint32_t salt) {
    std::uint32_t h = static_cast<std::uint32_t>(room) * 2654435761u ^ (salt * 2246822519u);
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    // Only the top 24 bits are kept: a float holds them exactly, so the largest result is 16777215
    // / 16777216. With all 32 bits, rounding could give 1.0.
    return static_cast<float>(h >> 8) * (1.0f / 16777216.0f);
}

// `rooms` and `shaders` must be set before any surface or brush is added, since room positions
// depend on the total count and surfaces store shader indexes.
struct Builder {
    BrushWorld world;
    std::size_t rooms = 0;
    std::int32_t shaders[kMaterialCount]{};

    bsp::Bsp& map() { return world.map(); }

    // z is mixed into both texture coordinates so that on walls, where x or y is constant, the
    // texture still varies in both directions. One shade serves the whole room.
    bsp::DrawVert vertex(glm::vec3 p, glm::vec3 n, glm::vec2 lightmap_st, std::size_t room) const {
        const auto shade = static_cast<std::uint8_t>(200 + 55 * hash01(room, 7));
        return {p,
                {p.x / 128.0f + p.z / 128.0f, p.y / 128.0f - p.z / 128.0f},
                lightmap_st,
                n,
                {shade, shade, 255, 255}};
    }

    bsp::BspSurface surface(Material material, std::int32_t type, std::int32_t first_vert,
                            std::int32_t num_verts, std::int32_t first_index, std::int32_t num_indexes,
                            std::int32_t page) const {
        bsp::BspSurface s =
            bsp_surface(type, first_vert, num_verts, first_index, num_indexes, page, shaders[material]);
        s.lightmap_width = 128;
        s.lightmap_height = 128;
        return s;
    }

    // One face of room `room` cut into quads: centre c, half axes a and b with a x b toward the
    // viewer; lightmap tile `tile` of the room's page (3 x 2 tiles).
    void face(Material material, std::size_t room, glm::vec3 c, glm::vec3 a, glm::vec3 b, int tile) {
        // The order of the half axes decides the facing: the floor passes (x, y) and gets +z, the
        // ceiling passes (y, x) and gets -z.
        const glm::vec3 n = glm::normalize(glm::cross(a, b));
        const glm::vec2 tile_origin(static_cast<float>(tile % 3) / 3.0f, static_cast<float>(tile / 3) / 2.0f);
        for (int i = 0; i < kCuts; ++i) {
            for (int j = 0; j < kCuts; ++j) {
                // The quad's centre and half axes within the face.
                const float fi = (2.0f * static_cast<float>(i) + 1.0f) / kCuts - 1.0f;
                // With four cuts the centres are -0.75, -0.25, 0.25 and 0.75, and each quad
                // reaches 0.25 to either side, so they tile -1 to 1 without gaps.
                const float fj = (2.0f * static_cast<float>(j) + 1.0f) / kCuts - 1.0f;
                const glm::vec3 qc = c + a * fi + b * fj;
                const glm::vec3 qa = a / static_cast<float>(kCuts), qb = b / static_cast<float>(kCuts);
                const auto first = static_cast<std::int32_t>(map().draw_verts.size());
                const glm::vec3 corners[4] = {qc - qa + qb, qc + qa + qb, qc + qa - qb, qc - qa - qb};
                const glm::vec2 st[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
                for (int k = 0; k < 4; ++k) {
                    // A quad covers 1/12 x 1/8 of the page, so i = 3 at st.x = 1 ends at 4/12, the
                    // full third that a tile is wide.
                    const glm::vec2 lm =
                        tile_origin + (glm::vec2(static_cast<float>(i), static_cast<float>(j)) + st[k]) /
                                          glm::vec2(3.0f * kCuts, 2.0f * kCuts);
                    map().draw_verts.push_back(vertex(corners[k], n, lm, room));
                }
                const auto first_index = static_cast<std::int32_t>(map().draw_indexes.size());
                map().draw_indexes.insert(map().draw_indexes.end(), {0, 1, 2, 0, 2, 3});
                bsp::BspSurface s = surface(material, bsp::kSurfacePlanar, first, 4, first_index, 6,
                                            static_cast<std::int32_t>(room));
                s.lightmap_origin = corners[3];
                s.lightmap_vecs = {qa * 2.0f, qb * 2.0f, n};
                map().surfaces.push_back(s);
            }
        }
    }

    void floor_and_ceiling(Material material, std::size_t room) {
        const glm::vec3 o = room_origin(room, rooms);
        const float h = kRoomSize / 2.0f;
        if (material == kFloor) face(kFloor, room, o + glm::vec3(h, h, 0), {h, 0, 0}, {0, h, 0}, 0);
        // Rooms 3, 7, 11 and so on have sky for a ceiling. The method runs once per material, and
        // a call adds a face only if the room has one of that material.
        const bool sky = room % 4 == 3;
        if ((material == kSky && sky) || (material == kCeiling && !sky))
            face(material, room, o + glm::vec3(h, h, kRoomHeight), {0, h, 0}, {h, 0, 0}, 1);
    }

    void walls(Material material, std::size_t room) {
        if (material != (room % 2 ? kWallB : kWallA)) return;
        const glm::vec3 o = room_origin(room, rooms);
        const float h = kRoomSize / 2.0f, v = kRoomHeight / 2.0f;
        face(material, room, o + glm::vec3(0, h, v), {0, h, 0}, {0, 0, v}, 2);          // facing +x
        face(material, room, o + glm::vec3(kRoomSize, h, v), {0, 0, v}, {0, h, 0}, 3);  // facing -x
        face(material, room, o + glm::vec3(h, 0, v), {0, 0, v}, {h, 0, 0}, 4);          // facing +y
        face(material, room, o + glm::vec3(h, kRoomSize, v), {h, 0, 0}, {0, 0, v}, 5);  // facing -y
    }

    void pillar(std::size_t room) {
        const glm::vec3 centre = room_origin(room, rooms) + glm::vec3(kRoomSize * 0.5f, kRoomSize * 0.5f, 0);
        const float radius = 24.0f + 16.0f * hash01(room, 3);
        const auto first = static_cast<std::int32_t>(map().draw_verts.size());
        const auto first_index = static_cast<std::int32_t>(map().draw_indexes.size());
        for (int side = 0; side < kPillarSides; ++side) {
            const float angle = 6.2831853f * (static_cast<float>(side) + 0.5f) / kPillarSides;
            const glm::vec3 n(std::cos(angle), std::sin(angle), 0.0f);
            // `radius` reaches to the middle of a flat side, not to a corner. tan(22.5 degrees) =
            // 0.41421356 turns it into half a side's width, about 9.94 at radius 24, so
            // neighbouring sides meet; the factor fits 8 sides only.
            const glm::vec3 a = glm::cross(glm::vec3(0, 0, 1), n) * radius * 0.41421356f;  // half a side
            const glm::vec3 b(0, 0, kRoomHeight * 0.5f);
            const glm::vec3 c = centre + n * radius + b;
            const auto base = static_cast<std::int32_t>(side * 4);
            // Sides do not share corner vertices because each needs its own normal, hence 32
            // vertices for 8 sides. One lightmap point for all of them gives even light.
            for (const glm::vec3& p : {c - a + b, c + a + b, c + a - b, c - a - b})
                map().draw_verts.push_back(vertex(p, n, {0.9f, 0.9f}, room));
            map().draw_indexes.insert(map().draw_indexes.end(),
                                      {base, base + 1, base + 2, base, base + 2, base + 3});
        }
        map().surfaces.push_back(surface(kPillar, bsp::kSurfaceTriangleMesh, first, 4 * kPillarSides,
                                         first_index, 6 * kPillarSides, static_cast<std::int32_t>(room)));
    }

    // A curved ramp in the room's corner, rising along +x.
    void curve(std::size_t room) {
        const glm::vec3 o = room_origin(room, rooms) + glm::vec3(32, 32, 0);
        const float rise = 48.0f + 32.0f * hash01(room, 5);
        std::vector<bsp::DrawVert> control;
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 5; ++col) {
                const float x = 40.0f * static_cast<float>(col), y = 64.0f * static_cast<float>(row);
                // The angle grows by 22.5 degrees a column, so z runs from 0 to the full `rise` at
                // column 4. Columns 1 and 3 only pull the curve; the surface passes through
                // columns 0, 2 and 4.
                const float z = rise * std::sin(0.785398f * static_cast<float>(col) * 0.5f);
                control.push_back(vertex(o + glm::vec3(x, y, z), {0, 0, 1}, {0.95f, 0.95f}, room));
            }
        }
        // Going through BrushWorld also places the patch in the tree as solid. It comes back with
        // the shader made for its content flags, so the drawn one is set afterwards, along with
        // the page.
        const std::int32_t index = world.patch(control, 5, 3);
        bsp::BspSurface& s = map().surfaces[static_cast<std::size_t>(index)];
        s.shader = shaders[kCurve];
        s.lightmap = static_cast<std::int32_t>(room);
    }

    void flare(std::size_t room) {
        // A flare has no vertices; its position, colour and direction travel in the lightmap
        // origin, first vector and third vector. Page -1 means no lightmap.
        bsp::BspSurface s = surface(kFlare, bsp::kSurfaceFlare, 0, 0, 0, 0, -1);
        s.lightmap_origin =
            room_origin(room, rooms) + glm::vec3(kRoomSize * 0.5f, kRoomSize * 0.5f, kRoomHeight - 8);
        s.lightmap_vecs = {glm::vec3(1.0f, 0.8f + 0.2f * hash01(room, 9), 0.6f), glm::vec3(0),
                           glm::vec3(0, 0, -1)};
        map().surfaces.push_back(s);
    }

    void brushes(std::size_t room) {
        const glm::vec3 o = room_origin(room, rooms);
        const glm::vec3 far = o + glm::vec3(kRoomSize, kRoomSize, kRoomHeight);
        world.box(o - glm::vec3(0, 0, kWall), {far.x, far.y, o.z});  // floor
        world.box({o.x, o.y, far.z}, far + glm::vec3(0, 0, kWall));  // ceiling
        world.box(o - glm::vec3(kWall, 0, 0), {o.x, far.y, far.z});  // -x wall
        world.box({far.x, o.y, o.z}, far + glm::vec3(kWall, 0, 0));  // +x wall
        world.box(o - glm::vec3(0, kWall, 0), {far.x, o.y, far.z});  // -y wall
        world.box({o.x, far.y, o.z}, far + glm::vec3(0, kWall, 0));  // +y wall
    }

    void lightmap_page(std::size_t room) {
        // Warm or cool light falling off from the page centre.
        const float warm = hash01(room, 11);
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 128; ++x) {
                // A corner is 90.5 texels from the centre, just past 90, so `d` is clamped there;
                // light falls from 120 in the middle to 40.
                const float d =
                    std::hypot(static_cast<float>(x) - 64.0f, static_cast<float>(y) - 64.0f) / 90.0f;
                const float light = 40.0f + 80.0f * (1.0f - std::min(d, 1.0f));
                map().lightmaps.push_back(static_cast<std::uint8_t>(light * (0.8f + 0.2f * warm)));
                map().lightmaps.push_back(static_cast<std::uint8_t>(light * 0.9f));
                map().lightmaps.push_back(static_cast<std::uint8_t>(light * (1.0f - 0.2f * warm)));
            }
        }
    }
};

// File bytes of one room: 6 faces of kCuts^2 quads, the pillar, the patch, the flare, the
// brushes and the page (tree and entity bytes are small beside them).
std::size_t bytes_per_room() {
    // Must follow what Builder emits: 96 quads make 384 vertices, plus 32 for the pillar and 15
    // for the patch; the 3 extra surfaces are pillar, patch and flare. A brush costs 12 bytes, and
    // each of its six sides 8 plus a 16-byte plane.
    const std::size_t quads = 6 * kCuts * kCuts;
    const std::size_t verts = 4 * quads + 4 * kPillarSides + 15;
    const std::size_t indexes = 6 * quads + 6 * kPillarSides;
    const std::size_t surfaces = quads + 3;
    return verts * sizeof(bsp::DrawVert) + indexes * 4 + surfaces * sizeof(bsp::BspSurface) +
           6 * (12 + 6 * (8 + 16)) + bsp::kLightmapPageBytes;
}

}  // namespace

std::size_t generated_map_rooms(std::size_t file_bytes) {
    // Adding half a room rounds to the nearest count: 2.4 rooms' worth gives 2, 2.6 gives 3. The
    // minimum of 1 keeps room_origin from dividing by zero columns.
    return std::max<std::size_t>(1, (file_bytes + bytes_per_room() / 2) / bytes_per_room());
}

glm::vec3 room_origin(std::size_t room, std::size_t rooms) {
    // 5 rooms give 3 columns, so room 4 sits at column 1, row 1. Calls for one map must pass the
    // same total, or rooms may land on each other.
    const auto columns = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(rooms))));
    // Rooms sit 64 units apart, so their wall brushes do not touch.
    const float step = kRoomSize + 64.0f;
    return {step * static_cast<float>(room % columns), step * static_cast<float>(room / columns), 0.0f};
}

bsp::Bsp generated_map(std::size_t file_bytes) {
    Builder b;
    b.rooms = generated_map_rooms(file_bytes);
    // Registered before any box or patch, so these shaders take the first eight indexes. Sky gets
    // no content flags, the others solid.
    for (int m = 0; m < kMaterialCount; ++m)
        b.shaders[m] = b.world.shader(kMaterialNames[m], m == kSky ? 0 : 1, m == kSky ? 0x4 : 0);

    std::string entities = "{\n\"classname\" \"worldspawn\"\n\"message\" \"generated\"\n}\n";
    for (std::size_t r = 0; r < b.rooms; ++r) {
        const glm::vec3 spawn =
            room_origin(r, b.rooms) + glm::vec3(kRoomSize * 0.75f, kRoomSize * 0.75f, 24.0f);
        entities += fmt::format(
            "{{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"{} {} {}\"\n\"angle\" \"{}\"\n}}\n",
            spawn.x, spawn.y, spawn.z, (r * 90) % 360);
    }
    b.map().entity_text = entities;

    // Materials outside, rooms inside, which keeps surfaces of one shader together in the list;
    // swapping the loops would scatter them.
    for (int m = 0; m < kMaterialCount; ++m) {
        for (std::size_t r = 0; r < b.rooms; ++r) {
            const auto material = static_cast<Material>(m);
            switch (material) {
                case kFloor:
                case kCeiling:
                case kSky:
                    b.floor_and_ceiling(material, r);
                    break;
                case kWallA:
                case kWallB:
                    b.walls(material, r);
                    break;
                case kPillar:
                    b.pillar(r);
                    break;
                case kCurve:
                    b.curve(r);
                    break;
                case kFlare:
                    b.flare(r);
                    break;
                case kMaterialCount:
                    break;
            }
        }
    }
    // Runs in room order because the surfaces above already name page r for room r.
    for (std::size_t r = 0; r < b.rooms; ++r) {
        b.brushes(r);
        b.lightmap_page(r);
    }
    return b.world.build();
}

}  // namespace kr::testsupport
