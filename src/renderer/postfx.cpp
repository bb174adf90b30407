/*
 * Builds and runs the bloom and compose chain. create makes what outlives a window size (sampler,
 * uniform buffers, pipelines) and ends with the size-dependent targets; bind_inputs then attaches
 * the scene and depth views, and run records the passes. Each bloom level is a pair of targets
 * that swap source and destination while blurring, and the finished levels end up in bloom_a and
 * bloom_a2. A resize to another size must be followed by bind_inputs, because the compose group
 * holds views of those two targets.
 */
#include "renderer/postfx.hpp"

#include <algorithm>

#include "common/bytes.hpp"
#include "renderer/frame.hpp"

namespace kr::renderer {

namespace {

using common::bytes_of;

constexpr gpu::TextureUsage kBloomUsage = gpu::kTextureRenderAttachment | gpu::kTextureBinding;

// The copy-destination usage lets the queue overwrite a buffer later, so a bind group that holds
// it need not be rebuilt for new values.
std::shared_ptr<gpu::Buffer> uniform(gpu::Device& device, std::string label,
                                     std::span<const std::uint8_t> data) {
    return device.create_buffer_init(
        {.label = std::move(label), .size = data.size(), .usage = gpu::kBufferUniform | gpu::kBufferCopyDst},
        data);
}

// For a 480 by 270 source and a horizontal blur this gives {1/480, 1/270, 1, 0}. Both sides must
// be non-zero, which bloom_sizes guarantees.
GenericU texel_step(std::uint32_t w, std::uint32_t h, float dx, float dy) {
    return {1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h), dx, dy};
}

}  // namespace

// Integer division drops the remainder: 1920 by 1080 gives 480 by 270 and 120 by 67. The lower
// bound matters for small windows, where 3 by 3 would otherwise give targets with no texels.
BloomSizes bloom_sizes(std::uint32_t width, std::uint32_t height) {
    return {std::max(width / 4, 1u), std::max(height / 4, 1u), std::max(width / 16, 1u),
            std::max(height / 16, 1u)};
}

PostFx PostFx::create(std::shared_ptr<gpu::Device> device, const BindGroupLayouts& layouts,
                      const std::vector<PipelineProgram>& programs, gpu::TextureFormat surface_format,
                      std::uint32_t width, std::uint32_t height) {
    PostFx p;
    p.device = device;
    p.queue = device->queue();
    gpu::Device& d = *device;
    p.sampler = d.create_sampler({.label = "postfx-sampler"});
    // Clamped before anything is derived from them: create_bloom_targets reads these fields, and
    // resize compares its clamped arguments with them.
    p.width = std::max(width, 1u);
    p.height = std::max(height, 1u);
    p.bgl_single = layouts.postfx_single;
    p.bgl_compose_extra = layouts.postfx_compose_extra;

    const BloomSizes s = bloom_sizes(p.width, p.height);
    p.extract_uniform = uniform(d, "postfx-extract-uniform", bytes_of(GenericU{kBloomThreshold, 0, 0, 0}));
    p.blur_h_u = uniform(d, "blur-h-u", bytes_of(texel_step(s.w, s.h, 1, 0)));
    p.blur_v_u = uniform(d, "blur-v-u", bytes_of(texel_step(s.w, s.h, 0, 1)));
    p.blur_h2_u = uniform(d, "blur-h2-u", bytes_of(texel_step(s.w2, s.h2, 1, 0)));
    p.blur_v2_u = uniform(d, "blur-v2-u", bytes_of(texel_step(s.w2, s.h2, 0, 1)));
    p.downsample_u = uniform(d, "downsample-u", bytes_of(texel_step(s.w, s.h, 0, 0)));
    const ComposeUParam initial{kBloomIntensity, kExposure, 0.0f, 0.0f, {0.5f, 0.5f}, {0.0f, 0.0f}};
    p.compose_uniform = uniform(d, "postfx-compose-uniform", bytes_of(initial));

    // No vertex buffers are described, so the vertex stage can place its three vertices only from
    // their index. With culling off, their winding does not matter.
    auto build = [&](std::string_view label, gpu::TextureFormat format) {
        return build_pipeline(
            d, find_program(programs, label),
            {.target = {format, std::nullopt},
             .primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::None}});
    };
    // The three one-group programs share source and layout, but build_pipeline makes a new module
    // and layout on each call; the ones kept here are those of the extract pipeline. The format
    // must match the one create_bloom_targets gives the bloom targets.
    const BuiltPipeline extract = build("postfx-extract", gpu::TextureFormat::Rgba16Float);
    p.shader = extract.shader;
    p.layout_single = extract.layout;
    p.extract_pipeline = extract.pipeline;
    p.blur_pipeline = build("postfx-blur", gpu::TextureFormat::Rgba16Float).pipeline;
    p.downsample_pipeline = build("postfx-downsample", gpu::TextureFormat::Rgba16Float).pipeline;
    const BuiltPipeline compose = build("postfx-compose", surface_format);
    p.compose_shader = compose.shader;
    p.layout_compose = compose.layout;
    p.compose_pipeline = compose.pipeline;

    // Comes last because it reads the size, sampler, group layout and uniform buffers set above.
    p.create_bloom_targets();
    return p;
}

void PostFx::create_bloom_targets() {
    gpu::Device& d = *device;
    const BloomSizes s = bloom_sizes(width, height);
    bloom_a = make_target(d, "bloom-a", gpu::TextureFormat::Rgba16Float, s.w, s.h, kBloomUsage);
    bloom_b = make_target(d, "bloom-b", gpu::TextureFormat::Rgba16Float, s.w, s.h, kBloomUsage);
    bloom_a2 = make_target(d, "bloom-a2", gpu::TextureFormat::Rgba16Float, s.w2, s.h2, kBloomUsage);
    bloom_b2 = make_target(d, "bloom-b2", gpu::TextureFormat::Rgba16Float, s.w2, s.h2, kBloomUsage);
    // The slots follow layouts.postfx_single: sampler at 0, source image at 1, uniform at 2.
    auto group = [&](std::string label, const RenderTarget& source, const std::shared_ptr<gpu::Buffer>& u) {
        return d.create_bind_group(std::move(label), bgl_single, {{0, sampler}, {1, source.view}, {2, u}});
    };
    // Each group is named after the pass that reads it, not the target written: the horizontal
    // blur reads bloom_a and writes bloom_b, the vertical one goes back.
    blur_h_bg = group("blur-h-bg", bloom_a, blur_h_u);
    blur_v_bg = group("blur-v-bg", bloom_b, blur_v_u);
    blur_h2_bg = group("blur-h2-bg", bloom_a2, blur_h2_u);
    blur_v2_bg = group("blur-v2-bg", bloom_b2, blur_v2_u);
    downsample_bg = group("downsample-bg", bloom_a, downsample_u);
}

void PostFx::bind_inputs(std::shared_ptr<gpu::TextureView> scene, std::shared_ptr<gpu::TextureView> depth) {
    gpu::Device& d = *device;
    extract_bg = d.create_bind_group("postfx-extract-bg", bgl_single,
                                     {{0, sampler}, {1, scene}, {2, extract_uniform}});
    // Group 0 of compose has the same layout as the other passes, so slot 2 has to be filled; the
    // extract uniform serves for that.
    compose_bg_g0 = d.create_bind_group("postfx-compose-bg-g0", bgl_single,
                                        {{0, sampler}, {1, scene}, {2, extract_uniform}});
    compose_bg_g1 = d.create_bind_group(
        "postfx-compose-bg-g1", bgl_compose_extra,
        {{0, bloom_a.view}, {1, bloom_a2.view}, {2, compose_uniform}, {3, std::move(depth)}});
}

void PostFx::resize(std::uint32_t new_width, std::uint32_t new_height) {
    new_width = std::max(new_width, 1u);
    new_height = std::max(new_height, 1u);
    // Compared after clamping, so 0 by 0 counts as unchanged on a 1 by 1 chain. Returning here
    // keeps the targets and therefore the input groups valid.
    if (new_width == width && new_height == height) return;
    width = new_width;
    height = new_height;
    const BloomSizes s = bloom_sizes(width, height);
    queue->write_buffer(*blur_h_u, 0, bytes_of(texel_step(s.w, s.h, 1, 0)));
    queue->write_buffer(*blur_v_u, 0, bytes_of(texel_step(s.w, s.h, 0, 1)));
    queue->write_buffer(*blur_h2_u, 0, bytes_of(texel_step(s.w2, s.h2, 1, 0)));
    queue->write_buffer(*blur_v2_u, 0, bytes_of(texel_step(s.w2, s.h2, 0, 1)));
    create_bloom_targets();
}

// The order carries the data: extract fills a, the blurs go a to b to a, the downsample copies the
// blurred a into a2, and the second level goes a2 to b2 to a2. Compose then reads a and a2, so a
// blur added or dropped singly would leave the result in the wrong target.
void PostFx::run(gpu::CommandEncoder& encoder, const std::shared_ptr<gpu::TextureView>& window) const {
    if (!extract_bg || !compose_bg_g0 || !compose_bg_g1) return;
    fullscreen_pass(encoder, bloom_a.view, extract_pipeline, extract_bg, "postfx-extract-pass");
    fullscreen_pass(encoder, bloom_b.view, blur_pipeline, blur_h_bg, "postfx-blur-h-pass");
    fullscreen_pass(encoder, bloom_a.view, blur_pipeline, blur_v_bg, "postfx-blur-v-pass");
    fullscreen_pass(encoder, bloom_a2.view, downsample_pipeline, downsample_bg, "postfx-downsample-pass");
    fullscreen_pass(encoder, bloom_b2.view, blur_pipeline, blur_h2_bg, "postfx-blur-h2-pass");
    fullscreen_pass(encoder, bloom_a2.view, blur_pipeline, blur_v2_bg, "postfx-blur-v2-pass");
    auto pass =
        encoder.begin_render_pass({.label = "postfx-compose-pass",
                                   .color = gpu::ColorAttachment{window, std::array{0.0, 0.0, 0.0, 1.0}}});
    pass.set_pipeline(compose_pipeline);
    pass.set_bind_group(0, compose_bg_g0);
    pass.set_bind_group(1, compose_bg_g1);
    pass.draw(3);
}

// The image inside the group must not be the target itself, since a pass cannot sample what it
// renders to; this is why each level has two targets.
void PostFx::fullscreen_pass(gpu::CommandEncoder& encoder, const std::shared_ptr<gpu::TextureView>& target,
                             const std::shared_ptr<gpu::RenderPipeline>& pipeline,
                             const std::shared_ptr<gpu::BindGroup>& group, std::string label) {
    auto pass = encoder.begin_render_pass(
        {.label = std::move(label), .color = gpu::ColorAttachment{target, std::array{0.0, 0.0, 0.0, 0.0}}});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group);
    pass.draw(3);
}

}  // namespace kr::renderer
