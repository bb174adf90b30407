/*
 * Turns flare points and queued coronas into camera-facing quads on the CPU and hands them to the
 * GPU. Map flares persist and are dimmed by their angle to the eye, while queued ones keep their
 * alpha and last for one build. A draw always builds first, so the vertex list matches the current
 * eye.
 */
#include "renderer/flares.hpp"

#include <algorithm>
#include <cmath>

#include "common/log.hpp"

namespace kr::renderer {

namespace {
constexpr std::string_view kTarget = "kr_renderer";
}  // namespace

float flare_facing(const MapFlare& flare, glm::vec3 eye) {
    const glm::vec3 to_eye = eye - flare.position;
    const float normal_length = glm::length(flare.normal);
    const float distance = glm::length(to_eye);
    // Both guards avoid a division by zero. The first compares a squared length, so normals
    // shorter than 0.01 count as zero.
    if (normal_length * normal_length < 0.0001f || distance < 0.0001f) return 1.0f;
    return std::clamp(glm::dot(flare.normal, to_eye) / (normal_length * distance), 0.0f, 1.0f);
}

FlareRenderer::FlareRenderer() { vertices.reserve(kFlareVertexCount); }

FlareRenderer FlareRenderer::create(gpu::Device& device, const PipelineProgram& program) {
    FlareRenderer out;
    out.gpu = EffectGpu::create_quads(device, program, kAdditiveBlend, "flare-vbuf", kFlareVertexCount);
    return out;
}

void FlareRenderer::set_map_flares(const std::vector<MapFlare>& flares) {
    // The smaller count keeps the end iterator inside a short list.
    map_flares.assign(flares.begin(), flares.begin() + std::min(flares.size(), kCoronaCount));
    KR_DEBUG(kTarget, "flare: {} coronas actifs", map_flares.size());
}

void FlareRenderer::queue(glm::vec3 position, glm::vec4 colour, float size) {
    // Written as a negation so that a NaN size is refused too.
    if (!(size > 0.0f) || map_flares.size() + queued.size() >= kCoronaCount) return;
    queued.push_back({colour, position, size});
}

const VertexList<QuadVertex>& FlareRenderer::build(glm::vec3 eye, glm::vec3 right, glm::vec3 up) {
    vertices.clear();
    for (const MapFlare& flare : map_flares) {
        const float facing = flare_facing(flare, eye);
        // A cosine of 0.01 is about 89.4 degrees, where the halo would be almost invisible.
        if (facing <= 0.01f) continue;
        push_quad(vertices, flare.position, right, up, map_flare_size, {flare.color, facing});
    }
    for (const QueuedCorona& corona : queued)
        push_quad(vertices, corona.position, right, up, corona.size, corona.colour);
    queued.clear();
    return vertices;
}

void FlareRenderer::draw(gpu::RenderPass& pass, glm::vec3 eye, glm::vec3 right, glm::vec3 up) {
    build(eye, right, up);
    if (gpu) gpu->draw(pass, std::span<const QuadVertex>(vertices));
}

void FlareRenderer::clear() {
    map_flares.clear();
    queued.clear();
}

}  // namespace kr::renderer
