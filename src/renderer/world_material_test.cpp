// The world drawn by material through Renderer::render, read back from "hdr-color" (linear, before
// anti-aliasing and tone mapping): alpha test, scrolling, the fallback checkerboard, sun
// shadows, fog and dynamic lights, each on a small map of quads built here.
#include <gtest/gtest.h>

#include <cmath>

#include "filesystem/vfs.hpp"
#include "renderer/renderer_fixture_test.hpp"
#include "support/bsp_builder.hpp"
#include "support/image_writer.hpp"
#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::renderer::test {
namespace {

using testsupport::LogCapture;

// A quad seen from its front: centre, the directions of its right and upper edges as the viewer
// sees them, and half sizes. Texture (0, 0) is its top-left corner, (1, 1) its bottom-right.
struct Quad {
    std::string shader;
    glm::vec3 centre;
    glm::vec3 right;
    glm::vec3 up;
    float half_width;
    float half_height;
};

// The camera at the origin looking along +x sees this wall at x = 100 face on.
Quad wall(std::string shader, float half_width = 120, float half_height = 100, float x = 100) {
    return {std::move(shader), {x, 0, 0}, {0, -1, 0}, {0, 0, 1}, half_width, half_height};
}

// Facing up, seen from above with yaw 0 (screen up is +x).
Quad floor_quad(std::string shader, glm::vec3 centre, float half_x, float half_y) {
    return {std::move(shader), centre, {0, -1, 0}, {1, 0, 0}, half_y, half_x};
}

struct FogRecord {
    std::string shader;
    glm::vec3 mins, maxs;
};

bsp::Bsp quad_map(const std::vector<Quad>& quads, const std::vector<FogRecord>& fogs = {}) {
    bsp::Bsp map;
    auto shader_index = [&](const std::string& name) {
        for (std::size_t i = 0; i < map.shaders.size(); ++i)
            if (bsp::BspShader::name_text(map.shaders[i].name) == name) return static_cast<std::int32_t>(i);
        map.shaders.push_back({testsupport::bsp_name(name), 0, 0});
        return static_cast<std::int32_t>(map.shaders.size() - 1);
    };
    for (const Quad& q : quads) {
        const glm::vec3 r = q.right * q.half_width, u = q.up * q.half_height;
        const glm::vec3 normal = glm::cross(q.right, q.up);
        const glm::vec3 corners[4] = {q.centre - r + u, q.centre + r + u, q.centre + r - u, q.centre - r - u};
        const glm::vec2 st[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const auto first_vert = static_cast<std::int32_t>(map.draw_verts.size());
        for (int i = 0; i < 4; ++i)
            map.draw_verts.push_back({corners[i], st[i], {0.5f, 0.5f}, normal, {255, 255, 255, 255}});
        const auto first_index = static_cast<std::int32_t>(map.draw_indexes.size());
        for (std::int32_t i : {0, 1, 2, 0, 2, 3}) map.draw_indexes.push_back(i);
        map.surfaces.push_back(testsupport::bsp_surface(bsp::kSurfacePlanar, first_vert, 4, first_index, 6,
                                                        -1, shader_index(q.shader)));
    }
    for (const FogRecord& fog : fogs) {
        const std::int32_t brush =
            testsupport::add_box_brush(map, fog.mins, fog.maxs, shader_index(fog.shader));
        map.fogs.push_back({testsupport::bsp_name(fog.shader), brush, 0});
    }
    return map;
}

// RGBA8 pixels of one colour per column band: `bands` colours across `width` columns.
std::vector<std::uint8_t> banded(std::uint32_t width, std::uint32_t height,
                                 const std::vector<std::array<std::uint8_t, 4>>& bands) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto& c = bands[x * bands.size() / width];
            out.insert(out.end(), c.begin(), c.end());
        }
    return out;
}

class WorldMaterialGpu : public RendererGpu {
protected:
    // Writes a TGA image under the data root.
    void image(std::string_view path, std::uint32_t width, std::uint32_t height,
               const std::vector<std::uint8_t>& rgba) {
        tree_.write(std::string("base/") + std::string(path), testsupport::write_tga(width, height, rgba));
    }
    void white_image(std::string_view path) { image(path, 4, 4, banded(4, 4, {{255, 255, 255, 255}})); }
    void script(std::string_view text) { tree_.write("base/scripts/test.shader", text); }

    // The registry and images of the data root, attached to the renderer.
    void attach() {
        auto vfs = std::make_shared<filesystem::Vfs>();
        tree_.make_dir("base");
        ASSERT_TRUE(vfs->mount(tree_.path("base")));
        std::shared_ptr<const filesystem::Vfs> shared = vfs;
        attach_materials(*renderer_, load_shader_registry(*shared), image::ImageCache(shared));
    }

    void look(glm::vec3 origin, glm::vec3 angles) {
        renderer_->camera.origin = origin;
        renderer_->camera.angles = angles;
    }

    // Renders at `time` and keeps this frame's scene colour.
    void draw(float time = 0.0f) {
        ASSERT_TRUE(renderer_->render(time));
        hdr_ = read_half_texture(*renderer_->device, renderer_->hdr_color.texture);
    }

    // The pixel of the last frame where `world` projects, and that pixel's index.
    std::size_t pixel_index(glm::vec3 world) const {
        const Renderer& r = *renderer_;
        const glm::vec4 clip = r.camera.view_proj() * glm::vec4(world, 1.0f);
        const float x = (clip.x / clip.w + 1.0f) / 2.0f * static_cast<float>(r.width());
        const float y = (1.0f - clip.y / clip.w) / 2.0f * static_cast<float>(r.height());
        return static_cast<std::size_t>(y) * r.width() + static_cast<std::size_t>(x);
    }
    glm::vec3 at(glm::vec3 world) const {
        const auto& t = hdr_.at(pixel_index(world));
        return {t[0], t[1], t[2]};
    }
    glm::vec3 pixel(std::uint32_t x, std::uint32_t y) const {
        const auto& t = hdr_.at(std::size_t{y} * renderer_->width() + x);
        return {t[0], t[1], t[2]};
    }

    testsupport::TempTree tree_;
    std::vector<std::array<float, 4>> hdr_;
};

void expect_near(glm::vec3 got, glm::vec3 want, float tolerance, const char* what) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
}

TEST_F(WorldMaterialGpu, AlphaTestDrawsAndWritesDepthOnlyWhereAlphaReachesAHalf) {
    script("textures/t/grate { { map textures/t/grate.tga\n alphafunc GE128 } }");
    image("textures/t/grate.tga", 8, 2, banded(8, 2, {{255, 255, 255, 102}, {255, 255, 255, 153}}));
    attach();
    ASSERT_TRUE(renderer_->upload_bsp(quad_map({wall("textures/t/grate")})));
    EXPECT_EQ(renderer_->world_lists->list(BlendMode::AlphaTest).size(), 1u);
    look({0, 0, 0}, {0, 0, 0});
    const glm::vec3 sky = flat_sky(*renderer_, {40, 80, 160});
    draw();
    const auto depth = read_depth_texture(*renderer_->device, renderer_->depth.texture);
    for (std::uint32_t y = 4; y < 44; y += 8) {
        for (std::uint32_t x = 4; x < 60; x += 4) {
            if (x > 26 && x < 38) continue;  // where the two halves are filtered together
            const bool right = x >= 38;
            const float z = depth[std::size_t{y} * 64 + x];
            if (right) {
                EXPECT_LT(z, 1.0f) << x << "," << y;
                EXPECT_GT(pixel(x, y).r, 0.8f) << x << "," << y;
            } else {
                EXPECT_EQ(z, 1.0f) << x << "," << y;
                expect_near(pixel(x, y), sky, 1e-3f, "discarded: the sky shows");
            }
        }
    }
}

TEST_F(WorldMaterialGpu, ScrollingHalfATexturePerSecondSwapsItsColours) {
    script("textures/t/belt { { map textures/t/belt.tga\n tcmod scroll 0.5 0 } }");
    image("textures/t/belt.tga", 8, 1, banded(8, 1, {{255, 0, 0, 255}, {0, 0, 255, 255}}));
    attach();
    ASSERT_TRUE(renderer_->upload_bsp(quad_map({wall("textures/t/belt")})));
    look({0, 0, 0}, {0, 0, 0});
    // u = 0.3 and 0.7 of the wall, 240 units wide from y = 120 down.
    const glm::vec3 left{100, 120 - 0.3f * 240, 0}, right{100, 120 - 0.7f * 240, 0};
    draw(0.0f);
    const glm::vec3 left0 = at(left), right0 = at(right);
    draw(1.0f);
    const glm::vec3 left1 = at(left), right1 = at(right);
    EXPECT_GT(left0.r, 0.8f);
    EXPECT_LT(left0.b, 0.1f);
    EXPECT_GT(right0.b, 0.8f);
    EXPECT_GT(left1.b, 0.8f);
    EXPECT_LT(left1.r, 0.1f);
    EXPECT_GT(right1.r, 0.8f);
    expect_near(left1, right0, 0.02f, "swapped");
}

TEST_F(WorldMaterialGpu, AMissingImageWarnsOnceAndDrawsTheCheckerboard) {
    attach();
    LogCapture capture(common::LogLevel::Warn);
    ASSERT_TRUE(renderer_->upload_bsp(quad_map({wall("textures/t/missing", 50, 50)})));
    MaterialCache& cache = *renderer_->material_cache;
    EXPECT_EQ(cache.get("textures/t/missing"), cache.fallback);
    EXPECT_EQ(cache.get("TEXTURES/T/Missing"), cache.fallback);  // one entry for every letter case
    EXPECT_EQ(cache.fallback->name, "__fallback");
    EXPECT_EQ(capture.texts("kr_renderer::material"),
              (std::vector<std::string>{
                  "material 'textures/t/missing' : image 'textures/t/missing' KO (filesystem: "
                  "image not found: textures/t/missing)"}));
    look({0, 0, 0}, {0, 0, 0});
    draw();
    // The middle of block (0, 0) at the quad's top-left, and of block (1, 0) beside it.
    const glm::vec3 magenta = at({100, 50 - 12.5f, 50 - 12.5f});
    const glm::vec3 dark = at({100, 50 - 37.5f, 50 - 12.5f});
    EXPECT_GT(magenta.r, 0.85f);
    EXPECT_LT(magenta.g, 0.1f);
    EXPECT_GT(magenta.b, 0.85f);
    EXPECT_LT(dark.r, 0.05f);
    EXPECT_GT(dark.r, dark.g);
}

TEST_F(WorldMaterialGpu, OpaqueSurfacesShadowTheFloorAndBlendedOnesDoNot) {
    script(
        "textures/t/white { { map textures/t/white.tga } }\n"
        "textures/t/glass { { map textures/t/white.tga\n blendfunc blend } }");
    white_image("textures/t/white.tga");
    attach();
    // The sun comes from (-0.4, -0.3, 0.86): a blocker 100 units up shadows the floor 46.5 units
    // further along x and 34.9 along y. The samples are not hidden by the blocker from above.
    const glm::vec3 shadowed{-5, 40, 0}, lit_a{-5, -40, 0}, lit_b{60, 40, 0};
    for (const char* blocker : {"textures/t/white", "textures/t/glass"}) {
        ASSERT_TRUE(renderer_->upload_bsp(quad_map({floor_quad("textures/t/white", {0, 0, 0}, 500, 500),
                                                    floor_quad(blocker, {-60, 0, 100}, 40, 40)})));
        look({0, 0, 300}, {90, 0, 0});
        draw();
        const float lit = (at(lit_a).g + at(lit_b).g) / 2.0f;
        const float ratio = at(shadowed).g / lit;
        EXPECT_GT(lit, 0.9f) << blocker;
        if (std::string_view(blocker) == "textures/t/white") {
            EXPECT_GT(ratio, 0.34f) << blocker;
            EXPECT_LT(ratio, 0.41f) << blocker;
        } else {
            EXPECT_GT(ratio, 0.97f) << blocker;
        }
    }
}

TEST_F(WorldMaterialGpu, FogMixesTheFogColourInByDistance) {
    script(
        "textures/t/white { { map textures/t/white.tga } }\n"
        "textures/t/murk { fogparms ( 0.2 0.4 0.6 ) 200 }\n"
        "textures/t/clear { surfaceparm fog }");
    white_image("textures/t/white.tga");
    attach();
    look({0, 0, 0}, {0, 0, 0});
    const glm::vec3 point{100, 0, 0};
    const Quad target = wall("textures/t/white");
    ASSERT_TRUE(renderer_->upload_bsp(quad_map({target})));
    draw();
    const glm::vec3 lit = at(point);
    // A box holding the eye without fog parameters changes nothing; with them, the wall at
    // distance 100 keeps e^(-100/200) of its colour.
    ASSERT_TRUE(
        renderer_->upload_bsp(quad_map({target}, {{"textures/t/clear", {-50, -50, -50}, {50, 50, 50}}})));
    draw();
    expect_near(at(point), lit, 0.005f, "fog box without fogparms");
    ASSERT_TRUE(
        renderer_->upload_bsp(quad_map({target}, {{"textures/t/murk", {-50, -50, -50}, {50, 50, 50}}})));
    ASSERT_EQ(renderer_->fog_volumes.size(), 1u);
    EXPECT_EQ(renderer_->fog_volumes[0].has_fogparms, 1u);
    draw();
    const float v = std::exp(-100.0f / 200.0f);
    expect_near(at(point), glm::mix(glm::vec3(0.2f, 0.4f, 0.6f), lit, v), 0.02f, "fogged");
}

TEST_F(WorldMaterialGpu, ALightBrightensInsideItsRadiusWithAQuarterFromBehind) {
    script("textures/t/white { { map textures/t/white.tga } }");
    white_image("textures/t/white.tga");
    attach();
    ASSERT_TRUE(renderer_->upload_bsp(quad_map({wall("textures/t/white")})));
    look({0, 0, 0}, {0, 0, 0});
    const glm::vec3 centre{100, 0, 0}, edge{100, 70, 0};
    draw();
    const glm::vec3 centre0 = at(centre), edge0 = at(edge);
    // Radius 60, 20 units from the centre: (1 - 20/60)^2 of its strength, facing or not.
    const float k2 = (1.0f - 20.0f / 60.0f) * (1.0f - 20.0f / 60.0f);
    renderer_->add_dlight({{80, 0, 0}, 60, {1, 1, 1}, 1, 0, 1}, DlightClass::Frame);
    draw();
    EXPECT_TRUE(renderer_->dlights.frame.empty());  // gone with the frame
    const glm::vec3 front = at(centre) - centre0;
    expect_near(front, glm::vec3(k2), 0.02f, "facing light");
    expect_near(at(edge), edge0, 0.002f, "beyond the radius");
    renderer_->add_dlight({{120, 0, 0}, 60, {1, 1, 1}, 1, 0, 1}, DlightClass::Frame);
    draw();
    const glm::vec3 behind = at(centre) - centre0;
    EXPECT_NEAR(behind.g / front.g, 0.25f, 0.01f);
    draw();
    expect_near(at(centre), centre0, 0.002f, "no light left");
}

TEST_F(WorldMaterialGpu, LightListsLeaveWithTheirFrameOrLevel) {
    Renderer& r = *renderer_;
    const TimedDlight light{{0, 0, 0}, 100, {1, 1, 1}, 1, 0, 9999};
    auto queue_all = [&] {
        for (const DlightClass cls : {DlightClass::Frame, DlightClass::Timed, DlightClass::Level})
            r.add_dlight(light, cls);
    };
    auto sizes = [&] {
        return std::array{r.dlights.frame.size(), r.dlights.timed.size(), r.dlights.level.size()};
    };
    queue_all();
    ASSERT_TRUE(r.upload_bsp(quad_map({wall("textures/t/white")})));
    EXPECT_EQ(sizes(), (std::array<std::size_t, 3>{0, 0, 0}));
    // A terrain replacing the map keeps only the level's lights; a new level load drops those.
    queue_all();
    r.clear_level_effects();
    EXPECT_EQ(sizes(), (std::array<std::size_t, 3>{0, 0, 1}));
    r.clear_level_lights();
    EXPECT_EQ(sizes(), (std::array<std::size_t, 3>{0, 0, 0}));
    // A skipped frame drops the frame lights too.
    queue_all();
    r.surface->debug_fail_next_acquire(gpu::SurfaceError::Outdated);
    ASSERT_TRUE(r.render(0.5f));
    EXPECT_EQ(sizes(), (std::array<std::size_t, 3>{0, 1, 1}));
}

// Water and plain materials take different pipelines within one list: the white image turns
// blue-green only on the water wall, whichever comes first.
TEST_F(WorldMaterialGpu, WaterAndPlainWallsInOneListEachKeepTheirLook) {
    script(
        "textures/t/white { { map textures/t/white.tga } }\n"
        "textures/liquids/water { { map textures/t/white.tga } }");
    white_image("textures/t/white.tga");
    attach();
    const Quad water{"textures/liquids/water", {100, 30, 0}, {0, -1, 0}, {0, 0, 1}, 25, 25};
    const Quad plain{"textures/t/white", {100, -30, 0}, {0, -1, 0}, {0, 0, 1}, 25, 25};
    for (const auto& quads : {std::vector<Quad>{water, plain}, std::vector<Quad>{plain, water}}) {
        ASSERT_TRUE(renderer_->upload_bsp(quad_map(quads)));
        ASSERT_EQ(renderer_->world_lists->list(BlendMode::Opaque).size(), 2u);
        look({0, 0, 0}, {0, 0, 0});
        draw();
        const glm::vec3 w = at({100, 30, 0}), p = at({100, -30, 0});
        EXPECT_GT(w.b - w.r, 0.08f) << quads.front().shader;
        EXPECT_NEAR(p.r, p.b, 0.05f) << quads.front().shader;
        EXPECT_GT(p.r, 0.8f) << quads.front().shader;
    }
}

// Every blend mode, water and the animated parameters in one frame: the lists are drawn in
// their passes, no GL error, nothing non-finite (the fixture checks both).
TEST_F(WorldMaterialGpu, EveryModeDrawsInItsPassInRangeOrder) {
    script(
        "textures/t/white { { map textures/t/white.tga } }\n"
        "textures/t/grate { { map textures/t/white.tga\n alphafunc GT0 } }\n"
        "textures/t/glass { { map textures/t/white.tga\n blendfunc blend } }\n"
        "textures/t/glow { deformvertexes wave 0.1 sin 0 2 0 1\n { map textures/t/white.tga\n blendfunc add\n"
        " rgbgen wave sin 0.5 0.5 0 1\n tcmod rotate 45 } }\n"
        "textures/liquids/water { { map textures/t/white.tga\n blendfunc blend } }\n"
        "textures/t/sky { skyparms - - - }");
    white_image("textures/t/white.tga");
    attach();
    const std::vector<Quad> quads = {
        wall("textures/t/white", 120, 100, 100),  // indices 0..6
        wall("textures/t/white", 100, 10, 99),    // 6..12: one draw with the first
        wall("textures/t/grate", 50, 50, 98),       wall("textures/t/glass", 40, 40, 97),
        wall("textures/liquids/water", 30, 30, 96), wall("textures/t/glow", 20, 20, 95),
        wall("textures/t/sky", 10, 10, 94),  // never drawn
        wall("textures/t/white", 5, 5, 93),  // 42..48
    };
    ASSERT_TRUE(renderer_->upload_bsp(quad_map(quads)));
    look({0, 0, 0}, {0, 0, 0});
    std::vector<std::string> lines;
    renderer_->debug_frame_hook = [&](const gpu::CommandBuffer& commands) { lines = commands.describe(); };
    draw(0.3f);
    renderer_->debug_frame_hook = nullptr;
    const std::vector<std::string> head(lines.begin(),
                                        lines.begin() + std::min<std::size_t>(lines.size(), 13));
    EXPECT_EQ(head, (std::vector<std::string>{"pass shadow-pass depth=clear", "draw_indexed 12",
                                              "draw_indexed 6", "pass main-pass color=clear depth=clear",
                                              "draw_indexed 12", "draw_indexed 6", "draw_indexed 6",
                                              "pass sky-pass color=load depth=load", "draw 3",
                                              "pass world-blend-pass color=load depth=load", "draw_indexed 6",
                                              "draw_indexed 6", "draw_indexed 6"}));
    EXPECT_EQ(lines.at(13), "copy depth -> prev-depth");
    EXPECT_GT(at({93, 0, 0}).r, 0.8f);  // the small white quad in front of the rest
}

}  // namespace
}  // namespace kr::renderer::test

namespace kr::renderer::test {
namespace {

// A sky ceiling is left out of the world lists, so the sky pass fills it; a window in front of
// it is blended after the sky and keeps its colour.
TEST_F(WorldMaterialGpu, ASkyCeilingShowsTheSkyAndAWindowOverItKeepsItsColour) {
    script(
        "textures/t/white { { map textures/t/white.tga } }\n"
        "textures/t/glass { { map textures/t/red.tga\n blendfunc blend } }\n"
        "textures/t/sky { surfaceparm sky\n skyparms - 512 - }");
    white_image("textures/t/white.tga");
    image("textures/t/red.tga", 4, 4, banded(4, 4, {{255, 0, 0, 128}}));
    attach();
    const std::vector<Quad> quads = {
        wall("textures/t/sky", 400, 400, 200),                             // behind everything
        wall("textures/t/white", 120, 30, 100),                            // z -30..30
        {"textures/t/glass", {90, 0, 55}, {0, -1, 0}, {0, 0, 1}, 30, 15},  // z 40..70, over the sky
    };
    ASSERT_TRUE(renderer_->upload_bsp(quad_map(quads)));
    look({0, 0, 0}, {0, 0, 0});
    flat_sky(*renderer_, {0, 0, 255});
    draw();
    expect_near(at({200, 100, 100}), {0, 0, 1}, 2e-3f, "sky ceiling: the sky shows");
    EXPECT_GT(at({100, 0, 0}).r, 0.8f);  // the wall in front of the sky ceiling
    const glm::vec3 window = at({90, 0, 55});
    EXPECT_GT(window.r, 0.25f) << "the window's red is kept";
    EXPECT_GT(window.b, 0.25f) << "the sky shows through it";
    EXPECT_LT(window.b, 0.75f);
}

}  // namespace
}  // namespace kr::renderer::test
