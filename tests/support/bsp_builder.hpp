#pragma once
// Writes IBSP files from bsp::Bsp records, for tests and benchmarks. By default the lumps follow
// the 144-byte header in directory order, each at the next 4-aligned offset, so that
// parse_bsp(build_bsp(map)) == map. BspFileLayout breaks any part of that on purpose: magic,
// version, padding before a lump, the directory entries, the lump bytes, the file length.
//
//   auto map = kr::testsupport::sample_bsp();
//   kr::testsupport::BspFileLayout layout;
//   layout.lumps[int(kr::bsp::Lump::Planes)].offset = -4;
//   auto bytes = kr::testsupport::build_bsp(map, layout);
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "bsp/bsp.hpp"

namespace kr::testsupport {

struct BspLumpLayout {
    // Zero bytes written before the lump (after aligning to 4); an odd count misaligns it.
    std::size_t pad_before = 0;
    // Written into the directory instead of the lump's real offset and length.
    std::optional<std::int32_t> offset;
    std::optional<std::int32_t> length;
    // Written instead of the lump's records.
    std::optional<std::vector<std::uint8_t>> bytes;
};

struct BspFileLayout {
    std::array<char, 4> magic = {'I', 'B', 'S', 'P'};
    std::int32_t version = bsp::kBspVersion;
    std::array<BspLumpLayout, bsp::kLumpCount> lumps{};
    // Cuts the file or pads it with zeros to this length.
    std::optional<std::size_t> file_size;

    BspLumpLayout& operator[](bsp::Lump lump) { return lumps[static_cast<std::size_t>(lump)]; }
};

// The file bytes of `map`. The entity text is written as is (NULs and invalid UTF-8 included);
// the visibility lump is left empty when it has no clusters, row size or rows.
std::vector<std::uint8_t> build_bsp(const bsp::Bsp& map, const BspFileLayout& layout = {});

// A 64-byte NUL-padded name field (cut at 64 bytes).
std::array<char, 64> bsp_name(std::string_view text);

// A surface record with no fog, no lightmap placement and no patch grid.
bsp::BspSurface bsp_surface(std::int32_t type, std::int32_t first_vert, std::int32_t num_verts,
                            std::int32_t first_index, std::int32_t num_indexes, std::int32_t lightmap = 0,
                            std::int32_t shader = 0);

// Appends an axial box brush: six planes facing out, six sides, one brush. Returns its index.
std::int32_t add_box_brush(bsp::Bsp& map, glm::vec3 mins, glm::vec3 maxs, std::int32_t shader);

// A control grid of width x height vertices on the plane z = 0, one unit apart, with st from
// the grid position, normal +z and white opaque colour.
std::vector<bsp::DrawVert> patch_grid(std::int32_t width, std::int32_t height);

// A small map with every lump filled: entities, two shaders, a box brush, a node and two
// leafs, one model, a planar face and a 3 x 3 patch surface, a fog, one lightmap page, a light
// grid and visibility rows.
bsp::Bsp sample_bsp();

}  // namespace kr::testsupport
