/*
 * Checks the renderer on a live GL context: surface choice, targets and resizing, screenshots,
 * surface errors, single pipelines and the order of passes in a frame. Many tests set a flat sky
 * or upload known geometry, draw, then compare file bytes or read-back texels with values computed
 * on the CPU. Fixture tests share long-lived renderers, so a sky put on a renderer other than
 * renderer_ is removed by the test itself. Ranges and tolerances are used where tone mapping,
 * vignette or half floats rule out exact values.
 */
#include "renderer/renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <glm/gtc/packing.hpp>

#include "common/bytes.hpp"
#include "renderer/frame.hpp"
#include "renderer/renderer_fixture_test.hpp"
#include "support/bsp_builder.hpp"
#include "support/log_capture.hpp"
#include "support/post_reference.hpp"

namespace kr::renderer::test {
namespace {

using common::bytes_of;
using common::bytes_of_span;
using gpu::PresentMode;
using gpu::TextureFormat;

TEST(SurfaceChoice, PrefersSrgbBgraThenSrgbRgbaThenTheFirst) {
    struct Case {
        std::vector<TextureFormat> offered;
        TextureFormat chosen;
    };
    // The first case offers RGBA ahead of BGRA, so it fails if the order of the offer decided.
    // Without an sRGB format the first entry wins, and an empty offer still yields Bgra8UnormSrgb.
    const Case cases[] = {
        {{TextureFormat::Rgba8UnormSrgb, TextureFormat::Bgra8UnormSrgb}, TextureFormat::Bgra8UnormSrgb},
        {{TextureFormat::Rgba8UnormSrgb}, TextureFormat::Rgba8UnormSrgb},
        {{TextureFormat::Rgba8Unorm, TextureFormat::Rgba16Float}, TextureFormat::Rgba8Unorm},
        {{}, TextureFormat::Bgra8UnormSrgb},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_surface_format(c.offered), c.chosen) << to_string(c.chosen);
}

TEST(SurfaceChoice, MailboxWheneverOfferedElseFifo) {
    EXPECT_EQ(choose_present_mode(std::vector{PresentMode::Fifo, PresentMode::Mailbox}),
              PresentMode::Mailbox);
    EXPECT_EQ(choose_present_mode(std::vector{PresentMode::Fifo}), PresentMode::Fifo);
    EXPECT_EQ(choose_present_mode(std::vector<PresentMode>{}), PresentMode::Fifo);
}

TEST_F(RendererGpu, CreationBuildsItsTargetsPipelinesAndSurface) {
    Renderer& r = *renderer_;
    EXPECT_TRUE(r.taa_pipeline->valid());
    EXPECT_TRUE(r.shadow_pipeline->valid());
    EXPECT_TRUE(r.world_pipeline->valid());
    EXPECT_EQ(r.surface_config.format, TextureFormat::Bgra8UnormSrgb);
    EXPECT_EQ(r.surface_config.present_mode, PresentMode::Fifo);
    EXPECT_EQ(r.surface_config.usage, gpu::kTextureRenderAttachment | gpu::kTextureCopySrc);
    EXPECT_EQ(r.surface_config.desired_maximum_frame_latency, 2u);
    struct Case {
        const RenderTarget* target;
        const char* label;
        TextureFormat format;
        std::uint32_t width;
    };
    // The fixture has just resized to 64 x 48, so window-sized targets are 64 wide; the shadow map
    // keeps its own 2048.
    const Case cases[] = {
        {&r.depth, "depth", TextureFormat::Depth32Float, 64},
        {&r.hdr_color, "hdr-color", TextureFormat::Rgba16Float, 64},
        {&r.prev_hdr_color, "prev-hdr-color", TextureFormat::Rgba16Float, 64},
        {&r.prev_depth, "prev-depth", TextureFormat::Depth32Float, 64},
        {&r.shadow_map, "shadow-map", TextureFormat::Depth32Float, 2048},
        {&r.taa_history, "taa-history", TextureFormat::Rgba16Float, 64},
        {&r.taa_resolved, "taa-resolved", TextureFormat::Rgba16Float, 64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.target->texture->label(), c.label);
        EXPECT_EQ(c.target->texture->format(), c.format) << c.label;
        EXPECT_EQ(c.target->texture->width(), c.width) << c.label;
        // The view must belong to the target's present texture; after a resize, a view left from
        // before would send draws into the old one.
        EXPECT_EQ(c.target->view->texture(), c.target->texture) << c.label;
    }
    EXPECT_EQ(r.clear_color, kClearColor);
    EXPECT_EQ(r.camera.origin, glm::vec3(0, 0, 64));
    EXPECT_FLOAT_EQ(r.camera.aspect, 64.0f / 48.0f);
    EXPECT_EQ(r.camera_uniform->size(), 160u);
    EXPECT_EQ(r.shadow_uniform->size(), 64u);
}

TEST_F(RendererGpu, ResizeRecreatesWindowTargetsEveryTimeAndFloorsZero) {
    Renderer& r = *renderer_;
    // Ids tell new textures from reused ones, since size and format stay the same here. The shadow
    // map doesn't depend on the window and must keep its id.
    const auto hdr_before = r.hdr_color.texture->id();
    const auto shadow_before = r.shadow_map.texture->id();
    r.resize(64, 48);  // same size: still new targets
    EXPECT_NE(r.hdr_color.texture->id(), hdr_before);
    EXPECT_EQ(r.shadow_map.texture->id(), shadow_before);
    // Both sides are raised to 1, which keeps the texture sizes valid and makes the aspect 1 / 1
    // instead of a division by zero.
    r.resize(0, 0);
    EXPECT_EQ(r.width(), 1u);
    EXPECT_EQ(r.height(), 1u);
    EXPECT_EQ(r.surface->configuration()->width, 1u);
    for (const RenderTarget* t :
         {&r.depth, &r.hdr_color, &r.prev_hdr_color, &r.prev_depth, &r.taa_history, &r.taa_resolved}) {
        EXPECT_EQ(t->texture->width(), 1u) << t->texture->label();
        EXPECT_EQ(t->texture->height(), 1u) << t->texture->label();
    }
    EXPECT_FLOAT_EQ(r.camera.aspect, 1.0f);
    EXPECT_TRUE(r.render(0.0f));  // a 1x1 frame draws and presents
}

// Where a composed flat colour may land: from the vignetted corners to the centre.
testsupport::ByteRange flat_frame_bytes(glm::vec3 scene, int channel) {
    // The low bound is composed with vignette factor 0.9, the high bound without vignette.
    // Channels count red, green, blue from 0, unlike the blue-first order in the files.
    return testsupport::composed_bytes(testsupport::composed_linear(scene, 0.9f)[channel],
                                       testsupport::composed_linear(scene)[channel]);
}

TEST_F(RendererGpu, RenderWritesAPendingScreenshotOfTheToneMappedImage) {
    testsupport::LogCapture log(common::LogLevel::Info);
    const glm::vec3 clear = flat_sky(*renderer_, {64, 70, 84});
    const auto path = dir_ / "screenshots" / "shot0000.tga";
    renderer_->pending_screenshot = path;
    ASSERT_TRUE(renderer_->render(1.0f));
    EXPECT_FALSE(renderer_->pending_screenshot);
    const auto file = read_file(path);
    ASSERT_EQ(file.size(), 18u + 64u * 48u * 4u);
    // The 18-byte TGA header holds the little-endian width and height at 12 and 14; their low
    // bytes are enough here. Byte 17 is the descriptor: 8 alpha bits plus the flag for rows stored
    // top to bottom, so the pixel at offset 18 is the top-left corner.
    EXPECT_EQ(file[12], 64);
    EXPECT_EQ(file[14], 48);
    EXPECT_EQ(file[17], 0x28);
    for (std::size_t at = 18; at < file.size(); at += 4) {
        ASSERT_TRUE(flat_frame_bytes(clear, 0).contains(file[at + 2])) << at;  // red
        ASSERT_TRUE(flat_frame_bytes(clear, 1).contains(file[at + 1])) << at;
        ASSERT_TRUE(flat_frame_bytes(clear, 2).contains(file[at + 0])) << at;  // blue first
        ASSERT_EQ(file[at + 3], 255) << at;
    }
    // The centre has no vignette.
    const std::size_t centre = 18 + (24u * 64u + 32u) * 4u;
    for (int c = 0; c < 3; ++c) {
        // Both bounds come from the same value, so the vignette gets no allowance here. Row 24,
        // column 32 starts at 18 + (24 * 64 + 32) * 4 = 6290.
        const auto want = testsupport::composed_bytes(testsupport::composed_linear(clear)[c],
                                                      testsupport::composed_linear(clear)[c]);
        EXPECT_TRUE(want.contains(file[centre + 2 - c]))
            << "channel " << c << ": " << int(file[centre + 2 - c]);
    }
    EXPECT_TRUE(log.contains(common::LogLevel::Info, fmt::format("screenshot: {} (64×48)", path.string())));
}

TEST_F(RendererGpu, AnRgbaSurfaceStillGivesBgraFiles) {
    // A different format list gives a second renderer that SetUp doesn't reset, so its window size
    // isn't assumed below: 22 bytes cover the header and the first pixel.
    Renderer* rgba = shared_renderer({TextureFormat::Rgba8UnormSrgb});
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(rgba->surface_config.format, TextureFormat::Rgba8UnormSrgb);
    flat_sky(*rgba, {255, 0, 0});
    const auto path = dir_ / "rgba.tga";
    rgba->pending_screenshot = path;
    ASSERT_TRUE(rgba->render(0.0f));
    // This renderer outlives the test, and SetUp clears the sky of renderer_ only.
    rgba->sky.set_cubemap(nullptr);
    const auto file = read_file(path);
    ASSERT_GE(file.size(), 22u);
    const glm::vec3 red(1, 0, 0);
    EXPECT_TRUE(flat_frame_bytes(red, 2).contains(file[18])) << int(file[18]);  // blue first
    EXPECT_TRUE(flat_frame_bytes(red, 1).contains(file[19])) << int(file[19]);
    EXPECT_TRUE(flat_frame_bytes(red, 0).contains(file[20])) << int(file[20]);
    EXPECT_GT(file[20], 200);
    EXPECT_EQ(file[21], 255);
}

TEST_F(RendererGpu, ANonSrgbSurfaceIsWrittenWithoutEncoding) {
    Renderer* plain = shared_renderer({TextureFormat::Rgba8Unorm});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->surface_config.format, TextureFormat::Rgba8Unorm);
    const glm::vec3 scene = flat_sky(*plain, {64, 70, 84});
    const auto path = dir_ / "plain.tga";
    plain->pending_screenshot = path;
    ASSERT_TRUE(plain->render(0.0f));
    plain->sky.set_cubemap(nullptr);
    const auto file = read_file(path);
    ASSERT_GE(file.size(), 22u);
    // The corner pixel: the composed red (vignetted) times 255, not its sRGB code.
    const float red = testsupport::composed_linear(scene, 0.9f).r;
    // The slack is 0.004 * 255 + 2 = 3.02 byte levels, far less than the 20 levels the next check
    // demands between linear and sRGB-coded output.
    EXPECT_NEAR(file[20], red * 255.0f, 0.004f * 255.0f + 2.0f);
    EXPECT_LT(file[20], testsupport::srgb_byte(red) - 20);
}

TEST_F(RendererGpu, ALostOrOutdatedSurfaceSkipsTheFrameAndKeepsTheRequest) {
    // Both errors take the same path: render succeeds, logs a warning and leaves the request
    // pending. The log capture is new in each round, so the second round can't pass on the first
    // one's warning.
    for (auto error : {gpu::SurfaceError::Outdated, gpu::SurfaceError::Lost}) {
        testsupport::LogCapture log(common::LogLevel::Warn);
        const auto path = dir_ / "kept.tga";
        renderer_->pending_screenshot = path;
        renderer_->surface->debug_fail_next_acquire(error);
        ASSERT_TRUE(renderer_->render(0.0f));
        EXPECT_TRUE(log.contains(common::LogLevel::Warn, "surface lost/outdated — reconfigure"));
        EXPECT_EQ(renderer_->pending_screenshot, path);
        EXPECT_FALSE(std::filesystem::exists(path));
        ASSERT_TRUE(renderer_->render(0.0f));  // the next frame draws and captures
        EXPECT_TRUE(std::filesystem::exists(path));
        // The next round checks that no file exists before its own good frame.
        std::filesystem::remove(path);
    }
}

TEST_F(RendererGpu, OtherAcquisitionFailuresAreReturned) {
    renderer_->pending_screenshot = dir_ / "never.tga";
    renderer_->surface->debug_fail_next_acquire(gpu::SurfaceError::Timeout);
    auto result = renderer_->render(0.0f);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), common::ErrorKind::Renderer);
    // rfind with position 0 is a prefix test: it can match only at the start.
    EXPECT_EQ(result.error().text().rfind("get_current_texture: ", 0), 0u);
    EXPECT_TRUE(renderer_->pending_screenshot);
    renderer_->pending_screenshot.reset();
}

TEST_F(RendererGpu, AFailedScreenshotIsLoggedAndTheFrameSucceeds) {
    std::filesystem::create_directories(dir_);
    // A plain file stands where the screenshot code needs a directory, so creating the parent
    // directory fails whatever the user's permissions.
    std::ofstream(dir_ / "file") << "x";
    testsupport::LogCapture log(common::LogLevel::Error);
    renderer_->pending_screenshot = dir_ / "file" / "shot.tga";
    ASSERT_TRUE(renderer_->render(0.0f));
    // The request is used up even though writing failed, so the next frame doesn't try the same
    // path again.
    EXPECT_FALSE(renderer_->pending_screenshot);
    const auto lines = log.texts("kr_renderer");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("screenshot: renderer: screenshot mkdir ", 0), 0u) << lines[0];
}

TEST_F(RendererGpu, TaaClampsTheHistoryIntoTheCurrentNeighbourhood) {
    Renderer& r = *renderer_;
    const std::uint32_t w = 8, h = 2;
    const std::vector<float> row = {0, 0, 0, 0, 1, 1, 1, 1};
    std::vector<float> current_values;
    for (std::uint32_t y = 0; y < h; ++y) current_values.insert(current_values.end(), row.begin(), row.end());
    auto current = half_texture(r, w, h, current_values);
    // History is 0.5 everywhere, halfway between the two current values: outside the range of a
    // flat neighbourhood, inside the range of one that spans the edge.
    auto history = half_texture(r, w, h, std::vector<float>(w * h, 0.5f));
    const auto resolved = read_half_texture(*r.device, taa_resolve(r, current, history));
    // Away from the edge the history is clamped to the current value; at the edge it keeps 0.5.
    const float want[8] = {0, 0, 0, 0.46f, 0.54f, 1, 1, 1};
    // Columns 3 and 4 see both 0 and 1, so 0.5 survives the clamp. The figures fit a history
    // weight of 0.92: 0.08 * 0 + 0.92 * 0.5 = 0.46 and 0.08 * 1 + 0.92 * 0.5 = 0.54. Column 2 sees
    // just zeros, which clamps the history to 0.
    for (std::uint32_t x = 0; x < w; ++x) {
        EXPECT_NEAR(resolved[x][0], want[x], 2e-3) << x;
        EXPECT_NEAR(resolved[x][3], 1.0f, 1e-3) << x;
    }
}

}  // namespace
}  // namespace kr::renderer::test

namespace kr::renderer::test {
namespace {

// A quad at x = 100 seen from the origin, y in [y0, y1], z in [z0, z1]; `facing` gives the
// clockwise winding the world pipeline keeps.
void add_quad(std::vector<WorldVertex>& vertices, std::vector<std::uint32_t>& indices, float y0, float y1,
              float z0, float z1, std::array<float, 4> color, std::uint32_t layer, bool facing) {
    // Quads share the buffers: indices start at the number of vertices already there, so the
    // second quad's 0, 1, 2 become 4, 5, 6.
    const auto base = static_cast<std::uint32_t>(vertices.size());
    // Screen left is world +y: top-left, top-right, bottom-right, bottom-left.
    const float corners[4][2] = {{y1, z1}, {y0, z1}, {y0, z0}, {y1, z0}};
    for (const auto& c : corners)
        vertices.push_back({{100, c[0], c[1]},
                            {-1, 0, 0},
                            {0, 0},
                            {0.5f, 0.5f},
                            {color[0], color[1], color[2], color[3]},
                            layer,
                            0});
    // With the corners above, 0, 1, 2 runs top-left, top-right, bottom-right, which is clockwise
    // on screen. The other table swaps the last two corners of each triangle and so turns the
    // quad's back to the camera.
    const std::uint32_t cw[6] = {0, 1, 2, 0, 2, 3};
    const std::uint32_t ccw[6] = {0, 2, 1, 0, 3, 2};
    for (std::uint32_t i : facing ? cw : ccw) indices.push_back(base + i);
}

std::array<float, 4> half_pixel(const std::vector<std::uint8_t>& rgba16, std::uint32_t width, std::uint32_t x,
                                std::uint32_t y) {
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c) {
        std::uint16_t h = 0;
        // Four 2-byte halves a pixel: at width 64, channel 1 of (3, 2) starts at ((2 * 64 + 3) * 4
        // + 1) * 2 = 1050. memcpy avoids reading through a misaligned pointer.
        std::memcpy(&h, rgba16.data() + ((std::size_t{y} * width + x) * 4 + c) * 2, 2);
        out[c] = glm::unpackHalf1x16(h);
    }
    return out;
}

// Draws three quads 100 units ahead of the camera with the world pipeline and checks the pixels
// the CPU projection names. The camera uniform is whatever the renderer holds.
void check_world_draw(Renderer& r) {
    gpu::Device& d = *r.device;
    // Quad heights are taken relative to the eye, so the same picture comes out with the camera at
    // z = 0 or at 64. The camera must still look along +x from x = y = 0, and its uniform must
    // agree with r.camera, or the pixels picked on the CPU are the wrong ones.
    const float eye_z = r.camera.origin.z;
    // Layer 0 red, layer 1 green.
    auto lightmaps = d.create_texture({.label = "lightmap-array",
                                       .width = 2,
                                       .height = 2,
                                       .layers = 2,
                                       .format = TextureFormat::Rgba8Unorm,
                                       .usage = gpu::kTextureBinding | gpu::kTextureCopyDst});
    for (std::uint32_t layer = 0; layer < 2; ++layer) {
        // A layer is one solid colour, so the sample doesn't depend on where inside it the
        // lightmap is read. A row is 2 texels * 4 bytes = 8 bytes.
        std::vector<std::uint8_t> texels;
        for (int i = 0; i < 4; ++i)
            texels.insert(texels.end(),
                          {std::uint8_t(layer == 0 ? 255 : 0), std::uint8_t(layer == 1 ? 255 : 0), 0, 255});
        r.queue->write_texture({lightmaps, 0, 0, 0, layer}, texels, {.bytes_per_row = 8, .rows_per_image = 2},
                               {2, 2, 1});
    }
    auto sampler = d.create_sampler({.label = "lightmap-sampler"});
    auto lightmap_bg = d.create_bind_group(
        "lightmap-bg", r.lightmap_bgl,
        {{0, lightmaps->create_view({.dimension = gpu::ViewDimension::D2Array})}, {1, sampler}});

    std::vector<WorldVertex> vertices;
    std::vector<std::uint32_t> indices;
    // The three quads reach 15 units above and below the eye and leave 5 units between neighbours:
    // y runs 10 to 40, -40 to -10 and -5 to 5.
    add_quad(vertices, indices, 10, 40, eye_z - 15, eye_z + 15, {1, 1, 1, 1}, 0, true);  // left of the screen
    add_quad(vertices, indices, -40, -10, eye_z - 15, eye_z + 15, {0.5f, 0.5f, 0.5f, 1}, 1, true);  // right
    add_quad(vertices, indices, -5, 5, eye_z - 15, eye_z + 15, {1, 1, 1, 1}, 0,
             false);  // centre, back-facing
    auto vb = d.create_buffer_init(
        {.label = "bsp-vertex-buffer", .usage = gpu::kBufferVertex},
        {reinterpret_cast<const std::uint8_t*>(vertices.data()), vertices.size() * sizeof(WorldVertex)});
    auto ib =
        d.create_buffer_init({.label = "bsp-index-buffer", .usage = gpu::kBufferIndex},
                             {reinterpret_cast<const std::uint8_t*>(indices.data()), indices.size() * 4});

    auto encoder = d.create_command_encoder("world-test");
    {
        // Clearing to opaque black makes an untouched pixel read (0, 0, 0, 1), which the last two
        // cases below expect.
        auto pass = encoder.begin_render_pass(
            {.label = "main-pass",
             .color = gpu::ColorAttachment{r.hdr_color.view, std::array{0.0, 0.0, 0.0, 1.0}},
             .depth = gpu::DepthAttachment{r.depth.view, 1.0f}});
        pass.set_bind_group(0, r.camera_bg);
        pass.set_bind_group(1, lightmap_bg);
        pass.set_pipeline(r.world_pipeline);
        pass.set_vertex_buffer(0, vb);
        pass.set_index_buffer(ib);
        pass.draw_indexed(static_cast<std::uint32_t>(indices.size()));
    }
    r.queue->submit(encoder.finish());
    auto pixels = gpu::read_texture(d, r.hdr_color.texture);
    ASSERT_TRUE(pixels);
    // The CPU projection must name the pixel the GPU drew.
    auto pixel_of = [&](glm::vec3 world) {
        const glm::vec4 clip = r.camera.view_proj() * glm::vec4(world, 1.0f);
        const float x = (clip.x / clip.w + 1.0f) / 2.0f * static_cast<float>(r.width());
        const float y = (1.0f - clip.y / clip.w) / 2.0f * static_cast<float>(r.height());
        return half_pixel(pixels.value(), r.width(), static_cast<std::uint32_t>(x),
                          static_cast<std::uint32_t>(y));
    };
    struct Case {
        const char* what;
        glm::vec3 world;
        std::array<float, 4> want;
    };
    // Wanted colours are vertex colour times lightmap layer: (0.5, 0.5, 0.5) * (0, 1, 0) = (0,
    // 0.5, 0). The centre quad uses the red layer, so a failure to cull it would show as red
    // instead of black.
    const Case cases[] = {
        {"white x red layer", {100, 25, eye_z + 8}, {1, 0, 0, 1}},
        {"half grey x green layer", {100, -25, eye_z - 8}, {0, 0.5f, 0, 1}},
        {"back face culled", {100, 0, eye_z}, {0, 0, 0, 1}},
        {"nothing above", {100, 0, eye_z + 40}, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        const auto got = pixel_of(c.world);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 2e-3) << c.what << " channel " << i;
    }
}

TEST_F(RendererGpu, WorldPipelineLightsVertexColourByTheLayerAtTheProjectedPixel) {
    Renderer& r = *renderer_;
    r.camera.origin = {0, 0, 0};
    r.camera.angles = {0, 0, 0};
    // Nothing here calls render, so the moved camera reaches the GPU only through this write.
    const CameraUniform uniform = camera_uniform(r.camera, 0.0f);
    r.queue->write_buffer(*r.camera_uniform, 0,
                          {reinterpret_cast<const std::uint8_t*>(&uniform), sizeof uniform});
    check_world_draw(r);
}

TEST_F(RendererGpu, TheCameraUniformHoldsTheInitialCameraRightAfterCreation) {
    // A renderer of its own that nothing has drawn with: eye (0, 0, 64), looking along +x.
    Renderer* fresh = shared_renderer({TextureFormat::Bgra8UnormSrgb});
    // The list names the format the default renderer picks but is a different key from {}, so it
    // gives a separate renderer. No uniform is written before the check, which therefore passes
    // only if creation stored the camera. Keep this list for this test alone, since an earlier
    // frame could have filled the uniform.
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->camera.origin, glm::vec3(0, 0, 64));
    check_world_draw(*fresh);
}

TEST_F(RendererGpu, ShadowPipelineCullsFrontFacesAndBiasesDepthAway) {
    Renderer& r = *renderer_;
    gpu::Device& d = *r.device;
    // The sun matrix as identity: positions are clip coordinates.
    const glm::mat4 identity(1.0f);
    r.queue->write_buffer(*r.shadow_uniform, 0, {reinterpret_cast<const std::uint8_t*>(&identity), 64});
    std::vector<WorldVertex> vertices;
    auto vertex = [](float x, float y, float z) { return WorldVertex{{x, y, z}, {}, {}, {}, {}, 0, 0}; };
    // Left half: counter-clockwise in NDC (a front face, culled). Right half: clockwise (kept).
    for (const auto& v : {vertex(-1, -1, 0.5f), vertex(0, -1, 0.5f), vertex(-1, 1, 0.5f)})
        vertices.push_back(v);
    // The left edge at 0.1 keeps this triangle off the left half and still covers the centre of
    // column 4, which lies at 4.5 / 4 - 1 = 0.125.
    for (const auto& v : {vertex(0.1f, -1, 0.5f), vertex(0.1f, 1, 0.5f), vertex(1, -1, 0.5f)})
        vertices.push_back(v);
    auto vb = d.create_buffer_init(
        {.label = "shadow-test-vb", .usage = gpu::kBufferVertex},
        {reinterpret_cast<const std::uint8_t*>(vertices.data()), vertices.size() * sizeof(WorldVertex)});
    const std::uint32_t indices[6] = {0, 1, 2, 3, 4, 5};
    auto ib = d.create_buffer_init({.label = "shadow-test-ib", .usage = gpu::kBufferIndex},
                                   {reinterpret_cast<const std::uint8_t*>(indices), sizeof indices});
    auto depth = d.create_texture({.label = "shadow-test-depth",
                                   .width = 8,
                                   .height = 8,
                                   .format = TextureFormat::Depth32Float,
                                   .usage = gpu::kTextureRenderAttachment | gpu::kTextureCopySrc});
    auto encoder = d.create_command_encoder("shadow-test");
    {
        auto pass = encoder.begin_render_pass(
            {.label = "shadow-pass", .depth = gpu::DepthAttachment{depth->create_view(), 1.0f}});
        pass.set_pipeline(r.shadow_pipeline);
        pass.set_bind_group(0, r.shadow_pass_bg);
        pass.set_vertex_buffer(0, vb);
        pass.set_index_buffer(ib);
        pass.draw_indexed(6);
    }
    r.queue->submit(encoder.finish());
    auto pixels = gpu::read_texture(d, depth);
    ASSERT_TRUE(pixels);
    std::vector<float> z(64);
    std::memcpy(z.data(), pixels.value().data(), 256);
    // Row 4, column 0 lies inside the left triangle, so drawing it would have left about 0.5 in
    // place of the cleared 1. The right-hand sample is row 6, column 4: the bias must push it past
    // 0.5, yet by less than 0.0001.
    EXPECT_FLOAT_EQ(z[4 * 8 + 0], 1.0f);  // culled
    EXPECT_GT(z[6 * 8 + 4], 0.5f);        // biased away from the light...
    EXPECT_LT(z[6 * 8 + 4], 0.5001f);     // ...by a few units of the last place
}

}  // namespace
}  // namespace kr::renderer::test

namespace kr::renderer::test {
namespace {

TEST_F(RendererGpu, TwoRenderersKeepTheirOwnContexts) {
    Renderer* other = shared_renderer({TextureFormat::Rgba8UnormSrgb});
    ASSERT_NE(other, nullptr);
    // TearDown compares the error count of renderer_ only, so this test keeps the other renderer's
    // count itself.
    const auto other_errors = other->device->error_count();
    flat_sky(*renderer_, {0, 255, 0});
    flat_sky(*other, {0, 0, 255});
    for (int round = 0; round < 2; ++round) {
        renderer_->resize(8, 4);  // new objects while the other context may be current
        renderer_->pending_screenshot = dir_ / "mine.tga";
        other->pending_screenshot = dir_ / "other.tga";
        // The frames alternate, so each render has to work in its own context right after the
        // other was used; the second round repeats this with targets just recreated.
        ASSERT_TRUE(other->render(0.0f));
        ASSERT_TRUE(renderer_->render(0.0f));
        const auto mine = read_file(dir_ / "mine.tga");
        const auto theirs = read_file(dir_ / "other.tga");
        // 18 + 8 * 4 * 4 = 146 bytes after the resize to 8 x 4. The other window's size isn't set
        // here, so just its first pixel is relied on.
        ASSERT_EQ(mine.size(), 18u + 8u * 4u * 4u);
        ASSERT_GE(theirs.size(), 22u);
        // Blue, green, red in the files: green here, blue there, each tone-mapped.
        for (int c = 0; c < 3; ++c) {
            EXPECT_TRUE(flat_frame_bytes({0, 1, 0}, 2 - c).contains(mine[18 + c]))
                << c << ": " << int(mine[18 + c]);
            EXPECT_TRUE(flat_frame_bytes({0, 0, 1}, 2 - c).contains(theirs[18 + c]))
                << c << ": " << int(theirs[18 + c]);
        }
    }
    other->sky.set_cubemap(nullptr);
    EXPECT_EQ(other->device->error_count(), other_errors);
}

}  // namespace
}  // namespace kr::renderer::test

namespace kr::renderer::test {
namespace {

// The commands of the next frame, as CommandBuffer::describe() lists them.
std::vector<std::string> post_passes() {
    // Two lines for the resolve and two for each of the seven post passes, 16 in all.
    std::vector<std::string> out{"pass taa-resolve-pass color=clear", "draw 3"};
    for (const char* pass : {"extract", "blur-h", "blur-v", "downsample", "blur-h2", "blur-v2", "compose"}) {
        out.push_back(fmt::format("pass postfx-{}-pass color=clear", pass));
        out.push_back("draw 3");
    }
    return out;
}

TEST_F(RendererGpu, TheFrameRecordsItsPassesInTableOrder) {
    const std::vector<std::string> history = {"copy hdr-color -> prev-hdr-color",
                                              "copy taa-resolved -> taa-history"};
    // Builds the full expected list around the parts that vary, the start (`head`) and the end
    // (`tail`). With no map that is 1 + 3 + 16 + 1 + 2 = 23 lines.
    auto frame = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        // The sky fills what the world left; the scene's depth is kept before the view model
        // could clear it, then anti-aliasing, the post chain and the 2-D layer (empty: no draw).
        head.push_back("pass sky-pass color=load depth=load");
        head.push_back("draw 3");
        head.push_back("copy depth -> prev-depth");
        for (const auto& line : post_passes()) head.push_back(line);
        head.push_back("pass hud-pass color=load");
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    Renderer& r = *renderer_;
    // No map: no shadow pass, a main pass that only clears.
    EXPECT_EQ(describe_next_frame(r), frame({"pass main-pass color=clear depth=clear"}, history));

    // A map without materials: the shadow map is cleared but nothing casts yet; the lightmap-only
    // world is one draw of its 6 + 150 indices (a quad and a 3 x 3 patch at level 5).
    ASSERT_TRUE(r.upload_bsp(testsupport::sample_bsp()));
    // The 150 patch indices are 5 * 5 cells * 2 triangles * 3 corners.
    EXPECT_EQ(describe_next_frame(r), frame({"pass shadow-pass depth=clear",
                                             "pass main-pass color=clear depth=clear", "draw_indexed 156"},
                                            history));

    // A pending screenshot copies the finished window image before the history copies.
    r.world_mesh.reset();
    // With the mesh dropped, the list goes back to the one without a map, so the screenshot copy
    // is the sole difference.
    r.pending_screenshot = dir_ / "shot.tga";
    std::vector<std::string> with_shot = {"copy surface -> screenshot-staging"};
    with_shot.insert(with_shot.end(), history.begin(), history.end());
    EXPECT_EQ(describe_next_frame(r), frame({"pass main-pass color=clear depth=clear"}, with_shot));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "shot.tga"));
}

TEST_F(RendererGpu, AfterAFrameTheHistoryTargetsHoldThisFrame) {
    Renderer& r = *renderer_;
    ASSERT_TRUE(r.upload_bsp(testsupport::sample_bsp()));
    r.camera.origin = {0, 0, 96};
    r.camera.angles = {60, 0, 0};  // looking down at the floor quad
    ASSERT_TRUE(r.render(0.25f));
    gpu::Device& d = *r.device;
    struct Case {
        const RenderTarget* source;
        const RenderTarget* copy;
    };
    // Bytes can be compared directly because the two targets of a pair share size and format. The
    // depth copy is taken in the middle of the frame, so that pair matches only as long as nothing
    // writes depth after it, which holds here with no view model.
    for (const auto& c : {Case{&r.hdr_color, &r.prev_hdr_color}, Case{&r.depth, &r.prev_depth},
                          Case{&r.taa_resolved, &r.taa_history}}) {
        const auto source = read_bytes(d, c.source->texture);
        EXPECT_EQ(source, read_bytes(d, c.copy->texture)) << c.copy->texture->label();
    }
    // The floor was drawn: some depth below 1.
    const auto depth = read_depth_texture(d, r.depth.texture);
    // Cleared depth is 1. Without this check the depth pair could agree merely because both were
    // blank.
    EXPECT_LT(*std::min_element(depth.begin(), depth.end()), 1.0f);
}

TEST_F(RendererGpu, EachFrameAdvancesTheJitterThroughEightHaltonPoints) {
    Renderer& r = *renderer_;
    // SetUp doesn't reset this index, so the start has to be set for the exact values below.
    r.taa_index = 0;
    std::vector<glm::vec2> seen;
    for (int frame = 0; frame < 9; ++frame) {
        ASSERT_TRUE(r.render(0.0f));
        // render advances the index before it computes the jitter, so the first frame uses index
        // 1, not 0.
        EXPECT_EQ(r.camera.jitter, halton_jitter(r.taa_index, 64, 48)) << frame;
        seen.push_back(r.camera.jitter);
    }
    // Index 1 fits the Halton point (1/4, 2/3): 2 * 1/4 - 1 = -0.5 and 2 * 2/3 - 1 = 0.333,
    // divided by width and height. A pixel is 2 / 64 wide in normalized coordinates, so x moves by
    // a quarter pixel.
    EXPECT_NEAR(seen[0].x, -0.5f / 64.0f, 1e-7);
    EXPECT_NEAR(seen[0].y, 0.33333f / 48.0f, 1e-6);
    EXPECT_EQ(seen[8], seen[0]);  // period 8
    // Nine advances modulo 8: 1 to 7, 0, then 1 again.
    EXPECT_EQ(r.taa_index, 1u);
}

TEST_F(RendererGpu, AnOutdatedSurfaceAdvancesTheFrameStateButDrawsNothing) {
    Renderer& r = *renderer_;
    ASSERT_TRUE(r.render(0.0f));
    // Takes the surface's image without rendering, so it shows what the last frame left there.
    auto surface_image = [&] {
        auto acquired = r.surface->get_current_texture();
        EXPECT_TRUE(acquired);
        return read_bytes(*r.device, acquired.value().texture());
    };
    const auto before = surface_image();
    // Proves the readback isn't blank to begin with, so the zeros expected at the end mean
    // something.
    EXPECT_GT(*std::max_element(before.begin(), before.end()), 0);
    const std::uint32_t index = r.taa_index;
    r.clear_color = {1.0, 1.0, 1.0, 1.0};
    r.pending_screenshot = dir_ / "kept.tga";
    r.surface->debug_fail_next_acquire(gpu::SurfaceError::Outdated);
    ASSERT_TRUE(r.render(0.0f));
    // The index moves on although nothing was drawn, so advancing it must not depend on getting a
    // surface image.
    EXPECT_EQ(r.taa_index, (index + 1) % 8);
    EXPECT_EQ(r.pending_screenshot, dir_ / "kept.tga");
    // The reconfigured surface is new and empty; the white frame never reached it.
    const auto after = surface_image();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(*std::max_element(after.begin(), after.end()), 0);
    r.pending_screenshot.reset();
}

}  // namespace
}  // namespace kr::renderer::test
