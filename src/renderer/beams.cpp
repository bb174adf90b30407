#include "renderer/beams.hpp"

#include <algorithm>
#include <cmath>

namespace kr::renderer {

namespace {

constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kStep = 0xbb67ae8584caa73bULL;
constexpr std::uint64_t kMix1 = 0xbf58476d1ce4e5b9ULL;
constexpr std::uint64_t kMix2 = 0x94d049bb133111ebULL;

// The segment frame of a beam: its direction and two unit vectors across it (all zero for a
// beam of no length).
struct BeamFrame {
    glm::vec3 d;
    glm::vec3 across1;
    glm::vec3 across2;
};

// A length floored at 0.000001 (a NaN one too, as fmax would).
float floored(float length) { return length > 0.000001f ? length : 0.000001f; }

BeamFrame beam_frame(glm::vec3 start, glm::vec3 end) {
    const glm::vec3 d = end - start;
    const glm::vec3 u = d / floored(glm::length(d));
    const glm::vec3 a = std::fabs(u.z) > 0.9f ? glm::vec3(1.0f, 0.0f, 0.0f) : glm::vec3(0.0f, 0.0f, 1.0f);
    const glm::vec3 c = glm::cross(u, a);
    const glm::vec3 p1 = c / floored(glm::length(c));
    return {d, p1, glm::cross(u, p1)};
}

// The beam does not fit behind what is queued; 64-bit, so no count can wrap.
bool overflows(const VertexList<BeamVertex>& vertices, std::uint32_t segments) {
    return vertices.size() + 2 * std::uint64_t{segments} > kBeamVertexCount;
}

BeamVertex vertex(glm::vec3 p, glm::vec4 c) { return {{p.x, p.y, p.z}, {c.r, c.g, c.b, c.a}}; }

// A 32-bit draw as a value in [-1, 1).
float centred(std::uint32_t s) { return static_cast<float>(s) * 2.3283064e-10f * 2.0f - 1.0f; }

std::uint64_t mix_step(std::uint64_t base, std::uint32_t j) {
    std::uint64_t z = base + std::uint64_t{j} * kStep;
    z = (z ^ (z >> 30)) * kMix1;
    return z ^ (z >> 27);
}

}  // namespace

void push_helix_beam(VertexList<BeamVertex>& vertices, glm::vec3 start, glm::vec3 end, glm::vec4 start_colour,
                     glm::vec4 end_colour, float radius, float turns, std::uint32_t segments) {
    const std::uint32_t n = std::max(segments, 4u);
    if (overflows(vertices, n)) return;
    const BeamFrame f = beam_frame(start, end);
    // Point j lies turns * j / n of a full turn round the line. The angle grows by one step a
    // point, so its cosine and sine come from rotating the last ones in double (drifting by
    // ~1e-16 a point) rather than from a sine and cosine per point.
    const double step = static_cast<double>(turns) * 6.283185307179586 / static_cast<double>(n);
    const double step_c = std::cos(step);
    const double step_s = std::sin(step);
    double c = 1.0;
    double s = 0.0;
    // Each inner point ends one segment and starts the next: written twice from registers.
    BeamVertex* out = grow(vertices, 2 * std::size_t{n});
    *out++ = vertex(start, start_colour);
    for (std::uint32_t j = 1; j < n; ++j) {
        const double next_c = c * step_c - s * step_s;
        s = s * step_c + c * step_s;
        c = next_c;
        const float k = static_cast<float>(j) / static_cast<float>(n);
        // 4k(1 - k) peaks at 1 for k = 1/2, so the envelope needs no clamp.
        const float e = 4.0f * k * (1.0f - k) * radius;
        const glm::vec3 p =
            start + f.d * k + e * (f.across1 * static_cast<float>(c) + f.across2 * static_cast<float>(s));
        const glm::vec4 colour = start_colour * (1.0f - k) + end_colour * k;
        *out++ = vertex(p, colour);
        *out++ = vertex(p, colour);
    }
    *out = vertex(end, end_colour);
}

void push_lightning_beam(VertexList<BeamVertex>& vertices, glm::vec3 start, glm::vec3 end, glm::vec4 colour,
                         float amplitude, std::uint32_t segments, std::uint64_t seed) {
    const std::uint32_t n = std::max(segments, 2u);
    if (overflows(vertices, n)) return;
    const BeamFrame f = beam_frame(start, end);
    const std::uint64_t offsets = seed * kGolden;
    const std::uint64_t brightness = (seed ^ 0xa5a55a5aULL) * kGolden;
    BeamVertex* out = grow(vertices, 2 * std::size_t{n});
    glm::vec3 previous = start;
    for (std::uint32_t j = 1; j <= n; ++j) {
        glm::vec3 p = end;
        if (j < n) {
            const std::uint64_t z = mix_step(offsets, j);
            const std::uint64_t w = z * kMix2;
            const float x1 = centred(static_cast<std::uint32_t>(z));
            const float x2 = centred(static_cast<std::uint32_t>(w ^ (w >> 31)));
            p = start + f.d * (static_cast<float>(j) / static_cast<float>(n)) +
                amplitude * (x1 * f.across1 + x2 * f.across2);
        }
        const float r = centred(static_cast<std::uint32_t>(mix_step(brightness, j))) * 0.1f + 0.9f;
        const glm::vec4 c{colour.r, colour.g, colour.b, std::clamp(r * colour.a, 0.0f, 1.0f)};
        *out++ = vertex(previous, c);
        *out++ = vertex(p, c);
        previous = p;
    }
}

BeamRenderer::BeamRenderer() { vertices.reserve(256); }

BeamRenderer BeamRenderer::create(gpu::Device& device, const PipelineProgram& program) {
    BeamRenderer out;
    out.gpu = EffectGpu::create(
        device, program,
        {.stride = sizeof(BeamVertex),
         .attributes = {{gpu::VertexFormat::Float32x3, 0, 0}, {gpu::VertexFormat::Float32x4, 12, 1}}},
        kBeamBlend, gpu::PrimitiveTopology::LineList, "beam-vbuf", kBeamVertexCount);
    return out;
}

void BeamRenderer::draw(gpu::RenderPass& pass) const {
    if (gpu) gpu->draw(pass, std::span<const BeamVertex>(vertices));
}

}  // namespace kr::renderer
