#pragma once
// Timed, soft, alpha-blended smoke puffs: each flies a straight path from its spawn point,
// grows or shrinks linearly and fades over the second half of its life; drawn as camera-facing
// quads with a soft disc mask ("particle-shader"). The queue keeps the newest 2048.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "renderer/effect_part.hpp"

namespace kr::renderer {

struct SmokeParticle {
    glm::vec3 colour{1.0f};
    float alpha = 1.0f;
    glm::vec3 position{0.0f};  // at spawn
    glm::vec3 velocity{0.0f};  // units per second
    float size_start = 0.0f;   // half the side of the quad at spawn and at the end of life
    float size_end = 0.0f;
    float spawn_time = 0.0f;
    float life = 0.0f;
};

inline constexpr std::size_t kParticleCount = 2048;
inline constexpr std::uint32_t kParticleVertexCount = 12288;

class ParticleRenderer {
public:
    ParticleRenderer();
    static ParticleRenderer create(gpu::Device& device, const PipelineProgram& program);

    // Appends at the back, dropping the oldest first when 2048 are queued.
    void add(const SmokeParticle& particle);
    // Removes, in order, every particle with t - spawn_time >= life.
    void expire(float t);
    // The quads at time t facing along the camera's right and up vectors.
    const VertexList<QuadVertex>& build(float t, glm::vec3 right, glm::vec3 up);
    void draw(gpu::RenderPass& pass, float t, glm::vec3 right, glm::vec3 up);
    void clear() { queue.clear(); }
    bool empty() const { return queue.empty(); }

    std::deque<SmokeParticle> queue;
    VertexList<QuadVertex> vertices;
    std::optional<EffectGpu> gpu;  // "particle-pipeline", "particle-vbuf"
};

}  // namespace kr::renderer
