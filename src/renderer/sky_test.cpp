// The sky drawn for real: the procedural sky at the horizon and overhead, its place behind the
// world, the six cube faces in their directions, and the cubemap loading errors.
#include "renderer/sky.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "filesystem/vfs.hpp"
#include "renderer/material.hpp"
#include "renderer/renderer_fixture_test.hpp"
#include "support/bsp_builder.hpp"
#include "support/image_writer.hpp"
#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::renderer::test {
namespace {

using Texel = std::array<float, 4>;

// Clamped cubic step: 0 up to e0, 1 from e1 on, with a smooth rise between. For (0, 0.85, 0.5), t
// is 0.588 and the result about 0.631, which is the gradient weight clear_sky uses at the horizon.
float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The procedural sky of a direction below the cloud line, from the shader's formulas.
glm::vec3 clear_sky(glm::vec3 d, float t) {
    const glm::vec3 s = glm::normalize(glm::vec3(-0.4f, -0.3f, 0.86f));
    // Maps d.z from -1..1 to 0..1, so straight down is 0, the horizon 0.5 and the zenith 1.
    const float h = std::clamp(d.z * 0.5f + 0.5f, 0.0f, 1.0f);
    const float c = std::clamp(glm::dot(d, s), -1.0f, 1.0f);
    const float rayleigh = 0.75f * (1.0f + c * c);
    const float g = 0.76f;
    // A Henyey-Greenstein lobe around s, scaled by 0.05. Looking straight along s (c = 1) the
    // denominator is 0.24 cubed, about 0.0138, and the term reaches about 1.53. With this g the
    // floor of 0.001 is not reached.
    const float mie = (1 - g * g) / std::max(std::pow(1 + g * g - 2 * g * c, 1.5f), 0.001f) * 0.05f;
    const glm::vec3 base =
        glm::mix(glm::vec3(0.45f, 0.70f, 0.90f), glm::vec3(0.04f, 0.14f, 0.40f), smoothstep(0, 0.85f, h));
    glm::vec3 sky =
        base + glm::vec3(0.55f, 0.75f, 1.0f) * rayleigh * 0.4f + glm::vec3(1.0f, 0.85f, 0.55f) * mie;
    // Haze weight: 1 at the horizon and falling fast, to about 0.43 at |d.z| = 0.1. The blend
    // below takes at most 55 % of the haze colour.
    const float b = std::pow(1.0f - std::abs(d.z), 8.0f);
    sky = glm::mix(sky, glm::vec3(0.85f, 0.82f, 0.72f), b * 0.55f);
    // Clipped at zero so that directions facing away from s get nothing from the even powers
    // below, which would otherwise light up the opposite side too.
    const float e = std::max(glm::dot(d, s), 0.0f);
    sky += glm::vec3(1.0f, 0.95f, 0.78f) * std::pow(e, 512.0f) * 2.0f +
           glm::vec3(1.0f, 0.75f, 0.40f) * std::pow(e, 64.0f) * 0.55f +
           glm::vec3(1.0f, 0.75f, 0.40f) * std::pow(e, 8.0f) * 0.18f * (1.0f - 0.6f * b);
    // The one term that depends on t. The factor b confines it to the haze band, so a time
    // mismatch with the rendered frame would show mainly near the horizon.
    sky += glm::vec3(1.0f, 0.85f, 0.55f) * std::pow(e, 4.0f) * (std::sin(80 * e + 0.4f * t) * 0.5f + 0.5f) *
           b * 0.25f;
    return sky;
}

// The world direction through the centre of pixel (x, y) for the last frame's camera.
glm::vec3 pixel_direction(const Renderer& r, std::uint32_t x, std::uint32_t y) {
    // The half moves from the pixel's corner to its centre: x = 32 in a 64-wide frame gives
    // 0.015625, not 0. The y axis is flipped below because row 0 is the top of the image.
    const float ndc_x = (static_cast<float>(x) + 0.5f) / static_cast<float>(r.width()) * 2 - 1;
    const float ndc_y = 1 - (static_cast<float>(y) + 0.5f) / static_cast<float>(r.height()) * 2;
    // Depth 1 picks a point on the far plane, and the divide by w turns it into a direction. The
    // floor on w keeps that divide away from zero.
    const glm::vec4 m = r.camera.inv_view_proj_rot() * glm::vec4(ndc_x, ndc_y, 1, 1);
    return glm::normalize(glm::vec3(m) / std::max(m.w, 1e-6f));
}

class SkyGpu : public RendererGpu {
protected:
    // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value; after
    // a failed render the readback still runs.
    std::vector<Texel> frame(float t) {
        EXPECT_TRUE(renderer_->render(t));
        return read_half_texture(*renderer_->device, renderer_->hdr_color.texture);
    }
    // The returned reference points into hdr, so the caller must keep that vector alive while
    // using it.
    const Texel& texel(const std::vector<Texel>& hdr, std::uint32_t x, std::uint32_t y) const {
        return hdr[std::size_t{y} * renderer_->width() + x];
    }
    // Mean blue minus red of one row: how blue it looks.
    float blueness(const std::vector<Texel>& hdr, std::uint32_t y) const {
        float sum = 0;
        for (std::uint32_t x = 0; x < renderer_->width(); ++x)
            sum += texel(hdr, x, y)[2] - texel(hdr, x, y)[0];
        return sum / static_cast<float>(renderer_->width());
    }
};

TEST_F(SkyGpu, TheProceduralSkyIsHazeAtTheHorizonAndBluerAbove) {
    Renderer& r = *renderer_;
    r.camera.angles = {0, 0, 0};
    const float t = 0.5f;
    const auto hdr = frame(t);
    // The centre looks at the horizon: the gradient blended with 55 % haze, no clouds.
    const glm::vec3 d = pixel_direction(r, 32, 24);
    // clear_sky has no cloud term, so the comparison holds only for a direction close to the
    // horizon. This stops the test early if the camera setup moves the pixel elsewhere.
    ASSERT_LT(std::abs(d.z), 0.05f);
    const glm::vec3 want = clear_sky(d, t);
    const Texel& got = texel(hdr, 32, 24);
    // The tolerance has a fixed and a relative part, since the precision of half floats shrinks as
    // values grow: an expected 1.0 allows 0.004, an expected 2.0 allows 0.006.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 2e-3f + 2e-3f * want[c]) << c;
    EXPECT_EQ(got[3], 1.0f);
    // Overhead the clouds whiten some pixels, but the top rows stay bluer than the horizon's.
    EXPECT_GT(blueness(hdr, 0), blueness(hdr, 24) + 0.02f);
    EXPECT_GT(blueness(hdr, 1), blueness(hdr, 24) + 0.02f);
}

// A grey square of side 80 at z = 0, both sides drawn.
bsp::Bsp plate_map() {
    bsp::Bsp map;
    for (const auto& [x, y] : {std::pair{-40.0f, -40.0f}, {40.0f, -40.0f}, {40.0f, 40.0f}, {-40.0f, 40.0f}})
        map.draw_verts.push_back({{x, y, 0}, {0, 0}, {0, 0}, {0, 0, 1}, {128, 128, 128, 255}});
    map.surfaces.push_back(testsupport::bsp_surface(bsp::kSurfacePlanar, 0, 4, 0, 12, -1));
    // Each of the two triangles appears in both windings, hence 12 indices for four vertices.
    // Back-face culling then still leaves one copy from either side.
    map.draw_indexes = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    map.shaders.push_back({});
    return map;
}

// Renders one view under two different skies. Where a surface was drawn the two frames must agree
// exactly, and elsewhere each must show its own sky.
TEST_F(SkyGpu, TheSkyNeverCoversANearerSurface) {
    Renderer& r = *renderer_;
    ASSERT_TRUE(r.upload_bsp(plate_map()));
    r.camera.origin = {0, 0, 96};
    r.camera.angles = {60, 0, 0};  // the plate below, the void (sky) beyond its edges
    const auto shot = [&] {
        // With different jitter, pixels on the plate's edge could switch between world and sky,
        // and the single depth image below could not classify both frames.
        r.taa_index = 0;  // the same jitter for both frames
        return frame(1.0f);
    };
    const auto procedural = shot();
    flat_sky(r, {0, 0, 0});
    const auto black = shot();
    const auto depth = read_depth_texture(*r.device, r.depth.texture);
    std::size_t world = 0, sky = 0;
    for (std::size_t i = 0; i < depth.size(); ++i) {
        // The sky pipeline writes no depth, so a value below 1 means that a surface covered this
        // pixel. Pixels still at 1 belong to the sky.
        if (depth[i] < 1.0f) {
            ++world;
            ASSERT_EQ(procedural[i], black[i]) << i;
        } else {
            ++sky;
            ASSERT_GT(procedural[i][2], 0.1f) << i;
            ASSERT_EQ(black[i][2], 0.0f) << i;
        }
    }
    // Both kinds of pixel must occur in number; otherwise one branch of the loop would have
    // checked next to nothing and the test would still pass.
    EXPECT_GT(world, 100u);
    EXPECT_GT(sky, 100u);
}

std::vector<std::uint8_t> solid_tga(std::uint32_t width, std::uint32_t height,
                                    std::array<std::uint8_t, 3> rgb) {
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), {rgb[0], rgb[1], rgb[2], 255});
    return testsupport::write_tga(width, height, pixels);
}

// Skybox faces as loose files of one mounted folder.
struct SkyFiles {
    testsupport::TempTree tree;
    void face(std::string_view name, std::uint32_t width, std::uint32_t height,
              std::array<std::uint8_t, 3> rgb) {
        // Mounting basekr makes names relative to it: the face "env/test_rt" is the file
        // basekr/env/test_rt.tga.
        tree.write(fmt::format("basekr/{}.tga", name), solid_tga(width, height, rgb));
    }
    image::ImageCache cache() const {
        // Creates the folder even if no face was written before, so there is something to mount.
        // Each call builds its own Vfs and cache, so no decoded image carries over from an earlier
        // one.
        tree.make_dir("basekr");
        auto vfs = std::make_shared<filesystem::Vfs>();
        EXPECT_TRUE(vfs->mount(tree.path("basekr")));
        return image::ImageCache(vfs);
    }
};

TEST_F(SkyGpu, EachCubeFaceShowsInItsDirection) {
    Renderer& r = *renderer_;
    struct Face {
        const char* suffix;
        std::array<std::uint8_t, 3> rgb;
        glm::vec3 angles;
    };
    // Six distinct colours, so any two swapped faces fail. The channels are just 0 or 255, which
    // sRGB decoding maps to exactly 0 and 1, so the result can be compared with rgb / 255; a
    // middle grey would come back darker.
    const Face faces[] = {
        {"_rt", {255, 0, 0}, {0, -90, 0}}, {"_lf", {0, 255, 0}, {0, 90, 0}},
        {"_up", {0, 0, 255}, {-89, 0, 0}}, {"_dn", {255, 255, 0}, {89, 0, 0}},
        {"_ft", {255, 0, 255}, {0, 0, 0}}, {"_bk", {0, 255, 255}, {0, 180, 0}},
    };
    SkyFiles files;
    for (const Face& f : faces) files.face(fmt::format("env/test{}", f.suffix), 4, 4, f.rgb);
    testsupport::LogCapture log(common::LogLevel::Debug);
    auto cube = load_sky_cubemap(*r.device, files.cache(), "env/test");
    ASSERT_TRUE(cube) << common::to_string(cube.error());
    EXPECT_TRUE(log.contains(common::LogLevel::Debug, "cubemap: 'env/test' chargée (4×4 × 6 faces)"));
    const SkyCubemap& c = *cube.value();
    EXPECT_EQ(c.name, "env/test");
    EXPECT_EQ(c.face_size, 4u);
    EXPECT_EQ(c.texture->label(), "sky-cubemap");
    EXPECT_EQ(c.texture->layers(), 6u);
    EXPECT_EQ(c.texture->format(), gpu::TextureFormat::Rgba8UnormSrgb);
    EXPECT_EQ(c.view->dimension(), gpu::ViewDimension::Cube);
    r.sky.set_cubemap(cube.value());
    ASSERT_TRUE(r.sky.cubemap_bg);
    EXPECT_EQ(r.sky.cubemap_bg->label(), "sky-cubemap-bg");
    for (const Face& f : faces) {
        r.camera.angles = f.angles;
        // Row 24, column 32 of a 64-wide frame, index 1568: the pixel at the centre of the view,
        // where the face being looked at must appear.
        const Texel got = frame(0.0f)[std::size_t{24} * 64 + 32];
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], f.rgb[i] / 255.0f, 1e-3f) << f.suffix << " channel " << i;
    }
    // Without a cubemap the procedural sky is back.
    r.sky.set_cubemap(nullptr);
    EXPECT_FALSE(r.sky.cubemap_bg);
    r.camera.angles = {0, 0, 0};
    const Texel back = frame(0.0f)[std::size_t{24} * 64 + 32];
    EXPECT_GT(back[0], 0.3f);
    // At these angles the cube showed _ft, whose green is 0, so green above 0.3 proves that the
    // cube is no longer drawn.
    EXPECT_GT(back[1], 0.3f);
}

TEST_F(SkyGpu, AFailedSkyboxSaysWhichFaceAndWhyAndKeepsTheCurrentSky) {
    Renderer& r = *renderer_;
    SkyFiles files;
    const std::array<std::uint8_t, 3> grey = {90, 90, 90};
    // Each broken set has one defect: "wide" a 512x256 _up, "mixed" a first face larger than the
    // other five, "nodn" no _dn at all. They are grey while "good" is pure blue, so a wrongly
    // replaced sky would also show in the centre pixel.
    for (const char* suffix : {"_rt", "_lf", "_up", "_dn", "_ft", "_bk"}) {
        files.face(fmt::format("env/good{}", suffix), 2, 2, {0, 0, 255});
        files.face(fmt::format("env/wide{}", suffix), 512, std::string_view(suffix) == "_up" ? 256 : 512,
                   grey);
        files.face(fmt::format("env/mixed{}", suffix), std::string_view(suffix) == "_rt" ? 512 : 256,
                   std::string_view(suffix) == "_rt" ? 512 : 256, grey);
        if (std::string_view(suffix) != "_dn") files.face(fmt::format("env/nodn{}", suffix), 4, 4, grey);
    }
    const auto centre = [&] { return frame(0.0f)[std::size_t{24} * 64 + 32]; };

    // Before the materials there is no image cache to load from.
    auto before = r.set_sky_cubemap("env/good");
    ASSERT_FALSE(before);
    EXPECT_EQ(common::to_string(before.error()),
              "renderer: sky cubemap: matériaux non attachés (appelle attach_materials d'abord)");
    EXPECT_FALSE(r.sky.cubemap);

    attach_materials(r, {}, files.cache());
    testsupport::LogCapture log(common::LogLevel::Info);
    ASSERT_TRUE(r.set_sky_cubemap("env/good"));
    EXPECT_TRUE(log.contains(common::LogLevel::Info, "sky cubemap: 'env/good' activée"));
    // Held so the loop can compare pointers: a failed load must leave this very object in place,
    // not a reloaded copy. Holding it also keeps its address from being reused.
    const auto good = r.sky.cubemap;
    ASSERT_TRUE(good);
    EXPECT_NEAR(centre()[2], 1.0f, 1e-3f);
    // Loading goes in suffix order and stops at the first bad face, which fixes the name in each
    // message. In "mixed", _rt sets 512 and _lf is the first to differ, though the four after it
    // are 256 as well.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"env/nodn", "renderer: cubemap: face 'env/nodn_dn' KO: filesystem: image not found: env/nodn_dn"},
        {"env/wide", "renderer: cubemap: face 'env/wide_up' non carrée (512x256)"},
        {"env/mixed", "renderer: cubemap: face 'env/mixed_lf' fait 256, attendu 512"},
    };
    for (const auto& c : cases) {
        const auto done = r.set_sky_cubemap(c.name);
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(common::to_string(done.error()), c.text);
        EXPECT_EQ(r.sky.cubemap, good) << c.name;
        // Checks the drawn result as well, since draw goes by the bind group and not by the
        // cubemap pointer compared above.
        EXPECT_NEAR(centre()[2], 1.0f, 1e-3f) << c.name;
    }
}

}  // namespace
}  // namespace kr::renderer::test
