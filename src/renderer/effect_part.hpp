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
#include <utility>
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

// The vertex part a quad builder writes; a vertex that extends QuadVertex gives its own.
inline QuadVertex& quad_part(QuadVertex& v) { return v; }

// An allocator whose value-initialisation leaves trivially copyable elements as they are: the
// vertex lists are rebuilt every frame and every vertex is written right after it is made room
// for, so zeroing them first would only double the writes.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        static_assert(std::is_trivially_copyable_v<U>);
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A per-frame vertex list of an effect part.
template <class V>
using VertexList = std::vector<V, UninitialisedAllocator<V>>;

// Room for `count` more vertices at the back of `out`, for writing in place.
template <class V>
V* grow(VertexList<V>& out, std::size_t count) {
    const std::size_t at = out.size();
    out.resize(at + count);
    return out.data() + at;
}

// The quad builder: the square centred on `centre` with half side `half_size` along the unit
// axes x and y, as six vertices of one colour written to out[0..5], corners (0,0) = centre - x
// - y, (1,0), (1,1), (0,0), (1,1), (0,1), each with its uv. Inline and written in place: every
// effect quad of a frame goes through it.
template <class V>
inline void write_quad(V* out, glm::vec3 centre, glm::vec3 x_axis, glm::vec3 y_axis, float half_size,
                       glm::vec4 colour) {
    const glm::vec3 x = x_axis * half_size;
    const glm::vec3 y = y_axis * half_size;
    const glm::vec3 p00 = centre - x - y;
    const glm::vec3 p10 = centre + x - y;
    const glm::vec3 p11 = centre + x + y;
    const glm::vec3 p01 = centre - x + y;
    const auto set = [&colour](V& vertex, const glm::vec3& p, float u, float v) {
        QuadVertex& q = quad_part(vertex);
        q.position[0] = p.x;
        q.position[1] = p.y;
        q.position[2] = p.z;
        q.uv[0] = u;
        q.uv[1] = v;
        q.colour[0] = colour.r;
        q.colour[1] = colour.g;
        q.colour[2] = colour.b;
        q.colour[3] = colour.a;
    };
    set(out[0], p00, 0.0f, 0.0f);
    set(out[1], p10, 1.0f, 0.0f);
    set(out[2], p11, 1.0f, 1.0f);
    set(out[3], p00, 0.0f, 0.0f);
    set(out[4], p11, 1.0f, 1.0f);
    set(out[5], p01, 0.0f, 1.0f);
}

// write_quad at the back of `out`.
inline void push_quad(VertexList<QuadVertex>& out, glm::vec3 centre, glm::vec3 x_axis, glm::vec3 y_axis,
                      float half_size, glm::vec4 colour) {
    write_quad(grow(out, 6), centre, x_axis, y_axis, half_size, colour);
}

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
    // A part drawing triangles of plain QuadVertex.
    static EffectGpu create_quads(gpu::Device& device, const PipelineProgram& program, gpu::BlendState blend,
                                  std::string vertex_buffer_label, std::uint32_t capacity) {
        return create(device, program, {.stride = sizeof(QuadVertex), .attributes = kQuadAttributes}, blend,
                      gpu::PrimitiveTopology::TriangleList, std::move(vertex_buffer_label), capacity);
    }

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
