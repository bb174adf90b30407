#pragma once
// The GPU renderer of the game window: it opens the GPU on the window (device "kr-device"),
// configures the window surface, owns the frame's render targets, the samplers, layouts, bind
// groups and uniform buffers several passes share, its own three pipelines (sun shadow depth,
// temporal anti-aliasing, lightmap-only world) and the post chain. upload_bsp turns a parsed
// map into the world mesh and its lightmaps; render draws one frame through the pass table
// (shadow, main, sky, blended world, MD3 models, decals, particles, coronas, beams, view model,
// anti-aliasing, post, 2-D layer) and finishes a pending screenshot. The world is drawn by
// material once attach_materials has run (material.hpp), with sun shadows, fog volumes and
// dynamic lights. The engine queues its effects through add_decal, add_frame_decal, add_smoke,
// queue_flare, add_dlight and the beam list, its GLB props through queue_drone once
// load_drone_model has uploaded them, its MD3 models through load_md3, queue_md3 and
// queue_md3_overlay (md3.hpp) once materials are attached, and its 2-D layer through
// text.draw_text and draw_rect after reset_2d_layer. A battle-royale level replaces the BSP world
// with set_terrain. Main thread only.
//
//   KR_TRY(auto renderer, Renderer::create(window));
//   KR_TRYV(renderer.upload_bsp(bsp));  // once per BSP map
//   renderer.resize(w, h);              // on every window resize
//   renderer.render(game_time);         // once per redraw
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bsp/bsp.hpp"
#include "common/result.hpp"
#include "gpu/gpu.hpp"
#include "renderer/beams.hpp"
#include "renderer/camera.hpp"
#include "renderer/decals.hpp"
#include "renderer/dlight.hpp"
#include "renderer/draw_lists.hpp"
#include "renderer/drone.hpp"
#include "renderer/flares.hpp"
#include "renderer/fog.hpp"
#include "renderer/material.hpp"
#include "renderer/md3.hpp"
#include "renderer/particles.hpp"
#include "renderer/postfx.hpp"
#include "renderer/programs.hpp"
#include "renderer/sky.hpp"
#include "renderer/targets.hpp"
#include "renderer/terrain.hpp"
#include "renderer/text.hpp"
#include "renderer/world_mesh.hpp"

namespace kr::renderer {

inline constexpr std::array<double, 4> kClearColor = {0.05, 0.06, 0.09, 1.0};
inline constexpr std::uint32_t kShadowMapSize = 2048;

// Surface choices: Bgra8UnormSrgb, else Rgba8UnormSrgb, else the first offered; Mailbox when
// offered, else Fifo; the first alpha mode.
gpu::TextureFormat choose_surface_format(std::span<const gpu::TextureFormat> offered);
gpu::PresentMode choose_present_mode(std::span<const gpu::PresentMode> offered);

// The limits "kr-device" asks for; the largest 2-D size is the adapter's own.
gpu::Limits requested_limits(const gpu::Limits& adapter);

// The lightmap pages of the current map as one 2-D array, the white layer last.
struct LightmapArray {
    std::shared_ptr<gpu::Texture> texture;   // "lightmap-array", 128 x 128, Rgba8Unorm
    std::shared_ptr<gpu::TextureView> view;  // "lightmap-array-view", 2-D array
    std::shared_ptr<gpu::Sampler> sampler;   // "lightmap-sampler"
    std::uint32_t layer_count = 0;
    std::uint32_t white_layer = 0;
};

// The BSP world on the GPU.
struct WorldMesh {
    std::vector<DrawRange> ranges;
    std::shared_ptr<gpu::Buffer> vertex_buffer;  // "bsp-vertex-buffer"
    std::shared_ptr<gpu::Buffer> index_buffer;   // "bsp-index-buffer", u32
    std::uint32_t vertex_count = 0;
    std::uint32_t index_count = 0;
    std::uint32_t triangle_count = 0;
    std::uint32_t draw_range_count = 0;
    // What the lightmap-only draw covers: the ranges without the sky's.
    std::vector<IndexSpan> lightmap_spans;
};

class Renderer {
public:
    Renderer(Renderer&&) = default;
    Renderer& operator=(Renderer&&) = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Fails with the Renderer texts "create_surface: {}", "aucun GPU adapter compatible" and
    // "request_device: {}". The options are test hooks (offered surface formats, debug context).
    static Result<Renderer> create(std::shared_ptr<gpu::Window> window,
                                   const gpu::InstanceOptions& options = {});

    // Reconfigures the surface and recreates the window-sized targets on every call (0 -> 1);
    // the bloom targets only for a new size.
    void resize(std::uint32_t width, std::uint32_t height);

    // Replaces the lightmap array, "lightmap-bg", the world mesh, its draw lists (with
    // materials attached), the fog volumes and the map flares with the map's, empties the
    // decals, particles and every light list, and drops the terrain. Bad surfaces are skipped
    // (see world_mesh.hpp); never fails.
    Result<void> upload_bsp(const bsp::Bsp& bsp);

    // A battle-royale level: a new terrain part for the height field (kept by reference) in
    // place of any previous one, no BSP world any more, the fog volumes resolved again, nothing
    // left of the previous level's effects (clear_level_effects) and the procedural sky. A null
    // height field changes nothing.
    void set_terrain(std::shared_ptr<const terrain::Heightmap> heightmap);

    // GLB props. load_drone_model uploads a model under a name (replacing one of that name),
    // creating the prop part with the first one; queue_drone queues one instance of a loaded
    // model for the next drawn frame and ignores any other name; has_model gives the radius of
    // a loaded model.
    void load_drone_model(std::string_view name, const model::GlbModel& model);
    void queue_drone(std::string_view name, const glm::mat4& transform, glm::vec4 tint);
    std::optional<float> has_model(std::string_view name) const;

    // The engine's effect queues, each with its cap (the oldest timed decal or particle goes
    // first). A frame decal lives for the next render only; a corona until the next drawn frame.
    void add_decal(const Decal& decal) { decals.add(decal); }
    void add_frame_decal(const Decal& decal) { decals.add_frame(decal); }
    void add_smoke(const SmokeParticle& particle) { particles.add(particle); }
    void queue_flare(glm::vec3 position, glm::vec4 colour, float size) {
        flares.queue(position, colour, size);
    }
    // The skybox `name` (faces name_rt ... name_bk through the materials' image cache) in place
    // of the current sky, with the info line "sky cubemap: '{}' activée". Fails, keeping the
    // current sky, before attach_materials ("sky cubemap: matériaux non attachés (appelle
    // attach_materials d'abord)") or with the cubemap's loading error (sky.hpp).
    Result<void> set_sky_cubemap(std::string_view name);

    // The frame's 2-D reset, before any 2-D element is queued: the layer's viewport becomes the
    // surface size and its list is emptied.
    void reset_2d_layer() { text.layer.reset(width(), height()); }
    // One filled rectangle on the 2-D layer (pixels, origin top-left).
    void draw_rect(float x, float y, float w, float h, glm::vec4 colour) {
        text.layer.draw_rect(x, y, w, h, colour);
    }

    // Queues a dynamic light of a class (see dlight.hpp); a light with a non-finite field is
    // dropped.
    void add_dlight(const TimedDlight& light, DlightClass cls) { dlights.add(light, cls); }
    // What a level leaves behind: map flares, queued coronas, decals, particles and the timed
    // and frame lights (a terrain level drops them when it replaces a BSP map).
    void clear_level_effects();
    // The level's prop lights and beacons go: every level load starts with this.
    void clear_level_lights() { dlights.clear(DlightClass::Level); }
    // MD3 models, through the MD3 part that attach_materials makes: before it, loading fails
    // with "md3: matériaux non attachés" and queued draws are dropped. queue_md3 draws frame 0
    // in the world; queue_md3_overlay draws the view model over everything. Both lists are the
    // scene's to empty (Md3Renderer::clear); a null model is dropped.
    Result<std::shared_ptr<const Md3GpuModel>> load_md3(const filesystem::Vfs& vfs, std::string_view path);
    void queue_md3(std::shared_ptr<const Md3GpuModel> model, const glm::mat4& transform, glm::vec4 colour);
    void queue_md3_overlay(std::shared_ptr<const Md3GpuModel> model, const glm::mat4& transform,
                           glm::vec4 colour, std::uint64_t frame_a, std::uint64_t frame_b, float lerp);

    // The definitions the materials were built from; null before attach_materials.
    const ShaderRegistry* shader_registry() const;

    // Draws one frame at game time `time`: light expiry and upload, the fog state, jitter,
    // uniforms, the shadow and main passes, the blended world, the effects, the anti-aliasing
    // resolve, the post chain onto the window image, the history copies, one submit, present,
    // then a pending screenshot. A lost or outdated surface is reconfigured and the frame skipped
    // (success); any other acquisition failure gives "get_current_texture: {}". The frame lights
    // are gone afterwards in every case.
    Result<void> render(float time);

    std::uint32_t width() const { return surface_config.width; }
    std::uint32_t height() const { return surface_config.height; }

    // Fields other parts of the engine read and write.
    Camera camera;
    std::optional<std::filesystem::path> pending_screenshot;
    std::array<double, 4> clear_color = kClearColor;
    std::uint32_t taa_index = 0;
    // Test and benchmark hook: sees each frame's commands just before they are submitted.
    std::function<void(const gpu::CommandBuffer&)> debug_frame_hook;

    // GPU handles (shared with the drawing parts).
    std::shared_ptr<gpu::Window> window;
    std::shared_ptr<gpu::Surface> surface;
    std::shared_ptr<gpu::Adapter> adapter;
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Queue> queue;
    gpu::SurfaceConfiguration surface_config;

    // Render targets.
    RenderTarget depth, hdr_color, prev_hdr_color, prev_depth, shadow_map, taa_history, taa_resolved;

    // Shared bindings.
    std::shared_ptr<gpu::Sampler> ssr_sampler, shadow_sampler_cmp, taa_sampler;
    std::shared_ptr<gpu::BindGroupLayout> ssr_bgl, shadow_bgl, shadow_pass_bgl, taa_bgl, camera_bgl,
        lightmap_bgl, material_bgl;
    std::shared_ptr<gpu::BindGroup> ssr_bg, shadow_bg, shadow_pass_bg, taa_bg, camera_bg;
    std::shared_ptr<gpu::Buffer> shadow_uniform, camera_uniform;

    // Pipelines built here.
    std::shared_ptr<gpu::ShaderModule> taa_shader, shadow_shader, world_shader;
    std::shared_ptr<gpu::PipelineLayout> taa_pipeline_layout, shadow_pipeline_layout, world_pipeline_layout;
    std::shared_ptr<gpu::RenderPipeline> taa_pipeline, shadow_pipeline, world_pipeline;
    // What every pipeline compiles, the same table the shader test checks.
    std::vector<PipelineProgram> programs;

    // The BSP world, absent until a map is uploaded.
    std::optional<LightmapArray> lightmap_array;
    std::shared_ptr<gpu::BindGroup> lightmap_bg;
    std::optional<WorldMesh> world_mesh;
    std::vector<FogVolume> fog_volumes;

    // Materials, absent until attach_materials; the world's lists while both a world and
    // materials exist.
    std::optional<MaterialCache> material_cache;
    std::optional<WorldPipelines> world_pipelines;
    std::optional<WorldDrawLists> world_lists;
    // Rebuilds world_lists from the world mesh and the material cache (resolving every range's
    // material now, so no frame waits on a build); drops them when either is missing.
    void build_world_lists();
    // The MD3 part, made by attach_materials (and made again with an empty cache when it runs
    // again); its world models are drawn after the blended world, its view model last.
    std::optional<Md3Renderer> md3;

    // The 2-D layer, drawn over the tone-mapped image, and the sky behind the world.
    TextRenderer text;
    SkyRenderer sky;
    // The terrain of a battle-royale level, drawn after the world; absent with a BSP world.
    std::optional<TerrainRenderer> terrain;
    // The GLB props, drawn after the terrain: the part exists from the first model on; the
    // queue is emptied after every main pass, drawn or not.
    std::optional<DroneRenderer> drone_renderer;
    std::vector<DroneInstance> drone_queue;

    // The lights and the fog of the world-material shader, and the effect parts, drawn after
    // the world's MD3 models in this order.
    DecalRenderer decals;
    DlightSet dlights;
    FogSet fog;
    ParticleRenderer particles;
    FlareRenderer flares;
    BeamRenderer beams;  // the scene empties its list once a frame

    PostFx postfx;

private:
    Renderer() = default;
    void create_window_targets();
    // The world pipeline of each blend mode for this frame.
    // By blend mode, then [0] for water materials and [1] for the others.
    using FramePipelines = std::array<std::array<std::shared_ptr<gpu::RenderPipeline>, 2>, kBlendModeCount>;
    void record_world(gpu::RenderPass& pass, const FramePipelines* pipelines) const;
    // Groups 0, 1 and 3 to 6 and the world buffers, then the lists of `modes` in order.
    void record_material_lists(gpu::RenderPass& pass, const FramePipelines& pipelines,
                               std::initializer_list<BlendMode> modes) const;
    void record_props(gpu::RenderPass& pass);
    void record_effects(gpu::CommandEncoder& encoder, float time);
    void capture_screenshot(const std::filesystem::path& path, const std::shared_ptr<gpu::Buffer>& staging,
                            std::uint32_t bytes_per_row);

    // The prop queue grouped by model, rebuilt every frame in the same storage.
    PropGroups prop_groups_;
};

}  // namespace kr::renderer
