#include "collision/collision.hpp"

#include <utility>

namespace kr::collision {

std::optional<Bounds> brush_bounds(const bsp::Bsp&, std::int64_t) { return std::nullopt; }

CollisionWorld CollisionWorld::from_bsp(bsp::Bsp map) {
    CollisionWorld world;
    world.brush_contents.assign(map.brushes.size(), 0);
    world.surface_patch.assign(map.surfaces.size(), {});
    world.bsp = std::move(map);
    return world;
}

TraceResult CollisionWorld::trace_box(glm::vec3, glm::vec3 end, glm::vec3, glm::vec3, std::uint32_t) const {
    TraceResult result;
    result.end = end;
    return result;
}

TraceResult CollisionWorld::trace_ray(glm::vec3 start, glm::vec3 end, std::uint32_t mask) const {
    return trace_box(start, end, glm::vec3(0.0f), glm::vec3(0.0f), mask);
}

void CollisionWorld::trace_node(std::int32_t, float, float, glm::vec3, glm::vec3, TraceWork&) const {}

void CollisionWorld::trace_brush(std::int64_t, TraceWork&) const {}

std::uint32_t CollisionWorld::point_contents(glm::vec3) const { return 0; }

}  // namespace kr::collision
