#pragma once
// What each of the renderer's pipelines compiles: its shader source with the sampler pairs,
// its vertex and fragment entries, and its pipeline layout (the bind-group layouts in group
// order). The renderer builds its pipelines from this table and the shader test compiles every
// stage of it offline, so both see the same text. The bind-group layouts are plain descriptions
// and need no device.
#include <memory>
#include <string_view>
#include <vector>

#include "gpu/gpu.hpp"

namespace kr::renderer {

// The bind-group layouts the renderer shares between its parts.
struct BindGroupLayouts {
    std::shared_ptr<gpu::BindGroupLayout> camera;                // "camera-bgl"
    std::shared_ptr<gpu::BindGroupLayout> lightmap;              // "lightmap-bgl"
    std::shared_ptr<gpu::BindGroupLayout> ssr;                   // "ssr-bgl"
    std::shared_ptr<gpu::BindGroupLayout> shadow;                // "shadow-bgl"
    std::shared_ptr<gpu::BindGroupLayout> shadow_pass;           // "shadow-pass-bgl"
    std::shared_ptr<gpu::BindGroupLayout> taa;                   // "taa-bgl"
    std::shared_ptr<gpu::BindGroupLayout> postfx_single;         // "postfx-bgl-single"
    std::shared_ptr<gpu::BindGroupLayout> postfx_compose_extra;  // "postfx-bgl-compose-extra"
    std::shared_ptr<gpu::BindGroupLayout> material;              // "material-bgl"
    std::shared_ptr<gpu::BindGroupLayout> dlight;                // "dlight-bgl"
    std::shared_ptr<gpu::BindGroupLayout> fog;                   // "fog-bgl"
    std::shared_ptr<gpu::BindGroupLayout> text;                  // "text-bgl"
    std::shared_ptr<gpu::BindGroupLayout> sky_cubemap;           // "sky-cubemap-bgl"
    std::shared_ptr<gpu::BindGroupLayout> terrain_params;        // "terrain-params-bgl"
    std::shared_ptr<gpu::BindGroupLayout> drone_material;        // "drone-material-bgl"
    std::shared_ptr<gpu::BindGroupLayout> md3_model;             // "md3-model-bgl"
};
BindGroupLayouts make_bind_group_layouts();

struct ShaderProgram {
    std::string_view label;  // the shader module's
    std::string_view source;
    std::vector<gpu::SamplerPair> samplers;
};

struct PipelineProgram {
    std::string_view label;  // the pipeline's
    ShaderProgram shader;
    std::string_view vertex_entry;
    std::string_view fragment_entry;  // empty: depth only
    std::string_view layout_label;
    std::vector<std::shared_ptr<gpu::BindGroupLayout>> groups;
};

// Every pipeline of the renderer, built from these layouts.
std::vector<PipelineProgram> pipeline_programs(const BindGroupLayouts& layouts);

// The entry of `label`; the table is ours, so a missing label is a programming error.
const PipelineProgram& find_program(const std::vector<PipelineProgram>& programs, std::string_view label);

// The module, the pipeline layout and the pipeline of one program. `fragment` is the colour
// target (ignored for a depth-only program).
struct BuiltPipeline {
    std::shared_ptr<gpu::ShaderModule> shader;
    std::shared_ptr<gpu::PipelineLayout> layout;
    std::shared_ptr<gpu::RenderPipeline> pipeline;
};
struct PipelineState {
    std::vector<gpu::VertexBufferLayout> buffers{};
    gpu::ColorTargetState target{};
    gpu::PrimitiveState primitive{};
    std::optional<gpu::DepthState> depth{};
};
BuiltPipeline build_pipeline(gpu::Device& device, const PipelineProgram& program, PipelineState state);
// What the opaque scene pipelines share: "hdr-color" replaced, "depth" written and tested less.
PipelineState opaque_scene_state(std::vector<gpu::VertexBufferLayout> buffers, gpu::PrimitiveState primitive);

}  // namespace kr::renderer
