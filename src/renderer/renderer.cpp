/*
 * Opens the GPU on a window and draws each frame as a fixed chain of passes. The scene passes
 * share hdr_color and depth; the temporal resolve combines hdr_color with taa_history into
 * taa_resolved, the post chain turns that into the window image, and the 2-D layer goes on top.
 * The end of each drawn frame copies its results into the history targets that the next frame
 * samples. Level content sits in optional members, and render chooses its path by which are set.
 * Work queued between frames is only stored until render draws it. Whatever replaces the
 * window-sized targets must also rebuild the bind groups that name them.
 */
#include "renderer/renderer.hpp"

#include <algorithm>

#include "common/bytes.hpp"
#include "common/log.hpp"
#include "renderer/frame.hpp"
#include "renderer/screenshot.hpp"

namespace kr::renderer {

namespace {

constexpr std::string_view kTarget = "kr_renderer";

using common::bytes_of;
using gpu::TextureFormat;

// For targets that passes draw into: later passes sample them, and kTextureCopySrc lets their
// contents be copied into the history textures.
const gpu::TextureUsage kSceneUsage =
    gpu::kTextureRenderAttachment | gpu::kTextureBinding | gpu::kTextureCopySrc;
// History textures are filled only by texture copies, so they carry no render-attachment usage; a
// pass that wants to draw into one needs kSceneUsage instead.
const gpu::TextureUsage kHistoryUsage = gpu::kTextureBinding | gpu::kTextureCopyDst;

// For passes that draw one triangle over the whole target. With culling off, the winding of that
// triangle does not matter.
constexpr gpu::PrimitiveState kFullscreenPrimitive{gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw,
                                                   gpu::CullMode::None};

}  // namespace

RenderTarget make_target(gpu::Device& device, std::string label, TextureFormat format, std::uint32_t width,
                         std::uint32_t height, gpu::TextureUsage usage) {
    auto texture = device.create_texture(
        {.label = std::move(label), .width = width, .height = height, .format = format, .usage = usage});
    // The view has to be made before the return line, which moves the texture pointer out of the
    // local.
    auto view = texture->create_view();
    return {std::move(texture), std::move(view)};
}

// The outer loop walks the wanted formats, so the renderer's preference beats the surface's order:
// offered {Rgba8UnormSrgb, Bgra8UnormSrgb} gives Bgra8UnormSrgb, although it comes second.
gpu::TextureFormat choose_surface_format(std::span<const gpu::TextureFormat> offered) {
    for (auto wanted : {TextureFormat::Bgra8UnormSrgb, TextureFormat::Rgba8UnormSrgb})
        if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) return wanted;
    // kr-gpu always offers a format; an empty list still gets a usable one.
    return offered.empty() ? TextureFormat::Bgra8UnormSrgb : offered.front();
}

// Fifo is the fallback without being looked up, so an empty list also gives Fifo.
gpu::PresentMode choose_present_mode(std::span<const gpu::PresentMode> offered) {
    return std::find(offered.begin(), offered.end(), gpu::PresentMode::Mailbox) != offered.end()
               ? gpu::PresentMode::Mailbox
               : gpu::PresentMode::Fifo;
}

gpu::Limits requested_limits(const gpu::Limits& adapter) {
    gpu::Limits limits;  // the defaults are the renderer's table
    // The window-sized targets grow with the window, so this one limit follows the adapter. The
    // others stay at the defaults whatever the adapter offers, so shaders and bind groups must
    // keep within those.
    limits.max_texture_dimension_2d = adapter.max_texture_dimension_2d;
    return limits;
}

// The steps run in order of dependency: the adapter is requested for the surface, the surface
// format follows from both, and each bind group comes after the layout, buffers and textures it
// names. A failing step returns at once, and the handles gathered so far are released with r.
// World, terrain, materials, MD3 and prop parts stay empty here.
Result<Renderer> Renderer::create(std::shared_ptr<gpu::Window> window, const gpu::InstanceOptions& options) {
    Renderer r;
    r.window = window;
    // 1. Size of the client area, 0 replaced by 1.
    const auto [drawable_w, drawable_h] = window->drawable_size();
    // A client area of 0 x 720 becomes 1 x 720, so no texture is asked for with a zero extent and
    // the aspect ratio below never divides by zero.
    const std::uint32_t width = std::max(drawable_w, 1u);
    const std::uint32_t height = std::max(drawable_h, 1u);

    // 2-6. Instance, surface, adapter, device.
    auto instance = gpu::Instance::create(options);
    auto surface = instance->create_surface(window);
    if (!surface)
        return common::EngineError::renderer(fmt::format("create_surface: {}", surface.error().text()));
    r.surface = surface.value();
    auto adapter = instance->request_adapter(*r.surface);
    if (!adapter) return common::EngineError::renderer("aucun GPU adapter compatible");
    r.adapter = adapter.value();
    const gpu::AdapterInfo& info = r.adapter->info();
    KR_INFO(kTarget, "gpu: {} ({}) backend={}", info.name, info.device_type, info.backend);
    auto device = r.adapter->request_device("kr-device", requested_limits(r.adapter->limits()));
    if (!device)
        return common::EngineError::renderer(fmt::format("request_device: {}", device.error().text()));
    r.device = device.value();
    r.queue = r.device->queue();
    gpu::Device& d = *r.device;

    // 7. Surface configuration.
    const gpu::SurfaceCapabilities caps = r.surface->capabilities(*r.adapter);
    // kTextureCopySrc is needed because a screenshot copies the window image itself. The whole
    // configuration is kept as a member: resize changes only its size, render reuses it unchanged
    // for a lost surface, and the text, post and screenshot code read the format from it.
    r.surface_config = {
        .usage = gpu::kTextureRenderAttachment | gpu::kTextureCopySrc,
        .format = choose_surface_format(caps.formats),
        .width = width,
        .height = height,
        .present_mode = choose_present_mode(caps.present_modes),
        .desired_maximum_frame_latency = 2,
        .alpha_mode = caps.alpha_modes.empty() ? gpu::CompositeAlphaMode::Opaque : caps.alpha_modes.front(),
    };
    r.surface->configure(d, r.surface_config);

    // The layouts of every shared group and the table of what each pipeline compiles.
    const BindGroupLayouts layouts = make_bind_group_layouts();
    // Bind groups and pipelines must be made from the same layouts, so the renderer keeps these
    // for groups built after create. The light and fog layouts are not kept; they go straight to
    // DlightSet and FogSet below.
    r.camera_bgl = layouts.camera;
    r.lightmap_bgl = layouts.lightmap;
    r.ssr_bgl = layouts.ssr;
    r.shadow_bgl = layouts.shadow;
    r.shadow_pass_bgl = layouts.shadow_pass;
    r.taa_bgl = layouts.taa;
    r.material_bgl = layouts.material;
    // Kept for later as well: set_terrain and load_drone_model look up their programs here long
    // after create has returned.
    r.programs = pipeline_programs(layouts);

    // 8-9. Scene targets and the reflection inputs.
    r.ssr_sampler = d.create_sampler({.label = "ssr-sampler"});

    // 10. Sun shadow.
    r.shadow_map = make_target(d, "shadow-map", TextureFormat::Depth32Float, kShadowMapSize, kShadowMapSize,
                               gpu::kTextureRenderAttachment | gpu::kTextureBinding);
    // 64 bytes hold one 4 x 4 float matrix, 16 values of 4 bytes. render rewrites it every frame
    // with the sun's matrix for the current eye.
    r.shadow_uniform = d.create_buffer(
        {.label = "shadow-uniform", .size = 64, .usage = gpu::kBufferUniform | gpu::kBufferCopyDst});
    // Compares a given depth with the stored one and passes when it is less or equal. The shadow
    // map is cleared to 1.0, so a texel that no caster covered passes for every depth up to 1.
    r.shadow_sampler_cmp =
        d.create_sampler({.label = "shadow-sampler-cmp", .compare = gpu::CompareFunction::LessEqual});
    r.shadow_bg =
        d.create_bind_group("shadow-bg", r.shadow_bgl,
                            {{0, r.shadow_uniform}, {1, r.shadow_map.view}, {2, r.shadow_sampler_cmp}});
    // The pass that renders the shadow map gets a group with the uniform alone: shadow_bg also
    // holds the map, and a texture cannot be sampled while it is the depth attachment of the same
    // pass.
    r.shadow_pass_bg = d.create_bind_group("shadow-pass-bg", r.shadow_pass_bgl, {{0, r.shadow_uniform}});

    // 11. Anti-aliasing inputs.
    r.taa_sampler = d.create_sampler({.label = "taa-sampler"});
    // Must come after the surface configuration, the layouts and both samplers, since it reads
    // them from r, and before the post chain, which is handed two of the views made here.
    r.create_window_targets();  // steps 8, 9 and 11: the window-sized targets and their groups

    // 12. TAA pipeline.
    const BuiltPipeline taa = build_pipeline(
        d, find_program(r.programs, "taa-pipeline"),
        {.target = {TextureFormat::Rgba16Float, std::nullopt}, .primitive = kFullscreenPrimitive});
    r.taa_shader = taa.shader;
    r.taa_pipeline_layout = taa.layout;
    r.taa_pipeline = taa.pipeline;

    // 13. Shadow pipeline: depth only, front faces culled, biased.
    const BuiltPipeline shadow = build_pipeline(
        d, find_program(r.programs, "shadow-pipeline"),
        {.buffers = {{.stride = sizeof(WorldVertex), .attributes = {{gpu::VertexFormat::Float32x3, 0, 0}}}},
         .primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::Front},
         .depth = gpu::DepthState{.format = TextureFormat::Depth32Float,
                                  .write = true,
                                  .compare = gpu::CompareFunction::Less,
                                  .bias_constant = 2,
                                  .bias_slope = 2.0f}});
    // Only the position at offset 0 is read, but the stride is that of a whole WorldVertex, so the
    // shadow pass can bind the world's own vertex buffer. The positive bias pushes stored depths
    // away from the sun, which keeps lit surfaces from shadowing themselves.
    r.shadow_shader = shadow.shader;
    r.shadow_pipeline_layout = shadow.layout;
    r.shadow_pipeline = shadow.pipeline;

    // 14. The initial camera and its uniform.
    r.camera = Camera{};
    r.camera.aspect = static_cast<float>(width) / static_cast<float>(height);
    // The free function needs its qualified name, here and in render: inside the class, plain
    // camera_uniform means the buffer member.
    const CameraUniform initial = kr::renderer::camera_uniform(r.camera, 0.0f);
    r.camera_uniform = d.create_buffer_init({.label = "camera-uniform",
                                             .size = sizeof(CameraUniform),
                                             .usage = gpu::kBufferUniform | gpu::kBufferCopyDst},
                                            bytes_of(initial));
    // Built once and never again: render changes the contents of the buffer, not the buffer, so
    // the group stays valid across frames and resizes.
    r.camera_bg = d.create_bind_group("camera-bg", r.camera_bgl, {{0, r.camera_uniform}});

    // 15. Lightmap-only world pipeline (WorldVertex, 64 bytes).
    const BuiltPipeline world = build_pipeline(
        d, find_program(r.programs, "world-pipeline"),
        {.buffers = {world_vertex_layout()},
         .target = {TextureFormat::Rgba16Float, std::nullopt},
         .primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Cw, gpu::CullMode::Back},
         .depth = gpu::DepthState{
             .format = TextureFormat::Depth32Float, .write = true, .compare = gpu::CompareFunction::Less}});
    // The fallback that record_world uses while no materials are attached. Its colour and depth
    // formats must equal those of hdr_color and depth, the attachments of the main pass.
    r.world_shader = world.shader;
    r.world_pipeline_layout = world.layout;
    r.world_pipeline = world.pipeline;

    // 16. The drawing parts, in their order: text, sky, beams, decals, lights, fog, particles
    // and flares; then the post chain. Its depth is "prev-depth", which holds the scene's depth
    // before the view model clears "depth".
    r.text = TextRenderer::create(d, find_program(r.programs, "text-pipeline"), r.surface_config.format);
    r.sky = SkyRenderer::create(r.device, find_program(r.programs, "sky-procedural-pipeline"),
                                find_program(r.programs, "sky-cubemap-pipeline"));
    r.beams = BeamRenderer::create(d, find_program(r.programs, "beam-pipeline"));
    r.decals = DecalRenderer::create(d, find_program(r.programs, "decal-pipeline"));
    r.dlights = DlightSet::create(r.device, r.queue, layouts.dlight);
    r.fog = FogSet::create(r.device, r.queue, layouts.fog);
    r.particles = ParticleRenderer::create(d, find_program(r.programs, "particle-pipeline"));
    r.flares = FlareRenderer::create(d, find_program(r.programs, "flare-pipeline"));
    // The text and post parts take the surface format because they end on the window image, while
    // the scene parts draw into hdr_color.
    r.postfx = PostFx::create(r.device, layouts, r.programs, r.surface_config.format, width, height);
    // The post chain works on views of window-sized targets, so each later call of
    // create_window_targets needs this call after it, as in resize.
    r.postfx.bind_inputs(r.taa_resolved.view, r.prev_depth.view);

    // 17. Queues empty, no optional parts, no pending screenshot.
    r.clear_color = kClearColor;
    r.taa_index = 0;
    r.pending_screenshot.reset();
    return r;
}

const ShaderRegistry* Renderer::shader_registry() const {
    // The pointer leads into material_cache and is good only as long as that cache is; ask again
    // after attaching materials instead of keeping it.
    return material_cache ? &material_cache->registry : nullptr;
}

// The lists hold index ranges of the current mesh together with materials from the current cache,
// so this must run after either one changes. set_terrain calls it right after dropping the mesh,
// just to reach the branch that clears the lists.
void Renderer::build_world_lists() {
    if (!world_mesh || !material_cache) {
        world_lists.reset();
        return;
    }
    world_lists = build_world_draw_lists(world_mesh->ranges, material_cache->registry,
                                         [this](std::string_view name) { return material_cache->get(name); });
}

// Replaces every window-sized target and, with them, the two groups that name their views; a group
// left over would go on reading the old textures. The histories are new too, so what earlier
// frames stored is gone. The caller still has to rebind the post chain.
void Renderer::create_window_targets() {
    gpu::Device& d = *device;
    const std::uint32_t w = surface_config.width;
    const std::uint32_t h = surface_config.height;
    depth = make_target(d, "depth", TextureFormat::Depth32Float, w, h, kSceneUsage);
    hdr_color = make_target(d, "hdr-color", TextureFormat::Rgba16Float, w, h, kSceneUsage);
    // A texture copy needs matching formats, so each history target has the format of its source:
    // this one of hdr_color, prev_depth of depth, taa_history of taa_resolved. Change them in
    // pairs.
    prev_hdr_color = make_target(d, "prev-hdr-color", TextureFormat::Rgba16Float, w, h, kHistoryUsage);
    prev_depth = make_target(d, "prev-depth", TextureFormat::Depth32Float, w, h, kHistoryUsage);
    // Reflections sample the previous frame's colour and depth, because the current ones are
    // attachments of the very passes that draw the world.
    ssr_bg = d.create_bind_group("ssr-bg", ssr_bgl,
                                 {{0, prev_hdr_color.view}, {1, prev_depth.view}, {2, ssr_sampler}});
    taa_history = make_target(d, "taa-history", TextureFormat::Rgba16Float, w, h, kHistoryUsage);
    taa_resolved = make_target(d, "taa-resolved", TextureFormat::Rgba16Float, w, h, kSceneUsage);
    // The resolve reads hdr_color and the history and writes taa_resolved. The result needs a
    // texture of its own, since a pass cannot sample what it renders into.
    taa_bg = d.create_bind_group("taa-bg", taa_bgl,
                                 {{0, hdr_color.view}, {1, taa_history.view}, {2, taa_sampler}});
}

// The order matters: create_window_targets takes its size from surface_config, and bind_inputs
// comes last so that it hands over the new views. The clamped size also feeds the aspect ratio, so
// 0 x 0 gives 1 x 1 and an aspect of 1.
void Renderer::resize(std::uint32_t new_width, std::uint32_t new_height) {
    surface_config.width = std::max(new_width, 1u);
    surface_config.height = std::max(new_height, 1u);
    surface->configure(*device, surface_config);
    create_window_targets();
    camera.aspect = static_cast<float>(surface_config.width) / static_cast<float>(surface_config.height);
    postfx.resize(surface_config.width, surface_config.height);
    postfx.bind_inputs(taa_resolved.view, prev_depth.view);
}

Result<std::shared_ptr<const Md3GpuModel>> Renderer::load_md3(const filesystem::Vfs& vfs,
                                                              std::string_view path) {
    if (!md3) return common::EngineError::renderer("md3: matériaux non attachés");
    return md3->load_model(vfs, path);
}

void Renderer::queue_md3(std::shared_ptr<const Md3GpuModel> model, const glm::mat4& transform,
                         glm::vec4 colour) {
    if (!md3 || !model) return;
    // The queue shares ownership, so a model dropped by its loader stays alive until the scene
    // empties the list.
    md3->world.push_back({.transform = transform, .colour = colour, .model = std::move(model)});
}

void Renderer::queue_md3_overlay(std::shared_ptr<const Md3GpuModel> model, const glm::mat4& transform,
                                 glm::vec4 colour, std::uint64_t frame_a, std::uint64_t frame_b, float lerp) {
    if (!md3 || !model) return;
    md3->overlay.push_back({transform, colour, frame_a, frame_b, std::move(model), lerp});
}

// The beam list is not touched here, because the scene empties it once a frame by itself.
void Renderer::clear_level_effects() {
    flares.clear();
    decals.clear();
    particles.clear();
    dlights.clear(DlightClass::Timed);
    dlights.clear(DlightClass::Frame);
}

Result<void> Renderer::set_sky_cubemap(std::string_view name) {
    if (!material_cache)
        return common::EngineError::renderer(
            "sky cubemap: matériaux non attachés (appelle attach_materials d'abord)");
    // A loading error leaves the function here, before set_cubemap, and that is what keeps the
    // current sky.
    KR_TRY(auto cubemap, load_sky_cubemap(*device, material_cache->images, name));
    sky.set_cubemap(std::move(cubemap));
    KR_INFO(kTarget, "sky cubemap: '{}' activée", name);
    return kr::ok();
}

void Renderer::set_terrain(std::shared_ptr<const terrain::Heightmap> heightmap) {
    if (!heightmap) return;
    // 1-2.
    terrain =
        TerrainRenderer::create(device, find_program(programs, "terrain-pipeline"), std::move(heightmap));
    // 3. No world, no world shadow, no world lists from now on.
    world_mesh.reset();
    // record_world and the blended pass both test lightmap_bg, so dropping it with the mesh closes
    // every path to the old world.
    lightmap_bg.reset();
    lightmap_array.reset();
    // With the mesh gone this clears world_lists, which makes render treat the frame as having no
    // world materials even though the material cache stays.
    build_world_lists();
    // 4.
    if (const ShaderRegistry* registry = shader_registry(); registry && !fog_volumes.empty())
        resolve_fog_volumes(fog_volumes, *registry);
    // What the previous map left would keep drawing over the island: its flares, coronas,
    // decals, particles, timed and frame lights and its skybox. The level lights stay: the
    // terrain loader adds its prop lights before it sets the terrain.
    clear_level_effects();
    sky.set_cubemap(nullptr);
}

void Renderer::load_drone_model(std::string_view name, const model::GlbModel& model) {
    // The prop part and its pipeline are made by the first model, so a level without props never
    // builds them.
    if (!drone_renderer)
        drone_renderer = DroneRenderer::create(device, queue, find_program(programs, "drone-pipeline"));
    drone_renderer->load_model(name, model);
}

void Renderer::queue_drone(std::string_view name, const glm::mat4& transform, glm::vec4 tint) {
    if (!drone_renderer || !drone_renderer->models.contains(name)) return;
    // The name is copied into a string because the view's storage need not last until the next
    // frame is drawn.
    drone_queue.push_back({std::string(name), transform, tint});
}

std::optional<float> Renderer::has_model(std::string_view name) const {
    return drone_renderer ? drone_renderer->has_model(name) : std::nullopt;
}

// Runs inside the main pass and draws the queue grouped by model. It leaves the queue as it is;
// render empties it afterwards.
void Renderer::record_props(gpu::RenderPass& pass) {
    if (drone_queue.empty()) return;
    // Bound here again because record_world returns without binding anything when there is no BSP
    // world.
    pass.set_bind_group(0, camera_bg);
    prop_groups_.clear();
    for (const DroneInstance& instance : drone_queue) prop_groups_.add(instance);
    // queue_drone only accepts props once this part exists, but drone_queue is a public member
    // that can be filled directly, hence the test.
    if (drone_renderer) drone_renderer->draw(pass, prop_groups_.groups());
}

void Renderer::record_effects(gpu::CommandEncoder& encoder, float time) {
    // HDR and depth loaded, depth tested but not written; each pass binds the camera again.
    const auto effect_pass = [&](std::string label) {
        // Attachments without a clear value keep their contents, so each effect adds to what
        // earlier passes left.
        auto pass = encoder.begin_render_pass({.label = std::move(label),
                                               .color = gpu::ColorAttachment{hdr_color.view},
                                               .depth = gpu::DepthAttachment{depth.view}});
        pass.set_bind_group(0, camera_bg);
        return pass;
    };
    // The camera's own axes, worked out once, let particles and flares span their quads facing the
    // viewer.
    const glm::vec3 right = right_vector(camera.angles);
    const glm::vec3 up = angle_vectors(camera.angles).up;
    // An empty part opens no pass. Each block ends its pass before the next begins, and the order
    // of the blocks decides which effect lies over which.
    if (!decals.empty()) {
        auto pass = effect_pass("decal-pass");
        decals.draw(pass, time);
    }
    if (!particles.empty()) {
        auto pass = effect_pass("particle-pass");
        particles.draw(pass, time, right, up);
    }
    if (!flares.empty()) {
        auto pass = effect_pass("flare-pass");
        flares.draw(pass, camera.origin, right, up);
    }
    if (!beams.empty()) {
        auto pass = effect_pass("beam-pass");
        beams.draw(pass);
    }
}

// A null `pipelines` means that the frame has no complete set of materials, and the lightmap-only
// pipeline draws instead. Both ways need the mesh and its lightmap group, so a level without them
// draws nothing here.
void Renderer::record_world(gpu::RenderPass& pass, const FramePipelines* pipelines) const {
    if (!world_mesh || !lightmap_bg) return;
    if (pipelines) {
        // The blended modes are left out: render records them in a pass of their own after the
        // sky, or the sky would cover them.
        record_material_lists(pass, *pipelines, {BlendMode::Opaque, BlendMode::AlphaTest});
        return;
    }
    // Without materials the lightmaps alone light every range but the sky's.
    pass.set_bind_group(0, camera_bg);
    pass.set_bind_group(1, lightmap_bg);
    pass.set_vertex_buffer(0, world_mesh->vertex_buffer);
    pass.set_index_buffer(world_mesh->index_buffer);
    pass.set_pipeline(world_pipeline);
    for (const IndexSpan& span : world_mesh->lightmap_spans) pass.draw_indexed(span.count, 1, span.first);
}

// Dereferences world_mesh and world_lists without testing them. Callers must have seen
// with_materials true and lightmap_bg set, as both current ones have.
void Renderer::record_material_lists(gpu::RenderPass& pass, const FramePipelines& pipelines,
                                     std::initializer_list<BlendMode> modes) const {
    // These groups are the same for every world material, so they are bound once; group 2 is the
    // only one that changes from draw to draw.
    pass.set_bind_group(0, camera_bg);
    pass.set_bind_group(1, lightmap_bg);
    pass.set_bind_group(3, dlights.bind_group);
    pass.set_bind_group(4, fog.bind_group);
    pass.set_bind_group(5, ssr_bg);
    pass.set_bind_group(6, shadow_bg);
    pass.set_vertex_buffer(0, world_mesh->vertex_buffer);
    pass.set_index_buffer(world_mesh->index_buffer);
    for (const BlendMode mode : modes) {
        const std::vector<MaterialDraw>& list = world_lists->list(mode);
        if (list.empty()) continue;
        // Indexed by the enum's numeric value, the way render fills the table, so BlendMode values
        // must run from 0 to kBlendModeCount - 1.
        const auto& pair = pipelines[static_cast<std::size_t>(mode)];
        const gpu::RenderPipeline* bound = nullptr;
        for (const MaterialDraw& draw : list) {
            // Bit 0 of the first flag word marks water: flags 5 gives 5 & 1 = 1 and slot 0, flags
            // 4 gives 0 and slot 1.
            const auto& pipeline = pair[(draw.material->params.flags[0] & 1u) != 0 ? 0 : 1];
            // Sets the pipeline only when it differs from the last one, so a list of water, water,
            // other makes two switches for three draws. `bound` starts null for each mode, which
            // forces the first set.
            if (pipeline.get() != bound) {
                pass.set_pipeline(pipeline);
                bound = pipeline.get();
            }
            pass.set_bind_group(2, draw.material->bind_group);
            pass.draw_indexed(draw.index_count, 1, draw.first_index);
        }
    }
}

Result<void> Renderer::render(float time) {
    // The frame decals and the frame lights are this frame's only, drawn or not: the scene
    // queues them again every frame.
    struct EndFrame {
        // A destructor does the clean-up so that the early returns at image acquisition are
        // covered as well as the normal end.
        DecalRenderer& decals;
        DlightSet& lights;
        ~EndFrame() {
            decals.end_frame();
            lights.clear(DlightClass::Frame);
        }
    } end_frame{decals, dlights};
    const std::uint32_t w = surface_config.width;
    const std::uint32_t h = surface_config.height;
    // 1. Expiry, and the surviving lights' upload.
    decals.expire(time);
    dlights.expire(time);
    dlights.flush(time, camera.origin);
    particles.expire(time);
    // 2. Fog.
    fog.write(select_fog_state(fog_volumes, camera.origin));
    // 3. This frame's jitter.
    taa_index = (taa_index + 1) % 8;
    // create leaves the index at 0, so frames use 1, 2 and so on to 7, then 0 again. The jitter
    // has to be set before the camera uniform is written below, since that is computed from the
    // camera.
    camera.jitter = halton_jitter(taa_index, w, h);
    // 4. Camera uniform.
    queue->write_buffer(*camera_uniform, 0, bytes_of(kr::renderer::camera_uniform(camera, time)));
    // 5. Terrain chunks for this eye.
    if (terrain) terrain->update(camera.origin);
    // 6. The world's lists are resolved at upload; the pipelines come from their cache.
    FramePipelines pipelines{};
    // All four are needed because the code below dereferences them on the strength of this one
    // flag. lightmap_bg is not part of it and is tested separately.
    const bool with_materials = world_lists && material_cache && world_pipelines && world_mesh;
    if (with_materials)
        for (std::size_t mode = 0; mode < kBlendModeCount; ++mode)
            for (const bool water : {true, false})
                pipelines[mode][water ? 0 : 1] = world_pipelines->get(static_cast<BlendMode>(mode), water);

    // 7. The window image.
    auto acquired = surface->get_current_texture();
    // Nothing has been recorded yet, so leaving here discards no commands. The drone queue and a
    // pending screenshot stay as they are and are served by the next frame that gets an image.
    if (!acquired) {
        const gpu::SurfaceError error = acquired.error();
        if (error == gpu::SurfaceError::Lost || error == gpu::SurfaceError::Outdated) {
            KR_WARN(kTarget, "surface lost/outdated — reconfigure");
            surface->configure(*device, surface_config);
            return kr::ok();
        }
        return common::EngineError::renderer(fmt::format("get_current_texture: {}", gpu::to_string(error)));
    }
    gpu::SurfaceTexture frame = std::move(acquired).value();
    auto frame_view = frame.texture()->create_view();

    // 8-9. The encoder and the sun's matrix.
    auto encoder = device->create_command_encoder("frame-encoder");
    // Written through the queue and not recorded in the encoder, so it goes ahead of the commands
    // submitted at the end, and every pass of the frame sees this one matrix.
    queue->write_buffer(*shadow_uniform, 0, bytes_of(sun_view_proj(camera.origin)));

    // 10. The pass table.
    if (world_mesh) {
        // Opening the pass clears the map to 1.0, so it is worth doing even when nothing is drawn:
        // shadows of an earlier frame do not linger.
        auto pass = encoder.begin_render_pass(
            {.label = "shadow-pass", .depth = gpu::DepthAttachment{shadow_map.view, 1.0f}});
        pass.set_pipeline(shadow_pipeline);
        pass.set_bind_group(0, shadow_pass_bg);
        pass.set_vertex_buffer(0, world_mesh->vertex_buffer);
        pass.set_index_buffer(world_mesh->index_buffer);
        // Only Opaque ranges cast shadows; without materials nothing does.
        if (with_materials)
            for (const IndexSpan& span : world_lists->shadow_spans)
                pass.draw_indexed(span.count, 1, span.first);
    }
    {
        // Each pass lives in its own block so that it is finished before the encoder opens another
        // or records a copy.
        auto pass = encoder.begin_render_pass({.label = "main-pass",
                                               .color = gpu::ColorAttachment{hdr_color.view, clear_color},
                                               .depth = gpu::DepthAttachment{depth.view, 1.0f}});
        record_world(pass, with_materials ? &pipelines : nullptr);
        if (terrain) {
            // Needed because record_world binds no camera when the BSP world is absent, which is
            // the usual case with a terrain.
            pass.set_bind_group(0, camera_bg);
            terrain->draw(pass, camera.view_proj());
        }
        record_props(pass);
    }
    drone_queue.clear();
    // What the world left at the far plane.
    {
        auto pass = encoder.begin_render_pass({.label = "sky-pass",
                                               .color = gpu::ColorAttachment{hdr_color.view},
                                               .depth = gpu::DepthAttachment{depth.view}});
        sky.draw(pass, camera_bg);
    }
    // The blended world after the sky, so windows and glows in front of it stay.
    if (with_materials && lightmap_bg &&
        !(world_lists->list(BlendMode::AlphaBlend).empty() &&
          world_lists->list(BlendMode::Additive).empty())) {
        auto pass = encoder.begin_render_pass({.label = "world-blend-pass",
                                               .color = gpu::ColorAttachment{hdr_color.view},
                                               .depth = gpu::DepthAttachment{depth.view}});
        record_material_lists(pass, pipelines, {BlendMode::AlphaBlend, BlendMode::Additive});
    }
    // The MD3 models in the world, with its depth.
    const bool md3_drawn = md3 && material_cache;
    if (md3_drawn && !md3->world.empty()) {
        auto pass = encoder.begin_render_pass({.label = "md3-world-pass",
                                               .color = gpu::ColorAttachment{hdr_color.view},
                                               .depth = gpu::DepthAttachment{depth.view}});
        pass.set_bind_group(0, camera_bg);
        md3->draw_world(pass, *material_cache);
    }
    record_effects(encoder, time);
    // The scene's depth, before the view model's pass clears "depth": the ambient occlusion of
    // the post chain and the next frame's reflections read it from "prev-depth".
    encoder.copy_texture_to_texture(depth.texture, prev_depth.texture, {w, h, 1});
    // The view model over everything: its own cleared depth.
    if (md3_drawn && !md3->overlay.empty()) {
        // Colour is kept but depth starts again at 1.0, so a wall closer to the eye than the view
        // model cannot cut into it.
        auto pass = encoder.begin_render_pass({.label = "md3-overlay-pass",
                                               .color = gpu::ColorAttachment{hdr_color.view},
                                               .depth = gpu::DepthAttachment{depth.view, 1.0f}});
        pass.set_bind_group(0, camera_bg);
        md3->draw_overlay(pass, *material_cache);
    }
    {
        auto pass = encoder.begin_render_pass(
            {.label = "taa-resolve-pass",
             .color = gpu::ColorAttachment{taa_resolved.view, std::array{0.0, 0.0, 0.0, 1.0}}});
        pass.set_pipeline(taa_pipeline);
        pass.set_bind_group(0, taa_bg);
        // Three vertices and no vertex buffer: the shader makes the covering triangle from the
        // vertex index.
        pass.draw(3);
    }
    queue->write_buffer(*postfx.compose_uniform, 0, bytes_of(compose_uniform(camera, time)));
    postfx.run(encoder, frame_view);
    {
        // No clear value, so the 2-D layer lands on the finished post image; drawn this late, it
        // is touched by neither the jitter nor the temporal resolve.
        auto pass =
            encoder.begin_render_pass({.label = "hud-pass", .color = gpu::ColorAttachment{frame_view}});
        text.draw(pass);
    }

    // 11. The capture copies the finished window image before it is presented.
    std::optional<std::filesystem::path> shot = std::move(pending_screenshot);
    // Moving from an optional leaves it engaged with a moved-from path. Without this reset every
    // following frame would take a screenshot too.
    pending_screenshot.reset();
    std::shared_ptr<gpu::Buffer> staging;
    // The same row pitch sizes the buffer, lays out the copy and is passed on for reading the rows
    // back; the three must agree.
    const std::uint32_t bytes_per_row = screenshot_bytes_per_row(w);
    if (shot) {
        // The first factor is widened so that the size is multiplied in 64 bits and cannot wrap at
        // 32.
        staging = device->create_buffer({.label = "screenshot-staging",
                                         .size = std::uint64_t{bytes_per_row} * h,
                                         .usage = gpu::kBufferMapRead | gpu::kBufferCopyDst});
        encoder.copy_texture_to_buffer(frame.texture(), staging,
                                       {.offset = 0, .bytes_per_row = bytes_per_row, .rows_per_image = h},
                                       {w, h, 1});
    }
    // 12. History for the next frame ("prev-depth" is already written).
    encoder.copy_texture_to_texture(hdr_color.texture, prev_hdr_color.texture, {w, h, 1});
    // Must follow the resolve pass, which still reads the old history while it writes
    // taa_resolved.
    encoder.copy_texture_to_texture(taa_resolved.texture, taa_history.texture, {w, h, 1});

    // 13-15.
    gpu::CommandBuffer commands = encoder.finish();
    // The hook has to run before the submit, which moves the command buffer away.
    if (debug_frame_hook) debug_frame_hook(commands);
    queue->submit(std::move(commands));
    frame.present();
    // Only after the submit does the staging buffer have its pixels, and coming after present, the
    // read-back and file write do not hold up this frame's image.
    if (shot) capture_screenshot(*shot, staging, bytes_per_row);
    return kr::ok();
}

// Reads the copied image back and writes it as a TGA file. A failure at any step is logged and
// goes no further, so render still reports success for a frame that was shown.
void Renderer::capture_screenshot(const std::filesystem::path& path,
                                  const std::shared_ptr<gpu::Buffer>& staging, std::uint32_t bytes_per_row) {
    const std::uint32_t w = surface_config.width;
    const std::uint32_t h = surface_config.height;
    auto write = [&]() -> Result<void> {
        auto mapped = staging->map_read();
        if (!mapped)
            return common::EngineError::renderer(fmt::format("screenshot map: {}", mapped.error().text()));
        auto file = screenshot_tga(mapped.value(), w, h, bytes_per_row, surface_config.format);
        // The file contents are built while the memory is mapped, and the unmap comes before the
        // error test so that it happens on both outcomes.
        staging->unmap();
        if (!file) return std::move(file).error();
        KR_TRYV(write_screenshot_file(path, file.value()));
        KR_INFO(kTarget, "screenshot: {} ({}×{})", path.string(), w, h);
        return kr::ok();
    };
    // The lambda lets each step return its error early while the logging stays in this one place.
    if (auto result = write(); !result) KR_ERROR(kTarget, "screenshot: {}", result.error());
}

}  // namespace kr::renderer
