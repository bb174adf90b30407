#include "renderer/renderer.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "renderer/screenshot.hpp"
#include "renderer/shaders.hpp"

namespace kr::renderer {

namespace {

constexpr std::string_view kTarget = "kr_renderer";

using gpu::TextureFormat;

RenderTarget make_target(gpu::Device& device, std::string label, TextureFormat format, std::uint32_t width,
                         std::uint32_t height, gpu::TextureUsage usage) {
    auto texture = device.create_texture(
        {.label = std::move(label), .width = width, .height = height, .format = format, .usage = usage});
    auto view = texture->create_view();
    return {std::move(texture), std::move(view)};
}

template <class T>
std::span<const std::uint8_t> bytes_of(const T& value) {
    return {reinterpret_cast<const std::uint8_t*>(&value), sizeof(T)};
}

const gpu::TextureUsage kSceneUsage =
    gpu::kTextureRenderAttachment | gpu::kTextureBinding | gpu::kTextureCopySrc;
const gpu::TextureUsage kHistoryUsage = gpu::kTextureBinding | gpu::kTextureCopyDst;

}  // namespace

gpu::TextureFormat choose_surface_format(std::span<const gpu::TextureFormat> offered) {
    for (auto wanted : {TextureFormat::Bgra8UnormSrgb, TextureFormat::Rgba8UnormSrgb})
        if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) return wanted;
    // kr-gpu always offers a format; an empty list still gets a usable one.
    return offered.empty() ? TextureFormat::Bgra8UnormSrgb : offered.front();
}

gpu::PresentMode choose_present_mode(std::span<const gpu::PresentMode> offered) {
    return std::find(offered.begin(), offered.end(), gpu::PresentMode::Mailbox) != offered.end()
               ? gpu::PresentMode::Mailbox
               : gpu::PresentMode::Fifo;
}

gpu::Limits requested_limits(const gpu::Limits& adapter) {
    gpu::Limits limits;  // the defaults are the renderer's table
    limits.max_texture_dimension_2d = adapter.max_texture_dimension_2d;
    return limits;
}

Result<Renderer> Renderer::create(std::shared_ptr<gpu::Window> window, const gpu::InstanceOptions& options) {
    Renderer r;
    r.window = window;
    // 1. Size of the client area, 0 replaced by 1.
    const auto [drawable_w, drawable_h] = window->drawable_size();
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

    // 8-9. Scene targets and the reflection inputs.
    r.ssr_sampler = d.create_sampler({.label = "ssr-sampler"});
    r.ssr_bgl = d.create_bind_group_layout(
        "ssr-bgl", {{0, gpu::kStageFragment, gpu::TextureBinding{gpu::TextureSampleType::Float}},
                    {1, gpu::kStageFragment, gpu::TextureBinding{gpu::TextureSampleType::Depth}},
                    {2, gpu::kStageFragment, gpu::SamplerBinding{gpu::SamplerBindingType::Filtering}}});

    // 10. Sun shadow.
    r.shadow_map = make_target(d, "shadow-map", TextureFormat::Depth32Float, kShadowMapSize, kShadowMapSize,
                               gpu::kTextureRenderAttachment | gpu::kTextureBinding);
    r.shadow_uniform = d.create_buffer(
        {.label = "shadow-uniform", .size = 64, .usage = gpu::kBufferUniform | gpu::kBufferCopyDst});
    r.shadow_sampler_cmp =
        d.create_sampler({.label = "shadow-sampler-cmp", .compare = gpu::CompareFunction::LessEqual});
    r.shadow_bgl = d.create_bind_group_layout(
        "shadow-bgl", {{0, gpu::kStageVertex | gpu::kStageFragment, gpu::UniformBinding{}},
                       {1, gpu::kStageFragment, gpu::TextureBinding{gpu::TextureSampleType::Depth}},
                       {2, gpu::kStageFragment, gpu::SamplerBinding{gpu::SamplerBindingType::Comparison}}});
    r.shadow_bg =
        d.create_bind_group("shadow-bg", r.shadow_bgl,
                            {{0, r.shadow_uniform}, {1, r.shadow_map.view}, {2, r.shadow_sampler_cmp}});
    r.shadow_pass_bgl =
        d.create_bind_group_layout("shadow-pass-bgl", {{0, gpu::kStageVertex, gpu::UniformBinding{}}});
    r.shadow_pass_bg = d.create_bind_group("shadow-pass-bg", r.shadow_pass_bgl, {{0, r.shadow_uniform}});

    // 11. Anti-aliasing inputs.
    r.taa_sampler = d.create_sampler({.label = "taa-sampler"});
    r.taa_bgl = d.create_bind_group_layout(
        "taa-bgl", {{0, gpu::kStageFragment, gpu::TextureBinding{gpu::TextureSampleType::Float}},
                    {1, gpu::kStageFragment, gpu::TextureBinding{gpu::TextureSampleType::Float}},
                    {2, gpu::kStageFragment, gpu::SamplerBinding{gpu::SamplerBindingType::Filtering}}});
    r.create_window_targets();  // steps 8, 9 and 11: the window-sized targets and their groups

    // 12. TAA pipeline.
    r.taa_shader = d.create_shader_module(
        {"taa-shader", std::string(shaders::kTaa), {{{0, 0}, {0, 2}}, {{0, 1}, {0, 2}}}});
    r.taa_pipeline_layout = d.create_pipeline_layout("taa-pipeline-layout", {r.taa_bgl});
    r.taa_pipeline = d.create_render_pipeline({
        .label = "taa-pipeline",
        .layout = r.taa_pipeline_layout,
        .vertex = {r.taa_shader, "vs_fullscreen", {}},
        .fragment = gpu::FragmentState{r.taa_shader, "fs_taa", {TextureFormat::Rgba16Float, std::nullopt}},
        .primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::None},
    });

    // 13. Shadow pipeline: depth only, front faces culled, biased.
    r.shadow_shader = d.create_shader_module({"shadow-pipeline-shader", std::string(shaders::kShadow), {}});
    r.shadow_pipeline_layout = d.create_pipeline_layout("shadow-pipeline-layout", {r.shadow_pass_bgl});
    r.shadow_pipeline = d.create_render_pipeline({
        .label = "shadow-pipeline",
        .layout = r.shadow_pipeline_layout,
        .vertex = {r.shadow_shader,
                   "vs_main",
                   {{.stride = 64, .attributes = {{gpu::VertexFormat::Float32x3, 0, 0}}}}},
        .fragment = std::nullopt,
        .primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::Front},
        .depth = gpu::DepthState{.format = TextureFormat::Depth32Float,
                                 .write = true,
                                 .compare = gpu::CompareFunction::Less,
                                 .bias_constant = 2,
                                 .bias_slope = 2.0f},
    });

    // 14. The initial camera and its uniform.
    r.camera = Camera{};
    r.camera.aspect = static_cast<float>(width) / static_cast<float>(height);
    const CameraUniform initial = kr::renderer::camera_uniform(r.camera, 0.0f);
    r.camera_uniform = d.create_buffer_init({.label = "camera-uniform",
                                             .size = sizeof(CameraUniform),
                                             .usage = gpu::kBufferUniform | gpu::kBufferCopyDst},
                                            bytes_of(initial));
    r.camera_bgl = d.create_bind_group_layout(
        "camera-bgl", {{0, gpu::kStageVertex | gpu::kStageFragment, gpu::UniformBinding{}}});
    r.camera_bg = d.create_bind_group("camera-bg", r.camera_bgl, {{0, r.camera_uniform}});

    // 15. Lightmap-only world pipeline (WorldVertex, 64 bytes).
    r.world_shader =
        d.create_shader_module({"world-shader", std::string(shaders::kWorld), {{{1, 0}, {1, 1}}}});
    r.lightmap_bgl = d.create_bind_group_layout(
        "lightmap-bgl", {{0, gpu::kStageFragment,
                          gpu::TextureBinding{gpu::TextureSampleType::Float, gpu::ViewDimension::D2Array}},
                         {1, gpu::kStageFragment, gpu::SamplerBinding{gpu::SamplerBindingType::Filtering}}});
    r.world_pipeline_layout =
        d.create_pipeline_layout("world-pipeline-layout", {r.camera_bgl, r.lightmap_bgl});
    r.world_pipeline = d.create_render_pipeline({
        .label = "world-pipeline",
        .layout = r.world_pipeline_layout,
        .vertex = {r.world_shader,
                   "vs_main",
                   {{.stride = 64,
                     .attributes = {{gpu::VertexFormat::Float32x3, 0, 0},
                                    {gpu::VertexFormat::Float32x3, 12, 1},
                                    {gpu::VertexFormat::Float32x2, 24, 2},
                                    {gpu::VertexFormat::Float32x2, 32, 3},
                                    {gpu::VertexFormat::Float32x4, 40, 4},
                                    {gpu::VertexFormat::Uint32, 56, 5}}}}},
        .fragment = gpu::FragmentState{r.world_shader, "fs_main", {TextureFormat::Rgba16Float, std::nullopt}},
        .primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Cw, gpu::CullMode::Back},
        .depth =
            gpu::DepthState{
                .format = TextureFormat::Depth32Float, .write = true, .compare = gpu::CompareFunction::Less},
    });

    // 16. The drawing parts of the other renderer parts join here, in their order, as they land.
    // 17. Queues empty, no optional parts, no pending screenshot.
    r.clear_color = kClearColor;
    r.taa_index = 0;
    r.pending_screenshot.reset();
    return r;
}

void Renderer::create_window_targets() {
    gpu::Device& d = *device;
    const std::uint32_t w = surface_config.width;
    const std::uint32_t h = surface_config.height;
    depth = make_target(d, "depth", TextureFormat::Depth32Float, w, h, kSceneUsage);
    hdr_color = make_target(d, "hdr-color", TextureFormat::Rgba16Float, w, h, kSceneUsage);
    prev_hdr_color = make_target(d, "prev-hdr-color", TextureFormat::Rgba16Float, w, h, kHistoryUsage);
    prev_depth = make_target(d, "prev-depth", TextureFormat::Depth32Float, w, h, kHistoryUsage);
    ssr_bg = d.create_bind_group("ssr-bg", ssr_bgl,
                                 {{0, prev_hdr_color.view}, {1, prev_depth.view}, {2, ssr_sampler}});
    taa_history = make_target(d, "taa-history", TextureFormat::Rgba16Float, w, h, kHistoryUsage);
    taa_resolved = make_target(d, "taa-resolved", TextureFormat::Rgba16Float, w, h, kSceneUsage);
    taa_bg = d.create_bind_group("taa-bg", taa_bgl,
                                 {{0, hdr_color.view}, {1, taa_history.view}, {2, taa_sampler}});
}

void Renderer::resize(std::uint32_t new_width, std::uint32_t new_height) {
    surface_config.width = std::max(new_width, 1u);
    surface_config.height = std::max(new_height, 1u);
    surface->configure(*device, surface_config);
    create_window_targets();
    camera.aspect = static_cast<float>(surface_config.width) / static_cast<float>(surface_config.height);
    // The post-processing chain resizes and rebinds here once it lands.
}

Result<void> Renderer::render(float /*time*/) {
    auto acquired = surface->get_current_texture();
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

    auto encoder = device->create_command_encoder("frame-encoder");
    encoder.begin_render_pass(
        {.label = "clear-pass", .color = gpu::ColorAttachment{frame_view, clear_color}});

    // The capture copies the finished window image before it is presented.
    std::optional<std::filesystem::path> shot = std::move(pending_screenshot);
    pending_screenshot.reset();
    std::shared_ptr<gpu::Buffer> staging;
    const std::uint32_t bytes_per_row = screenshot_bytes_per_row(surface_config.width);
    if (shot) {
        staging = device->create_buffer({.label = "screenshot-staging",
                                         .size = std::uint64_t{bytes_per_row} * surface_config.height,
                                         .usage = gpu::kBufferMapRead | gpu::kBufferCopyDst});
        encoder.copy_texture_to_buffer(
            frame.texture(), staging,
            {.offset = 0, .bytes_per_row = bytes_per_row, .rows_per_image = surface_config.height},
            {surface_config.width, surface_config.height, 1});
    }
    queue->submit(encoder.finish());
    frame.present();
    if (shot) capture_screenshot(*shot, staging, bytes_per_row);
    return kr::ok();
}

void Renderer::capture_screenshot(const std::filesystem::path& path,
                                  const std::shared_ptr<gpu::Buffer>& staging, std::uint32_t bytes_per_row) {
    const std::uint32_t w = surface_config.width;
    const std::uint32_t h = surface_config.height;
    auto write = [&]() -> Result<void> {
        auto mapped = staging->map_read();
        if (!mapped)
            return common::EngineError::renderer(fmt::format("screenshot map: {}", mapped.error().text()));
        auto file = screenshot_tga(mapped.value(), w, h, bytes_per_row, surface_config.format);
        staging->unmap();
        if (!file) return std::move(file).error();
        KR_TRYV(write_screenshot_file(path, file.value()));
        KR_INFO(kTarget, "screenshot: {} ({}×{})", path.string(), w, h);
        return kr::ok();
    };
    if (auto result = write(); !result) KR_ERROR(kTarget, "screenshot: {}", result.error());
}

}  // namespace kr::renderer
