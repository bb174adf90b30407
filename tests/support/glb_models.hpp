#pragma once
// Whole GLB files for prop tests: a box with optional normals and texture coordinates, one
// node (with an optional scale) and one material.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kr::testsupport {

struct GlbBoxSpec {
    float half_side = 1.0f;
    bool normals = true;
    bool uvs = true;
    std::optional<std::array<float, 3>> node_scale{};
    std::array<float, 4> base_color{1.0f, 1.0f, 1.0f, 1.0f};
    float metallic = 0.0f;
    float roughness = 1.0f;
};

// An axis-aligned box centred on the origin: four vertices a face with its face normal and
// the uv square, wound counter-clockwise seen from outside.
std::vector<std::uint8_t> glb_box(const GlbBoxSpec& spec = {});

}  // namespace kr::testsupport
