#pragma once
// What the App's effects ask of the renderer's timed queues: a dynamic light, a surface decal,
// a smoke particle. The App builds these and hands each to one push function, which forwards it
// while a renderer exists; the renderer owns the entry from then on.
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace kr::engine {

struct LightRequest {
    glm::vec3 position{0.0f};
    float radius = 0.0f;
    glm::vec3 colour{1.0f};
    float intensity = 0.0f;
    float spawn_time = 0.0f;
    float life = 0.0f;
};

struct DecalRequest {
    glm::vec4 colour{1.0f};
    glm::vec3 position{0.0f};
    glm::vec3 normal{0.0f, 0.0f, 1.0f};
    float size = 0.0f;
    float spawn_time = 0.0f;
    float life = 0.0f;
};

struct SmokeRequest {
    glm::vec3 colour{1.0f};
    float alpha = 1.0f;
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};
    float size_start = 0.0f;
    float size_end = 0.0f;
    float spawn_time = 0.0f;
    float life = 0.0f;
};

}  // namespace kr::engine
