#pragma once
// The post-processing chain after the anti-aliasing resolve: bright parts extracted into
// quarter-size bloom targets, blurred there and at a sixteenth, then one compose pass onto the
// window image that adds bloom, light shafts toward the sun, lens ghosts, depth-based ambient
// occlusion and a vignette, grades, tone-maps (fitted ACES) and adds film grain. Strengths are
// constants; only the compose uniform changes per frame (Renderer::render writes it).
//
//   auto postfx = PostFx::create(device, layouts, programs, surface_format, w, h);
//   postfx.bind_inputs(scene_view, depth_view);   // after creation and after every resize
//   postfx.run(encoder, window_view);              // seven full-screen passes
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gpu.hpp"
#include "renderer/programs.hpp"
#include "renderer/targets.hpp"

namespace kr::renderer {

// Four f32 `a`, `b`, `c`, `d` (std140).
struct GenericU {
    float a, b, c, d;
};
static_assert(sizeof(GenericU) == 16);

inline constexpr float kBloomThreshold = 1.05f;

class PostFx {
public:
    // Everything but the input bind groups. The layouts and the program table are the
    // renderer's, so the post pipelines compile what the shader test checks.
    static PostFx create(std::shared_ptr<gpu::Device> device, const BindGroupLayouts& layouts,
                         const std::vector<PipelineProgram>& programs, gpu::TextureFormat surface_format,
                         std::uint32_t width, std::uint32_t height);

    // (Re)builds "postfx-extract-bg", "postfx-compose-bg-g0" and "postfx-compose-bg-g1". The
    // scene has the window image's size (compose reads it texel for pixel).
    void bind_inputs(std::shared_ptr<gpu::TextureView> scene, std::shared_ptr<gpu::TextureView> depth);
    // New bloom targets, texel sizes and their groups; nothing for an unchanged size. The input
    // groups keep the old targets until the next bind_inputs.
    void resize(std::uint32_t width, std::uint32_t height);
    // The seven passes, the last onto `window`; nothing before bind_inputs.
    void run(gpu::CommandEncoder& encoder, const std::shared_ptr<gpu::TextureView>& window) const;

    // Clears `target` to (0, 0, 0, 0), then draws one full-screen triangle with `group` as group 0.
    static void fullscreen_pass(gpu::CommandEncoder& encoder, const std::shared_ptr<gpu::TextureView>& target,
                                const std::shared_ptr<gpu::RenderPipeline>& pipeline,
                                const std::shared_ptr<gpu::BindGroup>& group, std::string label);

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Queue> queue;
    std::shared_ptr<gpu::Sampler> sampler;  // "postfx-sampler"
    RenderTarget bloom_a, bloom_b, bloom_a2, bloom_b2;
    // One module for the one-group passes and one for compose: GLSL pairs samplers with textures
    // per program, and compose pairs the bloom images of its second group too.
    std::shared_ptr<gpu::ShaderModule> shader, compose_shader;
    std::shared_ptr<gpu::BindGroupLayout> bgl_single, bgl_compose_extra;
    std::shared_ptr<gpu::PipelineLayout> layout_single, layout_compose;
    std::shared_ptr<gpu::Buffer> extract_uniform, blur_h_u, blur_v_u, blur_h2_u, blur_v2_u, downsample_u,
        compose_uniform;
    std::shared_ptr<gpu::RenderPipeline> extract_pipeline, blur_pipeline, downsample_pipeline,
        compose_pipeline;
    std::shared_ptr<gpu::BindGroup> blur_h_bg, blur_v_bg, blur_h2_bg, blur_v2_bg, downsample_bg;
    std::shared_ptr<gpu::BindGroup> extract_bg, compose_bg_g0, compose_bg_g1;  // absent until bind_inputs
    std::uint32_t width = 0;
    std::uint32_t height = 0;

private:
    void create_bloom_targets();
};

// The bloom target sizes of a window: a quarter and a sixteenth per side, at least 1.
struct BloomSizes {
    std::uint32_t w, h, w2, h2;
};
BloomSizes bloom_sizes(std::uint32_t width, std::uint32_t height);

}  // namespace kr::renderer
