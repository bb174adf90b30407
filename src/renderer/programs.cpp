/*
 * Describes the renderer's pipelines as data and turns one description into GPU objects.
 * make_bind_group_layouts defines the resource slots, pipeline_programs combines them with shader
 * sources, entry points and sampler pairs, and find_program picks an entry that build_pipeline
 * compiles together with the caller's fixed-function state. Slot numbers, the order of groups and
 * the sampler pairs all refer to one another and to the shader text, so a change to one has to be
 * carried through the others.
 */
#include "renderer/programs.hpp"

#include <cassert>
#include <string>

#include "renderer/shaders.hpp"

namespace kr::renderer {

namespace {

using gpu::kStageFragment;
using gpu::kStageVertex;

std::shared_ptr<gpu::BindGroupLayout> layout(std::string label,
                                             std::vector<gpu::BindGroupLayoutEntry> entries) {
    return std::make_shared<gpu::BindGroupLayout>(std::move(label), std::move(entries));
}

// The sample type and dimension have to agree with how the shader declares the image; array and
// cube images are spelled out where they are used.
constexpr gpu::TextureBinding kFloatTexture{gpu::TextureSampleType::Float, gpu::ViewDimension::D2};
constexpr gpu::TextureBinding kDepthTexture{gpu::TextureSampleType::Depth, gpu::ViewDimension::D2};
constexpr gpu::SamplerBinding kFiltering{gpu::SamplerBindingType::Filtering};

}  // namespace

// Makes new layout objects on each call. The struct is then passed both to pipeline_programs and
// to the code that creates bind groups, such as PostFx::create, so that both sides work from the
// same descriptions.
BindGroupLayouts make_bind_group_layouts() {
    BindGroupLayouts out;
    out.camera = layout("camera-bgl", {{0, kStageVertex | kStageFragment, gpu::UniformBinding{}}});
    out.lightmap = layout(
        "lightmap-bgl",
        {{0, kStageFragment, gpu::TextureBinding{gpu::TextureSampleType::Float, gpu::ViewDimension::D2Array}},
         {1, kStageFragment, kFiltering}});
    out.ssr = layout("ssr-bgl", {{0, kStageFragment, kFloatTexture},
                                 {1, kStageFragment, kDepthTexture},
                                 {2, kStageFragment, kFiltering}});
    // The comparison sampler makes a lookup return the result of a depth test instead of the
    // stored depth.
    out.shadow =
        layout("shadow-bgl", {{0, kStageVertex | kStageFragment, gpu::UniformBinding{}},
                              {1, kStageFragment, kDepthTexture},
                              {2, kStageFragment, gpu::SamplerBinding{gpu::SamplerBindingType::Comparison}}});
    // Visible to the vertex stage alone, as the shadow pipeline has no fragment stage.
    out.shadow_pass = layout("shadow-pass-bgl", {{0, kStageVertex, gpu::UniformBinding{}}});
    out.taa = layout("taa-bgl", {{0, kStageFragment, kFloatTexture},
                                 {1, kStageFragment, kFloatTexture},
                                 {2, kStageFragment, kFiltering}});
    // PostFx fills these slots in the same order for its extract, blur and downsample passes and
    // for group 0 of compose.
    out.postfx_single = layout("postfx-bgl-single", {{0, kStageFragment, kFiltering},
                                                     {1, kStageFragment, kFloatTexture},
                                                     {2, kStageFragment, gpu::UniformBinding{}}});
    // Has no sampler of its own: the compose program pairs the two bloom images here with the
    // sampler in slot 0 of group 0.
    out.postfx_compose_extra = layout("postfx-bgl-compose-extra", {{0, kStageFragment, kFloatTexture},
                                                                   {1, kStageFragment, kFloatTexture},
                                                                   {2, kStageFragment, gpu::UniformBinding{}},
                                                                   {3, kStageFragment, kDepthTexture}});
    out.material = layout("material-bgl", {{0, kStageFragment, kFloatTexture},
                                           {1, kStageFragment, kFiltering},
                                           {2, kStageVertex | kStageFragment, gpu::UniformBinding{}}});
    out.dlight = layout("dlight-bgl", {{0, kStageFragment, gpu::UniformBinding{}}});
    out.fog = layout("fog-bgl", {{0, kStageFragment, gpu::UniformBinding{}}});
    out.text = layout("text-bgl", {{0, kStageFragment, kFloatTexture}, {1, kStageFragment, kFiltering}});
    out.sky_cubemap = layout(
        "sky-cubemap-bgl",
        {{0, kStageFragment, gpu::TextureBinding{gpu::TextureSampleType::Float, gpu::ViewDimension::Cube}},
         {1, kStageFragment, kFiltering}});
    out.terrain_params =
        layout("terrain-params-bgl", {{0, kStageVertex | kStageFragment, gpu::UniformBinding{}}});
    // The images sit in slots 0, 2 and 3 around the sampler in slot 1, which the pairs of the
    // drone program mirror.
    out.drone_material = layout("drone-material-bgl", {{0, kStageFragment, kFloatTexture},
                                                       {1, kStageFragment, kFiltering},
                                                       {2, kStageFragment, kFloatTexture},
                                                       {3, kStageFragment, kFloatTexture},
                                                       {4, kStageFragment, gpu::UniformBinding{}}});
    out.md3_model = layout("md3-model-bgl", {{0, kStageVertex | kStageFragment, gpu::UniformBinding{}}});
    return out;
}

// The sampler pairs below read image first, sampler second, each as group and binding. For taa,
// {{0, 1}, {0, 2}} joins the image in slot 1 of group 0 to the sampler in slot 2. Programs with an
// empty list sample no images. Labels and entry names are string literals, so their views stay
// valid however long the table is kept.
std::vector<PipelineProgram> pipeline_programs(const BindGroupLayouts& l) {
    const ShaderProgram taa{"taa-shader", shaders::kTaa, {{{0, 0}, {0, 2}}, {{0, 1}, {0, 2}}}};
    const ShaderProgram shadow{"shadow-pipeline-shader", shaders::kShadow, {}};
    // Group 1 is the lightmap layout in this program's group list, with the array image in slot 0
    // and its sampler in slot 1.
    const ShaderProgram world{"world-shader", shaders::kWorld, {{{1, 0}, {1, 1}}}};
    // GLSL ties samplers to textures: the compose pipeline pairs the bloom images of its second
    // group too, which the one-group layout of the other post passes does not have.
    const ShaderProgram postfx{"postfx-shader", shaders::kPostfx, {{{0, 1}, {0, 0}}}};
    // Same label and source as postfx above; only the pairs differ. The depth image in slot 3 of
    // group 1 has no pair.
    const ShaderProgram compose{
        "postfx-shader", shaders::kPostfx, {{{0, 1}, {0, 0}}, {{1, 0}, {0, 0}}, {{1, 1}, {0, 0}}}};
    const ShaderProgram decal{"decal-shader", shaders::kDecal, {}};
    const ShaderProgram particle{"particle-shader", shaders::kParticle, {}};
    const ShaderProgram flare{"flare-shader", shaders::kFlare, {}};
    const ShaderProgram beam{"beam-shader", shaders::kBeam, {}};
    // The material is group 2 here because the camera and the per-model uniform come before it in
    // the pipeline entry.
    const ShaderProgram md3{"md3-shader", shaders::kMd3, {{{2, 0}, {2, 1}}}};
    // The comparison sampler filters only the shadow map; the reflections read the previous
    // frame's colour and depth through one linear sampler.
    const ShaderProgram world_material{
        "world-material-shader",
        shaders::kWorldMaterial,
        {{{1, 0}, {1, 1}}, {{2, 0}, {2, 1}}, {{5, 0}, {5, 2}}, {{5, 1}, {5, 2}}, {{6, 1}, {6, 2}}}};
    // The position in this list is the group number: the material is 2, the reflection inputs are
    // 5 and the shadow inputs are 6, as the pairs above assume. Inserting a layout in the middle
    // would shift every later group away from its pairs and the shader's declarations.
    const std::vector<std::shared_ptr<gpu::BindGroupLayout>> world_material_groups{
        l.camera, l.lightmap, l.material, l.dlight, l.fog, l.ssr, l.shadow};
    const ShaderProgram text{"text-shader", shaders::kText, {{{0, 0}, {0, 1}}}};
    const ShaderProgram sky_procedural{"sky-procedural-shader", shaders::kSkyProcedural, {}};
    const ShaderProgram sky_cubemap{"sky-cubemap-shader", shaders::kSkyCubemap, {{{1, 0}, {1, 1}}}};
    const ShaderProgram terrain{"terrain-shader", shaders::kTerrain, {}};
    // One sampler filters the three material images.
    const ShaderProgram drone{
        "drone-shader", shaders::kDrone, {{{1, 0}, {1, 1}}, {{1, 2}, {1, 1}}, {{1, 3}, {1, 1}}}};
    // The first four entries share one label and differ only in the fragment entry. A search by
    // label therefore finds the fs_main variant alone; the alpha-tested and dry ones have to be
    // told apart by fragment_entry or by position, so their order should not be changed lightly.
    return {
        {"world-material-pipeline", world_material, "vs_main", "fs_main", "world-material-pipeline-layout",
         world_material_groups},
        {"world-material-pipeline", world_material, "vs_main", "fs_main_alphatest",
         "world-material-pipeline-layout", world_material_groups},
        {"world-material-pipeline", world_material, "vs_main", "fs_main_dry",
         "world-material-pipeline-layout", world_material_groups},
        {"world-material-pipeline", world_material, "vs_main", "fs_main_alphatest_dry",
         "world-material-pipeline-layout", world_material_groups},
        {"taa-pipeline", taa, "vs_fullscreen", "fs_taa", "taa-pipeline-layout", {l.taa}},
        {"shadow-pipeline", shadow, "vs_main", "", "shadow-pipeline-layout", {l.shadow_pass}},
        {"world-pipeline", world, "vs_main", "fs_main", "world-pipeline-layout", {l.camera, l.lightmap}},
        {"postfx-extract", postfx, "vs_fullscreen", "fs_extract", "postfx-layout-single", {l.postfx_single}},
        {"postfx-blur", postfx, "vs_fullscreen", "fs_blur", "postfx-layout-single", {l.postfx_single}},
        {"postfx-downsample",
         postfx,
         "vs_fullscreen",
         "fs_downsample",
         "postfx-layout-single",
         {l.postfx_single}},
        {"postfx-compose",
         compose,
         "vs_fullscreen",
         "fs_compose",
         "postfx-layout-compose",
         {l.postfx_single, l.postfx_compose_extra}},
        {"decal-pipeline", decal, "vs_main", "fs_main", "decal-pipeline-layout", {l.camera}},
        {"particle-pipeline", particle, "vs_main", "fs_main", "particle-pipeline-layout", {l.camera}},
        {"flare-pipeline", flare, "vs_main", "fs_main", "flare-pipeline-layout", {l.camera}},
        {"beam-pipeline", beam, "vs_main", "fs_main", "beam-pipeline-layout", {l.camera}},
        {"text-pipeline", text, "vs_main", "fs_main", "text-pipeline-layout", {l.text}},
        {"sky-procedural-pipeline",
         sky_procedural,
         "vs_main",
         "fs_main",
         "sky-procedural-layout",
         {l.camera}},
        {"sky-cubemap-pipeline",
         sky_cubemap,
         "vs_main",
         "fs_main",
         "sky-cubemap-layout",
         {l.camera, l.sky_cubemap}},
        {"terrain-pipeline",
         terrain,
         "vs_main",
         "fs_main",
         "terrain-pipeline-layout",
         {l.camera, l.terrain_params}},
        {"drone-pipeline",
         drone,
         "vs_main",
         "fs_main",
         "drone-pipeline-layout",
         {l.camera, l.drone_material}},
        {"md3-pipeline",
         md3,
         "vs_main",
         "fs_main",
         "md3-pipeline-layout",
         {l.camera, l.md3_model, l.material}},
    };
}

// Returns the first match, which matters for labels that occur more than once. The reference
// points into the caller's vector and is valid only as long as that vector is neither changed nor
// destroyed.
const PipelineProgram& find_program(const std::vector<PipelineProgram>& programs, std::string_view label) {
    for (const auto& program : programs)
        if (program.label == label) return program;
    // The string literal is a non-null pointer, so the condition stays false and the text shows up
    // in the failure message. The return below is reached only in builds where NDEBUG removes the
    // assert.
    assert(false && "pipeline missing from the program table");
    return programs.front();
}

// Creates the module first, then the layout, then the pipeline that refers to both. All three are
// returned so that a caller can keep the module and layout, as PostFx::create does. Nothing is
// cached: two programs with the same source get separate modules.
BuiltPipeline build_pipeline(gpu::Device& device, const PipelineProgram& program, PipelineState state) {
    BuiltPipeline out;
    out.shader = device.create_shader_module(
        {std::string(program.shader.label), std::string(program.shader.source), program.shader.samplers});
    out.layout = device.create_pipeline_layout(std::string(program.layout_label), program.groups);
    // Stays empty for a program without a fragment entry, such as the shadow pipeline, which then
    // writes depth only.
    std::optional<gpu::FragmentState> fragment;
    if (!program.fragment_entry.empty())
        fragment = gpu::FragmentState{out.shader, std::string(program.fragment_entry), state.target};
    // Only the vertex buffer list is moved out of state; primitive and depth are separate members
    // and can still be read. An empty depth builds a pipeline without a depth attachment.
    out.pipeline = device.create_render_pipeline({
        .label = std::string(program.label),
        .layout = out.layout,
        .vertex = {out.shader, std::string(program.vertex_entry), std::move(state.buffers)},
        .fragment = std::move(fragment),
        .primitive = state.primitive,
        .depth = state.depth,
    });
    return out;
}

// Without a blend state a fragment overwrites the colour below it. With the strict Less test a
// fragment at exactly the stored depth is rejected, so of two coplanar surfaces with equal depths
// the first one drawn stays. Pipelines built from this state need a colour target and a depth
// target of exactly these formats.
PipelineState opaque_scene_state(std::vector<gpu::VertexBufferLayout> buffers,
                                 gpu::PrimitiveState primitive) {
    return {.buffers = std::move(buffers),
            .target = {gpu::TextureFormat::Rgba16Float, std::nullopt},
            .primitive = primitive,
            .depth = gpu::DepthState{.format = gpu::TextureFormat::Depth32Float,
                                     .write = true,
                                     .compare = gpu::CompareFunction::Less}};
}

}  // namespace kr::renderer
