/*
 * Keeps a bounded queue of smoke particles and turns the live ones into camera-facing quads. The
 * queue stores only spawn data: position, size and opacity are worked out afresh from the time
 * passed to each build, so nothing is stepped between frames. Drawing rebuilds the shared vertex
 * list first and then hands it to the GPU part if there is one.
 */
#include "renderer/particles.hpp"

#include <algorithm>

namespace kr::renderer {

ParticleRenderer::ParticleRenderer() { vertices.reserve(3072); }

ParticleRenderer ParticleRenderer::create(gpu::Device& device, const PipelineProgram& program) {
    ParticleRenderer out;
    out.gpu = EffectGpu::create_quads(device, program, kAlphaBlend, "particle-vbuf", kParticleVertexCount);
    return out;
}

void ParticleRenderer::add(const SmokeParticle& particle) {
    // When full, the oldest added particle makes room for the new one.
    if (queue.size() >= kParticleCount) queue.pop_front();
    queue.push_back(particle);
}

void ParticleRenderer::expire(float t) {
    std::erase_if(queue, [t](const SmokeParticle& p) { return t - p.spawn_time >= p.life; });
}

const VertexList<QuadVertex>& ParticleRenderer::build(float t, glm::vec3 right, glm::vec3 up) {
    vertices.clear();
    for (const SmokeParticle& p : queue) {
        const float age = t - p.spawn_time;
        // Skips particles not yet born, which stay queued. It also guarantees a positive life for
        // the division below.
        if (age < 0.0f || age >= p.life) continue;
        const float k = std::clamp(age / p.life, 0.0f, 1.0f);
        const glm::vec3 centre = p.position + p.velocity * age;
        const float half_size = p.size_start + (p.size_end - p.size_start) * k;
        // Full opacity for the first half of life, then a linear fade: at k = 0.75 the factor is 1
        // - 0.25 * 2 = 0.5.
        const float opacity = p.alpha * std::clamp(k < 0.5f ? 1.0f : 1.0f - (k - 0.5f) * 2.0f, 0.0f, 1.0f);
        push_quad(vertices, centre, right, up, half_size, {p.colour, opacity});
    }
    return vertices;
}

void ParticleRenderer::draw(gpu::RenderPass& pass, float t, glm::vec3 right, glm::vec3 up) {
    build(t, right, up);
    if (gpu) gpu->draw(pass, std::span<const QuadVertex>(vertices));
}

}  // namespace kr::renderer
