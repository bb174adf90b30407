/*
 * Holds decals in two lists and turns them into quads, six vertices each, for one draw a frame.
 * Timed decals stay queued until expire() removes them or newer ones push them out; frame decals
 * last until their list is emptied. build() reads both lists without changing them, so it can be
 * repeated for any time, and it keeps the output within the vertex buffer.
 */
#include "renderer/decals.hpp"

#include <algorithm>
#include <cmath>

namespace kr::renderer {

namespace {

// Age in [0, life): NaN ages and lives are never drawn.
bool drawable(const Decal& d, float t) {
    const float age = t - d.spawn_time;
    return age >= 0.0f && age < d.life;
}

void append_decal(VertexList<DecalVertex>& out, const Decal& d, float t) {
    const DecalBasis basis = decal_basis(d.normal);
    const float alpha = d.colour.a * decal_fade(t - d.spawn_time, d.life);
    const glm::vec3 centre = d.position + basis.normal;  // one unit off the surface
    DecalVertex* v = grow(out, 6);
    write_quad(v, centre, basis.tangent, basis.bitangent, d.size,
               {d.colour.r, d.colour.g, d.colour.b, alpha});
    // All six vertices get the same values, so a flat read gives the same result whichever vertex
    // supplies it.
    for (int i = 0; i < 6; ++i) {
        v[i].pattern = static_cast<std::uint32_t>(d.pattern);
        v[i].spawn_time = d.spawn_time;
    }
}

}  // namespace

// For a life of 30 the fade starts at 22.5, and at age 26.25 the factor is 1 - 3.75 / 7.5 = 0.5. A
// life of 0 at age 0 would divide 0 by 0; append_decal() is reached only after drawable() has
// ruled that out.
float decal_fade(float age, float life) {
    const float k = 0.75f * life;
    const float f = age < k ? 1.0f : 1.0f - (age - k) / (life - k);
    return std::clamp(f, 0.0f, 1.0f);
}

DecalBasis decal_basis(glm::vec3 normal) {
    const float length2 = glm::dot(normal, normal);
    // One division per unit vector: this runs for every decal of every frame.
    const glm::vec3 n = length2 < 1e-8f ? glm::vec3(0.0f, 0.0f, 1.0f) : normal * (1.0f / std::sqrt(length2));
    // The helper axis must not be near parallel to n, or the cross product would shrink toward
    // zero. With this choice its length stays above 0.43, so the division needs no floor. For n =
    // (0, 0, 1) the tangent is (0, -1, 0) and the bitangent (1, 0, 0).
    const glm::vec3 a = std::fabs(n.x) < 0.9f ? glm::vec3(1.0f, 0.0f, 0.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    const glm::vec3 across = glm::cross(a, n);
    const glm::vec3 tangent = across * (1.0f / std::sqrt(glm::dot(across, across)));
    return {n, tangent, glm::cross(n, tangent)};
}

DecalRenderer::DecalRenderer() { vertices.reserve(1536); }

DecalRenderer DecalRenderer::create(gpu::Device& device, const PipelineProgram& program) {
    DecalRenderer out;
    std::vector<gpu::VertexAttribute> attributes = kQuadAttributes;
    attributes.push_back({gpu::VertexFormat::Uint32, 36, 3});
    attributes.push_back({gpu::VertexFormat::Float32, 40, 4});
    out.gpu =
        EffectGpu::create(device, program, {.stride = sizeof(DecalVertex), .attributes = attributes},
                          kAlphaBlend, gpu::PrimitiveTopology::TriangleList, "decal-vbuf", kDecalVertexCount);
    return out;
}

void DecalRenderer::add(const Decal& decal) {
    if (queue.size() >= kDecalCount) queue.pop_front();
    queue.push_back(decal);
}

void DecalRenderer::add_frame(const Decal& decal) {
    if (frame_decals.size() < kDecalCount) frame_decals.push_back(decal);
}

void DecalRenderer::expire(float t) {
    // A decal whose spawn time is still ahead has a negative age and normally stays queued, though
    // drawable() hides it until then.
    std::erase_if(queue, [t](const Decal& d) { return !(d.life > t - d.spawn_time); });
}

const VertexList<DecalVertex>& DecalRenderer::build(float t) {
    vertices.clear();
    std::size_t drawn = 0;
    for (const Decal& d : frame_decals) {
        if (drawn == kDecalCount) break;
        if (!drawable(d, t)) continue;
        append_decal(vertices, d, t);
        ++drawn;
    }
    // The marks fill the rest; past it their oldest are left out, as if the frame's decals
    // had been queued behind them.
    const std::size_t room = kDecalCount - drawn;
    // Counted with the same test as the loop below, so that skip covers drawable marks alone. With
    // 100 frame decals drawn and 1000 live marks, room is 924 and the 76 oldest are passed over.
    const auto live = static_cast<std::size_t>(
        std::count_if(queue.begin(), queue.end(), [t](const Decal& d) { return drawable(d, t); }));
    std::size_t skip = live > room ? live - room : 0;
    for (const Decal& d : queue) {
        if (!drawable(d, t)) continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        append_decal(vertices, d, t);
    }
    return vertices;
}

void DecalRenderer::draw(gpu::RenderPass& pass, float t) {
    build(t);
    if (gpu) gpu->draw(pass, std::span<const DecalVertex>(vertices));
}

void DecalRenderer::clear() {
    queue.clear();
    frame_decals.clear();
}

}  // namespace kr::renderer
