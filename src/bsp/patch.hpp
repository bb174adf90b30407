#pragma once
// Curved surfaces: a grid of bi-quadratic Bezier patches (control vertices row by row,
// neighbouring patches sharing their border) turned into a triangle mesh. Collision uses
// level 4, drawing level 5.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bsp/bsp.hpp"

namespace kr::bsp {

struct PatchMesh {
    std::vector<DrawVert> vertices;      // row-major output grid
    std::vector<std::uint32_t> indices;  // three per triangle, into `vertices`
};

// None when width or height is below 3 or even, or control.size() != width * height. Each
// patch is cut into level x level quads; level 0 is taken as 1.
std::optional<PatchMesh> tessellate_patch(std::span<const DrawVert> control, std::int32_t width,
                                          std::int32_t height, std::uint32_t level);

}  // namespace kr::bsp
