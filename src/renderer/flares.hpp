#pragma once
// Coronas: additive, camera-facing halos ("flare-shader"). The map's flare points stay from one
// BSP upload to the next and show while they face the eye; the engine queues the others for one
// frame (muzzle flashes and the like), and each draw forgets those. Both share one cap of 512.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "renderer/effect_part.hpp"
#include "renderer/world_mesh.hpp"

namespace kr::renderer {

struct QueuedCorona {
    glm::vec4 colour{1.0f};
    glm::vec3 position{0.0f};
    float size = 0.0f;  // half the side of the quad
};

inline constexpr std::size_t kCoronaCount = 512;
inline constexpr std::uint32_t kFlareVertexCount = 3072;
inline constexpr float kMapFlareSize = 16.0f;

// How squarely a map flare faces the eye: 1 for a zero normal or an eye on the flare, else the
// cosine to the eye clamped to [0, 1].
float flare_facing(const MapFlare& flare, glm::vec3 eye);

class FlareRenderer {
public:
    FlareRenderer();
    static FlareRenderer create(gpu::Device& device, const PipelineProgram& program);

    // Replaces the map flares (the first 512); logs their number.
    void set_map_flares(const std::vector<MapFlare>& flares);
    // Appends a corona for the next draw when size > 0 and fewer than 512 map flares and
    // queued coronas exist.
    void queue(glm::vec3 position, glm::vec4 colour, float size);
    // The quads of the map flares that face the eye and of the queued coronas, which it
    // forgets.
    const VertexList<QuadVertex>& build(glm::vec3 eye, glm::vec3 right, glm::vec3 up);
    void draw(gpu::RenderPass& pass, glm::vec3 eye, glm::vec3 right, glm::vec3 up);
    void clear();
    bool empty() const { return map_flares.empty() && queued.empty(); }

    std::vector<MapFlare> map_flares;
    std::vector<QueuedCorona> queued;
    VertexList<QuadVertex> vertices;
    float map_flare_size = kMapFlareSize;
    std::optional<EffectGpu> gpu;  // "flare-pipeline", "flare-vbuf"
};

}  // namespace kr::renderer
