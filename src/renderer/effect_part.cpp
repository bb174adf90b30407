/*
 * Builds one pipeline and one fixed-size vertex buffer per effect part, then uploads and draws
 * that part's vertices inside a pass the caller has opened. create fills the members that
 * draw_bytes reads, and draw has already cut the bytes and count to capacity before they arrive
 * here.
 */
#include "renderer/effect_part.hpp"

namespace kr::renderer {

EffectGpu EffectGpu::create(gpu::Device& device, const PipelineProgram& program,
                            gpu::VertexBufferLayout layout, gpu::BlendState blend,
                            gpu::PrimitiveTopology topology, std::string vertex_buffer_label,
                            std::uint32_t capacity) {
    EffectGpu out;
    out.queue = device.queue();
    out.capacity = capacity;
    // Read before layout is moved into the pipeline description below.
    out.stride = layout.stride;
    out.pipeline = build_pipeline(device, program,
                                  {.buffers = {std::move(layout)},
                                   .target = {gpu::TextureFormat::Rgba16Float, blend},
                                   .primitive = {topology, gpu::FrontFace::Ccw, gpu::CullMode::None},
                                   .depth = gpu::DepthState{.format = gpu::TextureFormat::Depth32Float,
                                                            .write = false,
                                                            .compare = gpu::CompareFunction::LessEqual}});
    // The capacity is widened before the multiplication, so the byte size cannot wrap at 32 bits.
    out.vertex_buffer = device.create_buffer({.label = std::move(vertex_buffer_label),
                                              .size = std::uint64_t{capacity} * out.stride,
                                              .usage = gpu::kBufferVertex | gpu::kBufferCopyDst});
    return out;
}

void EffectGpu::draw_bytes(gpu::RenderPass& pass, std::span<const std::uint8_t> bytes,
                           std::uint32_t count) const {
    if (count == 0 || !vertex_buffer) return;
    // Each call writes from offset 0, so a second one in the same frame would overwrite the first
    // one's vertices.
    queue->write_buffer(*vertex_buffer, 0, bytes);
    pass.set_pipeline(pipeline.pipeline);
    pass.set_vertex_buffer(0, vertex_buffer);
    pass.draw(count);
}

}  // namespace kr::renderer
