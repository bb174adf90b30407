#pragma once
// Thin additive lines in world space (rail trails, lightning bolts): one per-frame list of
// vertex pairs, drawn as a line list in the "beam-pass". The scene empties the list once a
// frame and may append pairs directly; the two generators append whole beams, a spiral around
// a segment and a jagged bolt whose jitter and brightness come from its seed alone. A beam that
// would take the list past 8192 vertices is left out whole.
//
//   renderer.beams.clear();                      // the scene's reset
//   push_lightning_beam(renderer.beams.vertices, from, to, colour, 6.0f, 14, seed);
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "renderer/effect_part.hpp"

namespace kr::renderer {

struct BeamVertex {
    float position[3];
    float colour[4];
};
static_assert(sizeof(BeamVertex) == 28);
static_assert(offsetof(BeamVertex, colour) == 12);

inline constexpr std::uint32_t kBeamVertexCount = 8192;

// `segments` (at least 4) straight pieces spiralling `turns` times around start-end with an
// envelope of `radius` that is 0 at both ends, the colour running from start to end colour.
void push_helix_beam(VertexList<BeamVertex>& vertices, glm::vec3 start, glm::vec3 end, glm::vec4 start_colour,
                     glm::vec4 end_colour, float radius, float turns, std::uint32_t segments);

// `segments` (at least 2) pieces from start to end, the inner points pushed off the line by up to
// `amplitude`, each piece's alpha scaled by a brightness in [0.8, 1).
void push_lightning_beam(VertexList<BeamVertex>& vertices, glm::vec3 start, glm::vec3 end, glm::vec4 colour,
                         float amplitude, std::uint32_t segments, std::uint64_t seed);

class BeamRenderer {
public:
    BeamRenderer();
    static BeamRenderer create(gpu::Device& device, const PipelineProgram& program);

    // Draws the first 8192 vertices.
    void draw(gpu::RenderPass& pass) const;
    void clear() { vertices.clear(); }
    bool empty() const { return vertices.empty(); }

    VertexList<BeamVertex> vertices;
    std::optional<EffectGpu> gpu;  // "beam-pipeline", "beam-vbuf"
};

}  // namespace kr::renderer
