// attach_materials and the world pipelines it leaves to be built on first use.
#include "common/log.hpp"
#include "renderer/material.hpp"
#include "renderer/renderer.hpp"

namespace kr::renderer {

namespace {

constexpr std::string_view kTarget = "kr_renderer::material";

// Opaque and alpha-tested surfaces get no blend state, so their colour replaces what the target
// holds. Both blended modes share the second factor pair (One, OneMinusSrcAlpha), which
// accumulates alpha: 0.5 drawn over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
std::optional<gpu::BlendState> blend_state(BlendMode mode) {
    using F = gpu::BlendFactor;
    switch (mode) {
        case BlendMode::AlphaBlend:
            return gpu::BlendState{{F::SrcAlpha, F::OneMinusSrcAlpha}, {F::One, F::OneMinusSrcAlpha}};
        case BlendMode::Additive:
            return gpu::BlendState{{F::One, F::One}, {F::One, F::OneMinusSrcAlpha}};
        case BlendMode::Opaque:
        case BlendMode::AlphaTest:
            break;
    }
    return std::nullopt;
}

}  // namespace

// Builds the pipeline on the first request for a mode and water pair and hands back the same slot
// afterwards. The reference points at the slot itself, not at a copy.
const std::shared_ptr<gpu::RenderPipeline>& WorldPipelines::get(BlendMode mode, bool water) {
    // A mode of value m owns slots 2m (water) and 2m + 1 (dry), so no two pairs collide.
    auto& slot = pipelines[static_cast<std::uint8_t>(static_cast<unsigned>(mode) * 2 + (water ? 0 : 1))];
    if (slot) return slot;
    const bool blended = mode == BlendMode::AlphaBlend || mode == BlendMode::Additive;
    // The entry name must exist in the shader module: an alpha-tested dry surface asks for
    // "fs_main_alphatest_dry".
    const std::string entry =
        std::string(mode == BlendMode::AlphaTest ? "fs_main_alphatest" : "fs_main") + (water ? "" : "_dry");
    // Blended surfaces test depth without writing it, so one drawn first does not hide another
    // drawn later behind it.
    slot = device->create_render_pipeline({
        .label = "world-material-pipeline",
        .layout = layout,
        .vertex = {shader, "vs_main", {world_vertex_layout()}},
        .fragment = gpu::FragmentState{shader, entry, {format, blend_state(mode)}},
        .primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Cw, gpu::CullMode::Back},
        .depth = gpu::DepthState{.format = gpu::TextureFormat::Depth32Float,
                                 .write = !blended,
                                 .compare = gpu::CompareFunction::Less},
    });
    return slot;
}

// Builds every part in a local and stores them only at the end, so the renderer never holds a
// half-built set while creation runs. The registry and images are taken by value and moved into
// the cache.
void attach_materials(Renderer& renderer, ShaderRegistry registry, image::ImageCache images) {
    gpu::Device& d = *renderer.device;
    // 1. The cache and its fallback.
    MaterialCache cache = MaterialCache::create(renderer.device, renderer.queue, std::move(registry),
                                                std::move(images), renderer.material_bgl);
    // 2. One module and one layout for the four pipelines; the program table holds what the
    // shader test compiles.
    const PipelineProgram& program = find_program(renderer.programs, "world-material-pipeline");
    // Only the shared inputs are filled in here; get() makes each render pipeline when it is first
    // asked for.
    WorldPipelines pipelines;
    pipelines.device = renderer.device;
    pipelines.shader = d.create_shader_module(
        {std::string(program.shader.label), std::string(program.shader.source), program.shader.samplers});
    pipelines.layout = d.create_pipeline_layout(std::string(program.layout_label), program.groups);
    pipelines.format = gpu::TextureFormat::Rgba16Float;
    // 3. A new MD3 part, with an empty model cache.
    Md3Renderer md3 =
        Md3Renderer::create(renderer.device, renderer.queue, find_program(renderer.programs, "md3-pipeline"),
                            gpu::TextureFormat::Rgba16Float);
    // 4.
    KR_DEBUG(kTarget, "renderer: matériaux attachés");
    // These stores must precede build_world_lists, which resolves the world against them.
    // Replacing md3 also drops the models and queued instances of an earlier one.
    renderer.material_cache = std::move(cache);
    renderer.world_pipelines = std::move(pipelines);
    renderer.md3 = std::move(md3);
    // A world uploaded before now is resolved against the new materials.
    renderer.build_world_lists();
}

}  // namespace kr::renderer
