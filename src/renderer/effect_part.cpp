#include "renderer/effect_part.hpp"

namespace kr::renderer {

std::array<QuadCorner, 6> quad_corners(glm::vec3 centre, glm::vec3 x_axis, glm::vec3 y_axis,
                                       float half_size) {
    const glm::vec3 x = x_axis * half_size;
    const glm::vec3 y = y_axis * half_size;
    const QuadCorner c00{centre - x - y, {0.0f, 0.0f}};
    const QuadCorner c10{centre + x - y, {1.0f, 0.0f}};
    const QuadCorner c11{centre + x + y, {1.0f, 1.0f}};
    const QuadCorner c01{centre - x + y, {0.0f, 1.0f}};
    return {c00, c10, c11, c00, c11, c01};
}

void push_quad(std::vector<QuadVertex>& out, glm::vec3 centre, glm::vec3 x_axis, glm::vec3 y_axis,
               float half_size, glm::vec4 colour) {
    for (const QuadCorner& c : quad_corners(centre, x_axis, y_axis, half_size)) {
        out.push_back({{c.position.x, c.position.y, c.position.z},
                       {c.uv.x, c.uv.y},
                       {colour.r, colour.g, colour.b, colour.a}});
    }
}

EffectGpu EffectGpu::create(gpu::Device& device, const PipelineProgram& program,
                            gpu::VertexBufferLayout layout, gpu::BlendState blend,
                            gpu::PrimitiveTopology topology, std::string vertex_buffer_label,
                            std::uint32_t capacity) {
    EffectGpu out;
    out.queue = device.queue();
    out.capacity = capacity;
    out.stride = layout.stride;
    out.pipeline = build_pipeline(device, program,
                                  {.buffers = {std::move(layout)},
                                   .target = {gpu::TextureFormat::Rgba16Float, blend},
                                   .primitive = {topology, gpu::FrontFace::Ccw, gpu::CullMode::None},
                                   .depth = gpu::DepthState{.format = gpu::TextureFormat::Depth32Float,
                                                            .write = false,
                                                            .compare = gpu::CompareFunction::LessEqual}});
    out.vertex_buffer = device.create_buffer({.label = std::move(vertex_buffer_label),
                                              .size = std::uint64_t{capacity} * out.stride,
                                              .usage = gpu::kBufferVertex | gpu::kBufferCopyDst});
    return out;
}

void EffectGpu::draw_bytes(gpu::RenderPass& pass, std::span<const std::uint8_t> bytes,
                           std::uint32_t count) const {
    if (count == 0 || !vertex_buffer) return;
    queue->write_buffer(*vertex_buffer, 0, bytes);
    pass.set_pipeline(pipeline.pipeline);
    pass.set_vertex_buffer(0, vertex_buffer);
    pass.draw(count);
}

}  // namespace kr::renderer
