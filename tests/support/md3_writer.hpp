#pragma once
// Writes MD3 model files from plain records. The layout is header, frames, tags, then each
// surface (header, shaders, triangles, st, xyz_normals); tests corrupt counts and offsets
// afterwards with md3_put_i32 at the offsets below.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kr::testsupport {

struct Md3FrameSpec {
    std::string name = "frame";
    std::array<float, 3> mins{-1, -1, -1}, maxs{1, 1, 1}, origin{0, 0, 0};
    float radius = 1.7f;
};

struct Md3TagSpec {
    std::string name = "tag_torso";
    std::array<float, 3> origin{0, 0, 0};
    std::array<std::array<float, 3>, 3> axes{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
};

struct Md3SurfaceSpec {
    std::string name = "surface";
    std::vector<std::string> shaders{"models/test/skin.tga"};
    std::vector<std::array<std::uint32_t, 3>> triangles{{0, 1, 2}};
    std::vector<std::array<float, 2>> st{{0, 0}, {1, 0}, {0, 1}};
    std::vector<std::array<std::int16_t, 4>> xyz;  // vertex count x frames, frame-major
    std::int32_t frames = 1;
};

struct Md3Spec {
    std::string name = "models/test/model.md3";
    std::int32_t flags = 0;
    std::vector<Md3FrameSpec> frames{Md3FrameSpec{}};
    std::vector<Md3TagSpec> tags;  // frame-major
    std::int32_t tags_per_frame = 0;
    std::vector<Md3SurfaceSpec> surfaces;
};

// Byte offsets of the header fields, for corrupting a written file.
namespace md3_offsets {
inline constexpr std::size_t kVersion = 4, kName = 8, kFrameCount = 76, kTagCount = 80, kSurfaceCount = 84,
                             kFramesOffset = 92, kTagsOffset = 96, kSurfacesOffset = 100;
// Relative to a surface's start.
inline constexpr std::size_t kSurfFrameCount = 72, kSurfShaderCount = 76, kSurfVertexCount = 80,
                             kSurfTriangleCount = 84, kSurfTrianglesOffset = 88, kSurfShadersOffset = 92,
                             kSurfStOffset = 96, kSurfXyzOffset = 100, kSurfEndOffset = 104;
}  // namespace md3_offsets

std::vector<std::uint8_t> write_md3(const Md3Spec& spec);

// One stored vertex for Md3SurfaceSpec::xyz: the position in 1/64 units (rounded) and the unit
// normal packed as its two angles (low byte around z from +x, high byte from +z; 2 pi / 255 a
// step).
std::array<std::int16_t, 4> md3_vertex(std::array<float, 3> position, std::array<float, 3> normal);

// A one-frame model of a cube of half side `half` (at most 511) around the origin, every face
// drawn from both sides, with the skin `shader`.
Md3Spec md3_box(float half, std::string shader);

// Overwrites (or appends past the end) a little-endian value.
void md3_put_i32(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t value);
std::int32_t md3_get_i32(const std::vector<std::uint8_t>& bytes, std::size_t at);

}  // namespace kr::testsupport
