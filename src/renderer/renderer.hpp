#pragma once
// The GPU renderer of the game window: it opens the GPU on the window (device "kr-device"),
// configures the window surface, owns the frame's render targets, the samplers, layouts, bind
// groups and uniform buffers several passes share, and its own three pipelines (sun shadow
// depth, temporal anti-aliasing, lightmap-only world). Renderer::render draws one frame and
// finishes a pending screenshot. Main thread only.
//
//   KR_TRY(auto renderer, Renderer::create(window));
//   renderer.resize(w, h);            // on every window resize
//   renderer.render(game_time);       // once per redraw
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "common/result.hpp"
#include "gpu/gpu.hpp"
#include "renderer/camera.hpp"

namespace kr::renderer {

inline constexpr std::array<double, 4> kClearColor = {0.05, 0.06, 0.09, 1.0};
inline constexpr std::uint32_t kShadowMapSize = 2048;

// Surface choices: Bgra8UnormSrgb, else Rgba8UnormSrgb, else the first offered; Mailbox when
// offered, else Fifo; the first alpha mode.
gpu::TextureFormat choose_surface_format(std::span<const gpu::TextureFormat> offered);
gpu::PresentMode choose_present_mode(std::span<const gpu::PresentMode> offered);

// The limits "kr-device" asks for; the largest 2-D size is the adapter's own.
gpu::Limits requested_limits(const gpu::Limits& adapter);

// A texture with its one default view.
struct RenderTarget {
    std::shared_ptr<gpu::Texture> texture;
    std::shared_ptr<gpu::TextureView> view;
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

    // Reconfigures the surface and recreates the window-sized targets on every call (0 -> 1).
    void resize(std::uint32_t width, std::uint32_t height);

    // Acquires the window image, clears it to clear_color, takes a pending screenshot and
    // presents. A lost or outdated surface is reconfigured and the frame skipped (success);
    // any other acquisition failure gives "get_current_texture: {}".
    Result<void> render(float time);

    std::uint32_t width() const { return surface_config.width; }
    std::uint32_t height() const { return surface_config.height; }

    // Fields other parts of the engine read and write.
    Camera camera;
    std::optional<std::filesystem::path> pending_screenshot;
    std::array<double, 4> clear_color = kClearColor;
    std::uint32_t taa_index = 0;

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
        lightmap_bgl;
    std::shared_ptr<gpu::BindGroup> ssr_bg, shadow_bg, shadow_pass_bg, taa_bg, camera_bg;
    std::shared_ptr<gpu::Buffer> shadow_uniform, camera_uniform;

    // Pipelines built here.
    std::shared_ptr<gpu::ShaderModule> taa_shader, shadow_shader, world_shader;
    std::shared_ptr<gpu::PipelineLayout> taa_pipeline_layout, shadow_pipeline_layout, world_pipeline_layout;
    std::shared_ptr<gpu::RenderPipeline> taa_pipeline, shadow_pipeline, world_pipeline;

private:
    Renderer() = default;
    void create_window_targets();
    void capture_screenshot(const std::filesystem::path& path, const std::shared_ptr<gpu::Buffer>& staging,
                            std::uint32_t bytes_per_row);
};

}  // namespace kr::renderer
