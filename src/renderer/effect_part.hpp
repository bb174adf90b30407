#pragma once
// What the four effect parts (decals, particles, coronas, beams) share: the 36-byte vertex of
// surface and camera-facing quads with its one corner order, and the GPU side of a part (one
// pipeline over the camera group, one fixed-size vertex buffer written and drawn once a frame).
// The vertex lists are built on the CPU, so everything but EffectGpu works without a device.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <glm/glm.hpp>

#include "gpu/gpu.hpp"
#include "renderer/programs.hpp"

namespace kr::renderer {

// Position, uv (0 or 1 at the corners) and colour of one quad corner.
struct QuadVertex {
    float position[3];
    float uv[2];
    float colour[4];
};
static_assert(sizeof(QuadVertex) == 36);
static_assert(offsetof(QuadVertex, uv) == 12);
static_assert(offsetof(QuadVertex, colour) == 20);

// Locations 0-2 of a vertex that starts with a QuadVertex.
inline const std::vector<gpu::VertexAttribute> kQuadAttributes = {
    {gpu::VertexFormat::Float32x3, 0, 0},
    {gpu::VertexFormat::Float32x2, 12, 1},
    {gpu::VertexFormat::Float32x4, 20, 2},
};

struct QuadCorner {
    glm::vec3 position;
    glm::vec2 uv;
};

// The six corners of the square centred on `centre` with half side `half_size` along the unit
// axes x and y, as two triangles: uv (0,0), (1,0), (1,1), (0,0), (1,1), (0,1).
std::array<QuadCorner, 6> quad_corners(glm::vec3 centre, glm::vec3 x_axis, glm::vec3 y_axis, float half_size);

// quad_corners as six QuadVertex of one colour, appended to `out`.
void push_quad(std::vector<QuadVertex>& out, glm::vec3 centre, glm::vec3 x_axis, glm::vec3 y_axis,
               float half_size, glm::vec4 colour);

// Blending of the effect pipelines.
inline constexpr gpu::BlendState kAlphaBlend{{gpu::BlendFactor::SrcAlpha, gpu::BlendFactor::OneMinusSrcAlpha},
                                             {gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha}};
inline constexpr gpu::BlendState kAdditiveBlend{{gpu::BlendFactor::One, gpu::BlendFactor::One},
                                                {gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha}};
inline constexpr gpu::BlendState kBeamBlend{{gpu::BlendFactor::SrcAlpha, gpu::BlendFactor::One},
                                            {gpu::BlendFactor::One, gpu::BlendFactor::One}};

// One effect part on the GPU. Its pipeline tests depth (less-or-equal) without writing it and
// culls nothing.
struct EffectGpu {
    std::shared_ptr<gpu::Queue> queue;
    BuiltPipeline pipeline;
    std::shared_ptr<gpu::Buffer> vertex_buffer;
    std::uint32_t capacity = 0;  // vertices the buffer holds
    std::uint32_t stride = 0;

    static EffectGpu create(gpu::Device& device, const PipelineProgram& program,
                            gpu::VertexBufferLayout layout, gpu::BlendState blend,
                            gpu::PrimitiveTopology topology, std::string vertex_buffer_label,
                            std::uint32_t capacity);

    // Writes the first `capacity` vertices at most and draws them (nothing for none). The camera
    // group is already bound as group 0.
    template <class V>
    void draw(gpu::RenderPass& pass, std::span<const V> vertices) const {
        static_assert(std::is_trivially_copyable_v<V>);
        const std::size_t count = std::min<std::size_t>(vertices.size(), capacity);
        draw_bytes(pass, {reinterpret_cast<const std::uint8_t*>(vertices.data()), count * sizeof(V)},
                   static_cast<std::uint32_t>(count));
    }

private:
    void draw_bytes(gpu::RenderPass& pass, std::span<const std::uint8_t> bytes, std::uint32_t count) const;
};

}  // namespace kr::renderer
