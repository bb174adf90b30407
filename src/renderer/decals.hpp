#pragma once
// Timed marks on surfaces (impact marks, blood) and the blob shadows re-queued every frame,
// drawn as quads one unit off the hit surface with procedural patterns ("decal-shader"). The
// timed queue keeps the newest 1024 and loses each decal when its life is over; the frame list
// holds what the engine queues anew every frame and is emptied at the end of every render, so a
// shadow's darkness does not depend on the frame rate.
//
//   renderer.add_decal({colour, position, normal, 12.0f, now, 30.0f, DecalPattern::Blood});
//   renderer.add_frame_decal(shadow);  // every frame
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "renderer/effect_part.hpp"

namespace kr::renderer {

// The shader's pattern numbers; any other number draws the bullet hole.
enum class DecalPattern : std::uint8_t {
    BulletHole = 0,
    Scorch = 1,
    Blood = 2,
    PlasmaBurn = 3,
    RailScar = 4,
    LightningBurn = 5,
    SoftDisc = 6,  // blob shadows: the tint's colour, fading out from the centre
};

struct Decal {
    glm::vec4 colour{1.0f};  // the tint; alpha scales the mark's opacity
    glm::vec3 position{0.0f};
    glm::vec3 normal{0.0f, 0.0f, 1.0f};  // need not be unit length
    float size = 0.0f;                   // half the side of the square
    float spawn_time = 0.0f;
    float life = 0.0f;
    DecalPattern pattern = DecalPattern::BulletHole;
};

// The quad vertex with the pattern and the spawn time the shader reads flat.
struct DecalVertex {
    QuadVertex quad;
    std::uint32_t pattern;
    float spawn_time;
};
static_assert(sizeof(DecalVertex) == 44);
static_assert(offsetof(DecalVertex, pattern) == 36);
static_assert(offsetof(DecalVertex, spawn_time) == 40);
inline QuadVertex& quad_part(DecalVertex& v) { return v.quad; }

inline constexpr std::size_t kDecalCount = 1024;
inline constexpr std::uint32_t kDecalVertexCount = 6144;

// The opacity factor at `age` of a decal living `life`: full until three quarters, then down
// to 0 at the end.
float decal_fade(float age, float life);

// The unit normal (straight up for a zero one) and the tangent and bitangent of a decal.
struct DecalBasis {
    glm::vec3 normal;
    glm::vec3 tangent;
    glm::vec3 bitangent;
};
DecalBasis decal_basis(glm::vec3 normal);

class DecalRenderer {
public:
    // Queues only; draw needs create's GPU side.
    DecalRenderer();
    static DecalRenderer create(gpu::Device& device, const PipelineProgram& program);

    // Appends at the back, dropping the oldest first when 1024 are queued.
    void add(const Decal& decal);
    // For this frame only; past 1024 the request is dropped.
    void add_frame(const Decal& decal);
    // Keeps, in order, the decals with life > t - spawn_time (a NaN life goes).
    void expire(float t);
    // Rebuilds the vertex list for time t: the frame decals, then the newest timed decals that
    // fit in the 6144 vertices. Returns it.
    const VertexList<DecalVertex>& build(float t);
    // build, then one upload and one draw.
    void draw(gpu::RenderPass& pass, float t);
    // What a frame leaves: the frame list is emptied.
    void end_frame() { frame_decals.clear(); }
    // Both lists emptied (a new level).
    void clear();
    bool empty() const { return queue.empty() && frame_decals.empty(); }

    std::deque<Decal> queue;
    std::vector<Decal> frame_decals;
    VertexList<DecalVertex> vertices;
    std::optional<EffectGpu> gpu;  // "decal-pipeline", "decal-vbuf"
};

}  // namespace kr::renderer
