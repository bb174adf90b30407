// A collision world built from any map that parses, then a few traces and point tests through
// it, the odd positions of bad physics included.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "bsp/bsp.hpp"
#include "collision/collision.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto map = kr::bsp::parse_bsp(std::span(data, size));
    if (!map) return 0;
    const auto world = kr::collision::CollisionWorld::from_bsp(std::move(map).value());
    (void)kr::collision::brush_bounds(world.bsp, 0);

    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const glm::vec3 points[] = {
        {0, 0, 0}, {0, 0, 100}, {0, 0, -100}, {-1000, 250, 30}, {900, -800, 500}, {kNaN, 0, 0}, {0, kInf, 0},
    };
    const glm::vec3 box_mins{-15, -15, -24}, box_maxs{15, 15, 32};
    for (const glm::vec3& a : points) {
        (void)world.point_contents(a);
        for (const glm::vec3& b : points) {
            (void)world.trace_ray(a, b, kr::collision::kMaskShot);
            (void)world.trace_box(a, b, box_mins, box_maxs, kr::collision::kMaskPlayerSolid);
        }
    }
    // Through the middle of each of the first leaves, where the map's own brushes are.
    for (std::size_t i = 0; i < world.bsp.leafs.size() && i < 8; ++i) {
        const auto& leaf = world.bsp.leafs[i];
        const glm::vec3 mid = (glm::vec3(leaf.mins) + glm::vec3(leaf.maxs)) * 0.5f;
        (void)world.point_contents(mid);
        (void)world.trace_box(mid + glm::vec3(0, 0, 64), mid - glm::vec3(0, 0, 64), box_mins, box_maxs,
                              kr::collision::kMaskPlayerSolid);
    }
    return 0;
}
