// MD3 models loaded through Renderer::load_md3 and drawn by Renderer::render, read back from
// "hdr-color" and "depth", in front of a black sky. The camera sits at the origin looking along
// +y, so world x runs across the screen and z up it; the fixture models are squares and a box
// built here, wound clockwise seen from outside as real models are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <variant>

#include <glm/gtc/matrix_transform.hpp>

#include "filesystem/vfs.hpp"
#include "model/md3.hpp"
#include "renderer/renderer_fixture_test.hpp"
#include "support/bsp_builder.hpp"
#include "support/image_writer.hpp"
#include "support/log_capture.hpp"
#include "support/md3_writer.hpp"
#include "support/temp_tree.hpp"

namespace kr::renderer::test {
namespace {

using common::LogLevel;
using testsupport::LogCapture;
using testsupport::Md3SurfaceSpec;
using Vec3 = std::array<float, 3>;

// SetUp writes this texture for each test, and square() and box() name it by default, so a model
// needs an image of its own only when its colour or alpha matters.
constexpr std::string_view kWhite = "models/test/white.tga";

// A square of half side `half` in the x-z plane, its front towards -y, centred in each frame on
// that frame's centre.
Md3SurfaceSpec square(const std::vector<Vec3>& centres, float half = 1.5f,
                      std::string shader = std::string(kWhite)) {
    Md3SurfaceSpec s;
    s.name = "square";
    s.shaders = {std::move(shader)};
    s.frames = static_cast<std::int32_t>(centres.size());
    // Top-left, top-right, bottom-right, bottom-left as the camera sees them.
    const float corners[4][2] = {{-half, half}, {half, half}, {half, -half}, {-half, -half}};
    // Vertices go in frame by frame: all four corners of frame 0, then those of frame 1, so corner
    // v of frame f is entry 4 * f + v. Texture coordinates and triangles are given once and shared
    // by all frames.
    for (const Vec3& c : centres)
        for (const auto& [x, z] : corners)
            s.xyz.push_back(testsupport::md3_vertex({c[0] + x, c[1], c[2] + z}, {0, -1, 0}));
    s.st = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Corners 0, 1, 2 run top-left, top-right, bottom-right, which is clockwise for the camera;
    // the reverse order would make this a back face and culling would remove it.
    s.triangles = {{0, 1, 2}, {0, 2, 3}};
    return s;
}

// A closed box of half side `half` around the model origin, one frame.
Md3SurfaceSpec box(float half) {
    Md3SurfaceSpec s;
    s.name = "box";
    s.shaders = {std::string(kWhite)};
    // The loop below appends, and it takes each face's first vertex number from the size of st, so
    // entries left here would shift the indices away from the vertices in xyz.
    s.st.clear();
    s.triangles.clear();
    // Outward normal n with the face's right r and up u as seen from outside (r x u = n).
    const struct {
        glm::vec3 n, r, u;
    } faces[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
    };
    for (const auto& f : faces) {
        // One st entry is pushed per vertex, so its size is also the next vertex index: 0 for the
        // first face, 4 for the second, 20 for the last.
        const auto first = static_cast<std::uint32_t>(s.st.size());
        // Top-left, top-right, bottom-right, bottom-left seen from outside, hence clockwise. With
        // half 2, the first corner of the +x face is ((1,0,0) + (0,-1,0) + (0,0,1)) * 2 =
        // (2,-2,2).
        for (const glm::vec3 corner : {-f.r + f.u, f.r + f.u, f.r - f.u, -f.r - f.u}) {
            const glm::vec3 p = (f.n + corner) * half;
            s.xyz.push_back(testsupport::md3_vertex({p.x, p.y, p.z}, {f.n.x, f.n.y, f.n.z}));
            // The texture is one flat colour, so a single coordinate serves every corner.
            s.st.push_back({0, 0});
        }
        s.triangles.push_back({first, first + 1, first + 2});
        s.triangles.push_back({first, first + 2, first + 3});
    }
    return s;
}

std::vector<std::uint8_t> md3_file(std::vector<Md3SurfaceSpec> surfaces) {
    testsupport::Md3Spec spec;
    // The header's frame count comes from the first surface, so all surfaces passed in must have
    // the same number of frames; a file without surfaces still gets one. This has to run before
    // the move below empties the vector.
    spec.frames.assign(static_cast<std::size_t>(surfaces.empty() ? 1 : surfaces.front().frames), {});
    spec.surfaces = std::move(surfaces);
    return testsupport::write_md3(spec);
}

glm::mat4 at(glm::vec3 position) { return glm::translate(glm::mat4(1.0f), position); }

std::vector<std::uint8_t> solid(std::uint32_t side, std::array<std::uint8_t, 4> rgba) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t i = 0; i < side * side; ++i) out.insert(out.end(), rgba.begin(), rgba.end());
    return out;
}

// A test normally writes its files with image() and model(), calls attach(), loads, queues
// instances on the renderer, then renders through frame() and probes world positions with
// colour_at() or depth_at().
class Md3Gpu : public RendererGpu {
protected:
    void SetUp() override {
        RendererGpu::SetUp();
        // A skip or fatal failure inside the base set-up returns from that function only, so this
        // one still runs on and must not touch a renderer that was not made.
        if (!renderer_) return;
        image(kWhite, {255, 255, 255, 255});
        sky_ = flat_sky(*renderer_, {0, 0, 0});
        renderer_->camera.origin = {0, 0, 0};
        // Yaw 90 turns the view from +x to +y.
        renderer_->camera.angles = {0, 90, 0};
    }

    void image(std::string_view path, std::array<std::uint8_t, 4> rgba) {
        tree_.write("base/" + std::string(path), testsupport::write_tga(4, 4, solid(4, rgba)));
    }
    // Returns the path on disk, which lets a test delete the file later and see whether a load
    // still needs it.
    std::filesystem::path model(std::string_view path, const std::vector<std::uint8_t>& bytes) {
        return tree_.write("base/" + std::string(path), bytes);
    }

    // Mounts the data root and attaches its materials (which makes the MD3 part).
    void attach() {
        auto vfs = std::make_shared<filesystem::Vfs>();
        tree_.make_dir("base");
        // A failed ASSERT leaves only this helper, not the test that called it. vfs_ is assigned
        // after the mount has succeeded and before the line below reads it.
        ASSERT_TRUE(vfs->mount(tree_.path("base")));
        vfs_ = vfs;
        attach_materials(*renderer_, load_shader_registry(*vfs_), image::ImageCache(vfs_));
    }

    // A failure is recorded but does not stop the test, and the result is then null; callers that
    // dereference the model assert on it first. Tests that expect an error call load_md3 directly
    // instead.
    std::shared_ptr<const Md3GpuModel> load(std::string_view path) {
        auto loaded = renderer_->load_md3(*vfs_, path);
        EXPECT_TRUE(loaded) << path << ": " << (loaded ? "" : common::to_string(loaded.error()));
        return loaded ? loaded.value() : nullptr;
    }

    // Queued instances outlive the frame, so a test that wants a new scene calls md3->clear()
    // before queueing again, and one that wants the same scene can just call this again.
    std::vector<std::array<float, 4>> frame() {
        EXPECT_TRUE(renderer_->render(0.5f));
        return read_half_texture(*renderer_->device, renderer_->hdr_color.texture);
    }
    std::array<float, 4> colour_at(const std::vector<std::array<float, 4>>& hdr, glm::vec3 world) const {
        return scene_at(*renderer_, hdr, world);
    }
    // Copies back the depth left by the most recent frame, so something must have been rendered
    // first. The texels lie row by row; 1.0 is the cleared value and nearer surfaces give smaller
    // ones.
    float depth_at(glm::vec3 world) const {
        const auto depth = read_depth_texture(*renderer_->device, renderer_->depth.texture);
        const auto [x, y] = pixel_at(*renderer_, world);
        return depth.at(std::size_t{y} * renderer_->width() + x);
    }

    testsupport::TempTree tree_;
    std::shared_ptr<const filesystem::Vfs> vfs_;
    glm::vec3 sky_{0.0f};  // behind every model
};

// Both red and green must be bright: the black sky fails, and so would a purely red surface.
bool drawn(const std::array<float, 4>& texel) { return texel[0] > 0.25f && texel[1] > 0.25f; }

// The file exists and its root is mounted, so the error can come only from the MD3 part that
// attach() has yet to create.
TEST_F(Md3Gpu, BeforeMaterialsNothingLoadsAndNothingQueues) {
    Renderer& r = *renderer_;
    model("models/test/a.md3", md3_file({square({{0, 0, 0}})}));
    auto vfs = std::make_shared<filesystem::Vfs>();
    ASSERT_TRUE(vfs->mount(tree_.path("base")));
    const auto loaded = r.load_md3(*vfs, "models/test/a.md3");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), common::ErrorKind::Renderer);
    EXPECT_EQ(loaded.error().text(), "md3: matériaux non attachés");

    // A model of an earlier MD3 part queued now is dropped, and no MD3 pass opens.
    attach();
    // This local hides the fixture's model() for the rest of the test, which is why the tests
    // write their files before they load.
    auto model = load("models/test/a.md3");
    // Only the renderer's MD3 part goes away; the shared pointer keeps the loaded model alive, so
    // both queue calls get a valid model with nowhere to put it.
    r.md3.reset();
    r.queue_md3(model, at({0, 10, 0}), glm::vec4(1));
    r.queue_md3_overlay(model, at({0, 10, 0}), glm::vec4(1), 0, 0, 0);
    for (const std::string& line : describe_next_frame(r)) EXPECT_FALSE(line.starts_with("pass md3")) << line;
}

TEST_F(Md3Gpu, OnePathInAnyLetterCaseIsOneModelReadOnceWithItsSkin) {
    Renderer& r = *renderer_;
    const auto file = model("models/Test/Box.md3", md3_file({square({{0, 0, 0}, {1, 0, 0}})}));
    // The tag line has no shader and is skipped. The other two differ in letter case, spaces and
    // line ending but name the same surface, so they count as one entry and the second shader
    // wins.
    tree_.write("base/models/Test/Box_default.skin",
                "// skin of the box\n"
                "tag_head,\n"
                "SQUARE,models/test/first.tga\r\n"
                "square, models/test/second.tga\n");
    attach();
    // Started after attach(), so that only the messages of the load itself are compared.
    LogCapture capture(LogLevel::Debug);
    const auto first = load("models/Test/Box.md3");
    ASSERT_TRUE(first);
    // The path keeps the spelling of the first request, although the cache ignores letter case.
    EXPECT_EQ(first->path, "models/Test/Box.md3");
    ASSERT_EQ(first->surfaces.size(), 1u);
    const Md3GpuSurface& s = first->surfaces[0];
    EXPECT_EQ(s.material_name, "models/test/second.tga");
    EXPECT_EQ(s.frame_count, 2u);
    EXPECT_EQ(s.vertex_count, 4u);
    // Four vertices of 24 bytes each, three floats of position and three of normal. Two frames
    // make the 192 bytes checked below.
    EXPECT_EQ(s.frame_stride, 96u);
    EXPECT_EQ(s.index_count, 6u);
    EXPECT_EQ(s.frame_buffer->size(), 192u);
    EXPECT_EQ(first->model->frames.size(), 2u);
    EXPECT_EQ(capture.texts("kr_renderer::md3"),
              (std::vector<std::string>{"md3: 1 surfaces / 2 frames / 0 tags pour `models/Test/Box.md3`",
                                        "md3 skin: `models/Test/Box_default.skin` → 1 entrée(s)",
                                        "md3 skin override: `models/Test/Box.md3` surf `square` → "
                                        "`models/test/second.tga`"}));

    // The file is gone: only the cache can answer.
    std::filesystem::remove(file);
    capture.clear();
    const auto again = load("MODELS/test/BOX.MD3");
    // Compares the shared pointers, so it holds only if the very same model object came back, not
    // an equal copy.
    EXPECT_EQ(again, first);
    EXPECT_TRUE(capture.texts("kr_renderer::md3").empty());

    // A new MD3 part starts with an empty cache.
    attach();
    // With the file deleted, a failure here proves that the cached model did not carry over.
    EXPECT_FALSE(r.load_md3(*vfs_, "models/Test/Box.md3"));
}

TEST_F(Md3Gpu, FailedLoadsReturnTheirErrorAndAreTriedAgain) {
    Renderer& r = *renderer_;
    // The magic and a little-endian 15, then the data ends, well short of a full header.
    const std::vector<std::uint8_t> garbage = {'I', 'D', 'P', '3', 15, 0, 0, 0};
    model("models/test/bad.md3", garbage);
    const auto later = model("models/test/later.md3", md3_file({square({{0, 0, 0}})}));
    attach();
    std::filesystem::remove(later);

    const auto bad = r.load_md3(*vfs_, "models/test/bad.md3");
    ASSERT_FALSE(bad);
    // Parser errors pass through unchanged, so calling the parser on the same bytes must give an
    // equal error. Read errors are instead wrapped below as a Renderer error that names the path.
    EXPECT_EQ(bad.error(), model::parse_md3(garbage).error());
    EXPECT_EQ(common::to_string(bad.error()), "parse: MD3: header tronqué");

    const auto missing = r.load_md3(*vfs_, "models/test/later.md3");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), common::ErrorKind::Renderer);
    EXPECT_EQ(missing.error().text(),
              fmt::format("md3 read models/test/later.md3: {}", vfs_->read("models/test/later.md3").error()));
    // Neither failure may leave an entry behind: a cached failure would keep the path broken even
    // after the file is back.
    EXPECT_TRUE(r.md3->models.empty());

    // The same path succeeds on the next call once the file exists again, with no new attach() in
    // between.
    model("models/test/later.md3", md3_file({square({{0, 0, 0}})}));
    EXPECT_TRUE(load("models/test/later.md3"));
}

TEST_F(Md3Gpu, ATrianglePastTheVerticesIsDroppedWithOneWarningAndTheRestDraws) {
    Renderer& r = *renderer_;
    Md3SurfaceSpec holed = square({{0, 0, 0}});
    // The square has vertices 0 to 3, so 4 is the first index out of range. The next triangle has
    // its bad index in the first corner, which shows that every corner is checked, not just the
    // last.
    holed.triangles.push_back({0, 1, 4});
    holed.triangles.push_back({7, 1, 2});
    Md3SurfaceSpec empty = square({{0, 0, 0}});
    empty.name = "empty";
    empty.triangles = {{4, 5, 6}};
    model("models/test/holes.md3", md3_file({holed, empty}));
    attach();
    LogCapture capture(LogLevel::Warn);
    const auto model = load("models/test/holes.md3");
    ASSERT_TRUE(model);
    // Two triangles from the first surface and one from the second are summed into a single
    // message for the file.
    EXPECT_EQ(capture.texts("kr_renderer::md3"),
              (std::vector<std::string>{"md3: 3 triangles ignorés (indice au-delà des sommets de leur "
                                        "surface) dans `models/test/holes.md3`"}));
    ASSERT_EQ(model->surfaces.size(), 1u);  // the surface left without triangles is not uploaded
    // Three indices for each of the two triangles that were kept.
    EXPECT_EQ(model->surfaces[0].index_count, 6u);
    r.queue_md3(model, at({0, 10, 0}), glm::vec4(1));
    EXPECT_TRUE(drawn(colour_at(frame(), {0, 10, 0})));
}

TEST_F(Md3Gpu, FramesBlendOnTheGpuWithClampedFramesAndBlends) {
    Renderer& r = *renderer_;
    // Frame 0 at model x 0, frame 1 at x 10; the model sits 5 to the left, 10 ahead.
    model("models/test/slide.md3", md3_file({square({{0, 0, 0}, {10, 0, 0}})}));
    attach();
    const auto model = load("models/test/slide.md3");
    ASSERT_TRUE(model);
    const glm::mat4 place = at({-5, 10, 0});
    const float nan = std::nanf("");
    // Model x is blended first, then moved by -5: half-way gives 5 - 5 = 0. A blend of 1.7 counts
    // as 1 and lands at 10 - 5 = 5, NaN counts as 0 and stays at -5, and frames 5 and 9 both
    // become frame 1. The last case has frame_a = 1 and blend 0, so it shows frame 1 alone.
    const struct {
        const char* what;
        bool overlay;
        std::uint64_t frame_a, frame_b;
        float lerp;
        float x;  // where the square lands
    } cases[] = {
        {"half-way", false, 0, 1, 0.5f, 0}, {"frame a", false, 0, 1, 0, -5},
        {"past 1", true, 0, 1, 1.7f, 5},    {"frames past the last", false, 5, 9, 0.3f, 5},
        {"NaN blend", true, 0, 1, nan, -5}, {"frame b alone", false, 1, 0, 0, 5},
    };
    for (const auto& c : cases) {
        // The instances are pushed straight into the lists, so that out-of-range frames and blends
        // reach the renderer exactly as written. Without this clear, the squares of earlier cases
        // would still be drawn.
        r.md3->clear();
        (c.overlay ? r.md3->overlay : r.md3->world)
            .push_back({place, glm::vec4(1), c.frame_a, c.frame_b, model, c.lerp});
        const auto hdr = frame();
        // All three spots are probed, so a square that shows up in the wrong place fails as well
        // as a missing one. They are 5 apart and the square reaches only 1.5 to each side, so one
        // cannot cover two.
        for (const float x : {-5.0f, 0.0f, 5.0f})
            EXPECT_EQ(drawn(colour_at(hdr, {x, 10, 0})), x == c.x) << c.what << " at x " << x;
    }
}

TEST_F(Md3Gpu, InstancesOfOneModelKeepTheirOwnColours) {
    Renderer& r = *renderer_;
    model("models/test/a.md3", md3_file({square({{0, 0, 0}})}));
    attach();
    const auto model = load("models/test/a.md3");
    const glm::vec4 colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    // All three share one model and differ only in transform and colour; if they also shared one
    // uniform, they could not show three different colours at three places.
    for (int i = 0; i < 3; ++i) r.queue_md3(model, at({-5.0f + 5.0f * float(i), 10, 0}), colours[i]);
    const auto hdr = frame();
    for (int i = 0; i < 3; ++i) {
        const auto texel = colour_at(hdr, {-5.0f + 5.0f * float(i), 10, 0});
        for (int c = 0; c < 3; ++c) {
            if (c == i)
                EXPECT_GT(texel[c], 0.3f) << "instance " << i;
            else
                EXPECT_LT(texel[c], 0.01f) << "instance " << i << " channel " << c;
        }
    }
}

TEST_F(Md3Gpu, TheViewModelShowsThroughWallsBrighterAndTheWorldListDoesNot) {
    Renderer& r = *renderer_;
    image("textures/test/red.tga", {255, 0, 0, 255});
    model("models/test/a.md3", md3_file({square({{0, 0, 0}})}));
    attach();
    const auto model = load("models/test/a.md3");
    // The world list's shading, with nothing in front.
    r.queue_md3(model, at({5, 10, 0}), glm::vec4(1));
    // Green is the channel to measure because the wall added below is pure red: green at a pixel
    // then means the model is visible there.
    const float world_green = colour_at(frame(), {5, 10, 0})[1];
    ASSERT_GT(world_green, 0.3f);

    // A red wall 6 ahead hides the world-list copy; the view model is drawn over it.
    bsp::Bsp map;
    map.shaders.push_back({testsupport::bsp_name("textures/test/red"), 0, 0});
    // The wall spans 80 by 80 units at y = 6, large enough to cover both models standing at y =
    // 10.
    for (const auto& [x, z] : {std::pair{-40.0f, 40.0f}, {40.0f, 40.0f}, {40.0f, -40.0f}, {-40.0f, -40.0f}})
        map.draw_verts.push_back({{x, 6, z}, {0, 0}, {0.5f, 0.5f}, {0, -1, 0}, {255, 255, 255, 255}});
    map.draw_indexes = {0, 1, 2, 0, 2, 3};
    map.surfaces.push_back(testsupport::bsp_surface(bsp::kSurfacePlanar, 0, 4, 0, 6, -1, 0));
    ASSERT_TRUE(r.upload_bsp(map));
    // Drops the reference instance at x = 5, where the overlay copy is about to go.
    r.md3->clear();
    r.queue_md3(model, at({-5, 10, 0}), glm::vec4(1));
    r.queue_md3_overlay(model, at({5, 10, 0}), glm::vec4(1), 0, 0, 0);
    const auto hdr = frame();
    const auto hidden = colour_at(hdr, {-5, 10, 0});
    // Red must be present too, otherwise a wall that failed to draw would leave the black sky and
    // the green check alone would pass.
    EXPECT_GT(hidden[0], 0.1f);
    EXPECT_LT(hidden[1], 0.01f);  // the wall
    const auto shown = colour_at(hdr, {5, 10, 0});
    // Measured at the same position as world_green, since specular and rim light depend on the
    // viewing angle. The factor 1.09 leaves a little room for rounding below 1.1.
    EXPECT_GT(shown[1], world_green * 1.09f);  // base x 1.1 plus specular and rim
    EXPECT_NEAR(shown[0], shown[1], 0.05f);    // white, not the wall
}

TEST_F(Md3Gpu, AClosedModelShowsItsFrontFacesWithCulling) {
    Renderer& r = *renderer_;
    model("models/test/box.md3", md3_file({box(2)}));
    attach();
    const auto model = load("models/test/box.md3");
    // Queued once for the three frames that follow. The box reaches from y = 8 to y = 12, so the
    // depth at its centre tells which side was drawn.
    r.queue_md3(model, at({0, 10, 0}), glm::vec4(1));
    const auto depth_with = [&](gpu::FrontFace front, gpu::CullMode cull) {
        // Starts from the state the MD3 pass normally uses, so that just the winding and the cull
        // mode differ between the frames compared.
        PipelineState state = md3_pipeline_state(gpu::TextureFormat::Rgba16Float);
        state.primitive.front_face = front;
        state.primitive.cull = cull;
        r.md3->pipeline = build_pipeline(*r.device, find_program(r.programs, "md3-pipeline"), state).pipeline;
        frame();
        return depth_at({0, 10, 0});
    };
    // Saved because depth_with() replaces the pipeline and leaves its own in place; it is put back
    // once the depths are taken.
    const auto pipeline = r.md3->pipeline;
    frame();
    const float culled = depth_at({0, 10, 0});
    const float both_sides = depth_with(gpu::FrontFace::Cw, gpu::CullMode::None);
    const float inside_out = depth_with(gpu::FrontFace::Ccw, gpu::CullMode::Back);
    r.md3->pipeline = pipeline;
    EXPECT_LT(culled, 1.0f);
    // With no culling the depth test still picks the near side at y = 8, so an equal depth means
    // that culling kept the near faces.
    EXPECT_EQ(culled, both_sides);
    EXPECT_GT(inside_out, culled);  // the far faces: what a counter-clockwise front face would show
}

TEST_F(Md3Gpu, ATransparentTexelTakesTheInstanceColoursAlpha) {
    Renderer& r = *renderer_;
    image("models/test/clear.tga", {255, 255, 255, 0});
    model("models/test/clear.md3", md3_file({square({{0, 0, 0}}, 1.5f, "models/test/clear.tga")}));
    model("models/test/white.md3", md3_file({square({{0, 0, 0}})}));
    attach();
    const auto clear = load("models/test/clear.md3");
    r.queue_md3(load("models/test/white.md3"), at({0, 10, 0}), glm::vec4(1));
    // The fully opaque brightness under the same light and at the same place, used below as one
    // end of the mix.
    const float opaque = colour_at(frame(), {0, 10, 0})[1];
    const float background = sky_.g;
    const struct {
        float alpha, want;
    } cases[] = {{1, opaque}, {0.5f, (opaque + background) / 2}, {0, background}};
    for (const auto& c : cases) {
        r.md3->clear();
        r.queue_md3(clear, at({0, 10, 0}), {1, 1, 1, c.alpha});
        EXPECT_NEAR(colour_at(frame(), {0, 10, 0})[1], c.want, 0.01f) << c.alpha;
    }
}

TEST_F(Md3Gpu, TheOverlayPassOpensOnlyForAViewModelAndClearsTheDepth) {
    Renderer& r = *renderer_;
    model("models/test/a.md3", md3_file({square({{0, 0, 0}})}));
    attach();
    const auto model = load("models/test/a.md3");
    r.queue_md3(model, at({-5, 10, 0}), glm::vec4(1));
    const auto count = [](const std::vector<std::string>& lines, std::string_view line) {
        return std::count(lines.begin(), lines.end(), line);
    };
    const auto world_only = describe_next_frame(r);
    EXPECT_EQ(count(world_only, "pass md3-world-pass color=load depth=load"), 1);
    EXPECT_EQ(count(world_only, "pass md3-overlay-pass color=load depth=clear"), 0);
    // The world model's depth is present after this frame, which gives the check for 1.0 further
    // down its meaning.
    EXPECT_LT(depth_at({-5, 10, 0}), 1.0f);

    r.queue_md3_overlay(model, at({5, 10, 0}), glm::vec4(1), 0, 0, 0);
    const auto both = describe_next_frame(r);
    EXPECT_EQ(count(both, "pass md3-overlay-pass color=load depth=clear"), 1);
    // The world instance is still queued and drawn, but the overlay pass cleared its depth, so
    // only the view model's depth remains at the end of the frame.
    EXPECT_EQ(depth_at({-5, 10, 0}), 1.0f);
    EXPECT_LT(depth_at({5, 10, 0}), 1.0f);
    // The world pass sits after the blended world and before the decals; the overlay after
    // the beams.
    const auto at_line = [&](std::string_view prefix) {
        // Gives the line's position, or the length of the list when nothing matches, so a pass
        // that is missing on the left of a comparison below makes it fail.
        return std::find_if(both.begin(), both.end(),
                            [&](const std::string& l) { return l.starts_with(prefix); }) -
               both.begin();
    };
    EXPECT_LT(at_line("pass main-pass"), at_line("pass md3-world-pass"));
    EXPECT_LT(at_line("pass md3-world-pass"), at_line("pass md3-overlay-pass"));
    EXPECT_LT(at_line("pass md3-overlay-pass"), at_line("pass taa-resolve-pass"));
}

TEST_F(Md3Gpu, WorldAndOverlayInstancesEachHaveASlot) {
    Renderer& r = *renderer_;
    model("models/test/a.md3", md3_file({square({{0, 0, 0}})}));
    attach();
    const auto model = load("models/test/a.md3");
    for (int i = 0; i < 10; ++i) r.queue_md3(model, at({float(i), 10, 0}), glm::vec4(1));
    for (int i = 0; i < 2; ++i) r.queue_md3_overlay(model, at({float(i), 10, 0}), glm::vec4(1), 0, 0, 0);
    std::vector<const gpu::BindGroup*> slots;
    // Records the order in which the per-instance bind groups are set. The model has a single
    // surface, so each instance adds one entry.
    r.debug_frame_hook = [&](const gpu::CommandBuffer& commands) {
        for (const gpu::Command& command : commands.commands)
            if (const auto* set = std::get_if<gpu::command::SetBindGroup>(&command);
                set && set->index == 1 && set->group->label() == "md3-uniform-bg")
                slots.push_back(set->group.get());
    };
    ASSERT_TRUE(r.render(0.5f));
    // At least 12, for 10 world and 2 overlay instances; the pool may hold spare slots.
    ASSERT_GE(r.md3->uniform_bind_groups.size(), 12u);
    ASSERT_EQ(slots.size(), 12u);
    // Slots are handed out in draw order across both lists: world instances take 0 to 9 and the
    // overlay continues with 10 and 11. If it began again at 0, two instances would share a
    // uniform.
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(slots[i], r.md3->uniform_bind_groups[i].get()) << i;

    // The pool only grows.
    r.md3->clear();
    r.queue_md3(model, at({0, 10, 0}), glm::vec4(1));
    ASSERT_TRUE(r.render(0.5f));
    // The hook refers to a local vector, and the renderer belongs to the fixture, which outlives
    // this function.
    r.debug_frame_hook = nullptr;
    EXPECT_GE(r.md3->uniform_buffers.size(), 12u);
}

}  // namespace
}  // namespace kr::renderer::test
