/*
 * Keeps live renderers for GPU tests and moves pixels between CPU vectors and textures. The
 * renderers sit in a static map keyed by format list, so tests share their state: SetUp puts the
 * default renderer back to a known state before a test, and TearDown compares its error count and
 * scans its scene colour. Uploads pack floats into tight rows, and the texture readers go through
 * read_bytes to unpack them. A renderer asked for with an explicit format list is not reset here,
 * so a test that changes one has to undo it.
 */
#include "renderer/renderer_fixture_test.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include <glm/gtc/packing.hpp>

#include "common/log.hpp"

namespace kr::renderer::test {

// Returns the renderer cached for this exact list, order included: {} and {Bgra8UnormSrgb} give
// two separate renderers. The slot is filled only on success, so after a failed creation the next
// call tries again. The map keeps ownership; callers must not delete the pointer.
Renderer* shared_renderer(std::vector<gpu::TextureFormat> formats) {
    static std::map<std::vector<gpu::TextureFormat>, std::unique_ptr<Renderer>> renderers;
    if (!std::getenv("DISPLAY")) return nullptr;
    auto& slot = renderers[formats];
    if (!slot) {
        common::init_logging();
        gpu::InstanceOptions options;
        options.debug = true;
        options.surface_formats = formats;
        auto window = gpu::Window::create(
            {.title = "kr-renderer-test", .width = 64, .height = 48, .hidden = true}, options);
        if (!window) return nullptr;
        auto renderer = Renderer::create(window.value(), options);
        if (!renderer) {
            ADD_FAILURE() << common::to_string(renderer.error());
            return nullptr;
        }
        slot = std::make_unique<Renderer>(std::move(renderer).value());
    }
    return slot.get();
}

std::vector<std::uint8_t> read_bytes(gpu::Device& device, const std::shared_ptr<gpu::Texture>& texture) {
    auto pixels = gpu::read_texture(device, texture);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // On failure the vector is empty, and the readers built on it return empty results too.
    EXPECT_TRUE(pixels) << texture->label();
    return pixels ? std::move(pixels).value() : std::vector<std::uint8_t>{};
}

std::vector<std::array<float, 4>> read_half_texture(gpu::Device& device,
                                                    const std::shared_ptr<gpu::Texture>& texture) {
    const auto raw = read_bytes(device, texture);
    // Eight bytes a texel, four 16-bit halves: a 64 x 48 target gives 24576 bytes and so 3072
    // entries.
    std::vector<std::array<float, 4>> out(raw.size() / 8);
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (std::size_t c = 0; c < 4; ++c) {
            std::uint16_t half = 0;
            std::memcpy(&half, raw.data() + i * 8 + c * 2, 2);
            out[i][c] = glm::unpackHalf1x16(half);
        }
    }
    return out;
}

std::vector<float> read_depth_texture(gpu::Device& device, const std::shared_ptr<gpu::Texture>& texture) {
    const auto raw = read_bytes(device, texture);
    std::vector<float> out(raw.size() / 4);
    std::memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
}

std::shared_ptr<gpu::Texture> half_texture(Renderer& r, std::uint32_t width, std::uint32_t height,
                                           const std::vector<float>& values) {
    auto texture = r.device->create_texture(
        {.label = "test-scene",
         .width = width,
         .height = height,
         .format = gpu::TextureFormat::Rgba16Float,
         .usage = gpu::kTextureBinding | gpu::kTextureCopyDst | gpu::kTextureCopySrc});
    // Needs width * height values, since the write below describes that many texels. A value v
    // becomes the four halves v, v, v, 1, so a row takes width * 8 bytes: 64 for a width of 8.
    std::vector<std::uint16_t> halves;
    for (float v : values)
        for (float c : {v, v, v, 1.0f}) halves.push_back(glm::packHalf1x16(c));
    r.queue->write_texture({texture},
                           {reinterpret_cast<const std::uint8_t*>(halves.data()), halves.size() * 2},
                           {.bytes_per_row = width * 8, .rows_per_image = height}, {width, height, 1});
    return texture;
}

std::shared_ptr<gpu::Texture> depth_texture(Renderer& r, std::uint32_t width, std::uint32_t height,
                                            const std::vector<float>& values) {
    auto texture = r.device->create_texture({.label = "test-depth",
                                             .width = width,
                                             .height = height,
                                             .format = gpu::TextureFormat::Depth32Float,
                                             .usage = gpu::kTextureBinding | gpu::kTextureCopyDst});
    r.queue->write_texture({texture},
                           {reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * 4},
                           {.bytes_per_row = width * 4, .rows_per_image = height}, {width, height, 1});
    return texture;
}

std::shared_ptr<gpu::Texture> taa_resolve(Renderer& r, const std::shared_ptr<gpu::Texture>& current,
                                          const std::shared_ptr<gpu::Texture>& history) {
    gpu::Device& d = *r.device;
    auto group =
        d.create_bind_group("taa-test-bg", r.taa_bgl,
                            {{0, current->create_view()}, {1, history->create_view()}, {2, r.taa_sampler}});
    auto out = d.create_texture(
        {.label = "test-resolved",
         .width = current->width(),
         .height = current->height(),
         .format = gpu::TextureFormat::Rgba16Float,
         .usage = gpu::kTextureRenderAttachment | gpu::kTextureBinding | gpu::kTextureCopySrc});
    auto encoder = d.create_command_encoder("taa-test");
    {
        auto pass = encoder.begin_render_pass(
            {.label = "taa-resolve-pass",
             .color = gpu::ColorAttachment{out->create_view(), std::array{0.0, 0.0, 0.0, 1.0}}});
        pass.set_pipeline(r.taa_pipeline);
        pass.set_bind_group(0, group);
        // No vertex buffer is bound, so the pipeline's shader has to place these three vertices
        // itself. The enclosing block destroys the pass object before finish() is called.
        pass.draw(3);
    }
    r.queue->submit(encoder.finish());
    return out;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives an empty vector, so callers check the size before they
    // index.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> describe_next_frame(Renderer& r) {
    std::vector<std::string> lines;
    // The hook holds a reference to the local `lines`, so it must be cleared before returning; a
    // later frame would otherwise write through a dangling reference.
    r.debug_frame_hook = [&](const gpu::CommandBuffer& commands) { lines = commands.describe(); };
    EXPECT_TRUE(r.render(0.5f));
    r.debug_frame_hook = nullptr;
    return lines;
}

std::array<std::uint32_t, 2> pixel_at(const Renderer& r, glm::vec3 world) {
    // Divides by w, then maps -1..1 to pixels, with y flipped because row 0 is the top: in a 64 x
    // 48 window, x = 0 gives column 32 and y = 0.5 gives row 12. The point has to be in front of
    // the camera and inside the view, as a negative float has no defined conversion to an unsigned
    // integer.
    const glm::vec4 clip = r.camera.view_proj() * glm::vec4(world, 1.0f);
    const auto x =
        static_cast<std::uint32_t>((clip.x / clip.w + 1.0f) / 2.0f * static_cast<float>(r.width()));
    const auto y =
        static_cast<std::uint32_t>((1.0f - clip.y / clip.w) / 2.0f * static_cast<float>(r.height()));
    return {x, y};
}

std::array<float, 4> scene_at(const Renderer& r, const std::vector<std::array<float, 4>>& hdr,
                              glm::vec3 world) {
    const auto [x, y] = pixel_at(r, world);
    // Row-major lookup: `hdr` must have been read at the renderer's current size.
    return hdr[std::size_t{y} * r.width() + x];
}

glm::vec3 flat_sky(Renderer& r, std::array<std::uint8_t, 3> srgb) {
    auto cube = std::make_shared<SkyCubemap>();
    cube->name = "test-flat-sky";
    cube->face_size = 1;
    cube->texture = r.device->create_texture({.label = "sky-cubemap",
                                              .layers = 6,
                                              .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                              .usage = gpu::kTextureCopyDst | gpu::kTextureBinding});
    const std::array<std::uint8_t, 4> texel = {srgb[0], srgb[1], srgb[2], 255};
    for (std::uint32_t layer = 0; layer < 6; ++layer)
        r.queue->write_texture({.texture = cube->texture, .layer = layer}, texel,
                               {.bytes_per_row = 4, .rows_per_image = 1}, {1, 1, 1});
    cube->view = cube->texture->create_view({.dimension = gpu::ViewDimension::Cube});
    cube->sampler = r.device->create_sampler({.label = "sky-cubemap-sampler"});
    r.sky.set_cubemap(cube);
    // The decoding an sRGB texture format applies when sampled, so the result can be compared with
    // what the shaders see: 64 / 255 = 0.251 takes the power branch and gives about 0.0513.
    const auto linear = [](std::uint8_t byte) {
        const float c = static_cast<float>(byte) / 255.0f;
        return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    };
    return {linear(srgb[0]), linear(srgb[1]), linear(srgb[2])};
}

void RendererGpu::SetUp() {
    renderer_ = shared_renderer();
    // TearDown still runs after this skip, which is why it checks renderer_ again.
    if (!renderer_) GTEST_SKIP() << "no display";
    Renderer& r = *renderer_;
    // Per-frame state and the world back to what creation leaves.
    r.world_mesh.reset();
    r.lightmap_bg.reset();
    r.lightmap_array.reset();
    r.terrain.reset();
    r.drone_renderer.reset();
    r.drone_queue.clear();
    r.clear_level_effects();
    r.beams.clear();
    r.fog_volumes.clear();
    r.material_cache.reset();
    r.world_pipelines.reset();
    r.world_lists.reset();
    r.md3.reset();
    r.dlights.clear_all();
    r.sky.set_cubemap(nullptr);
    r.text.layer.reset(1, 1);
    r.camera = Camera{};  // resize sets its aspect
    r.clear_color = kClearColor;
    r.pending_screenshot.reset();
    r.debug_frame_hook = nullptr;
    r.resize(64, 48);
    // Counted after the reset, so only errors raised from here on count against the test.
    errors_ = r.device->error_count();
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("kr-renderer-") + testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers of an earlier run. The directory isn't created again here; a test that
    // writes into it directly must make it first.
    std::filesystem::remove_all(dir_);
}

void RendererGpu::TearDown() {
    std::filesystem::remove_all(dir_);
    if (!renderer_) return;
    Renderer& r = *renderer_;
    EXPECT_EQ(r.device->error_count(), errors_) << "GL reported errors";
    // One NaN in the scene would spread through the post chain: nothing may leave one.
    const auto hdr = read_half_texture(*r.device, r.hdr_color.texture);
    std::size_t bad = 0;
    for (const auto& texel : hdr)
        for (float c : texel) bad += std::isfinite(c) ? 0 : 1;
    EXPECT_EQ(bad, 0u) << "non-finite values in hdr-color";
}

}  // namespace kr::renderer::test
