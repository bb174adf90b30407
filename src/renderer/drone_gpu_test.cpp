// GLB props drawn for real: lighting that stays finite on models without texture coordinates
// or with a flattened node, instance ranges per model, materials without textures, the
// instance buffer's growth and the model registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "model/glb.hpp"
#include "renderer/renderer_fixture_test.hpp"
#include "support/glb_writer.hpp"
#include "support/log_capture.hpp"

namespace kr::renderer::test {
namespace {

using Texel = std::array<float, 4>;

struct BoxOptions {
    bool uvs = true;
    std::optional<std::array<float, 3>> node_scale{};
};

model::GlbModel box_model(float half_side, BoxOptions options = {}) {
    testsupport::GlbBoxSpec spec;
    spec.half_side = half_side;
    spec.uvs = options.uvs;
    spec.node_scale = options.node_scale;
    auto model = model::load_glb(testsupport::glb_box(spec));
    EXPECT_TRUE(model) << (model ? "" : model.error().message());
    return model ? std::move(model).value() : model::GlbModel{};
}

// A square of half side `half` at z = 0 facing +z, with the uv square and one vertex colour.
model::GlbModel floor_model(float half, std::array<std::uint8_t, 4> colour) {
    model::GlbModel m;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& [a, b] : corners) {
        model::GlbVertex v{};
        v.position[0] = a * half;
        v.position[1] = b * half;
        v.normal[2] = 1.0f;
        v.uv[0] = (a + 1) / 2;
        v.uv[1] = (b + 1) / 2;
        std::copy(colour.begin(), colour.end(), v.color);
        m.vertices.push_back(v);
    }
    m.indices = {0, 1, 2, 0, 2, 3};
    m.bounds_min = {-half, -half, 0};
    m.bounds_max = {half, half, 0};
    return m;
}

glm::mat4 at(glm::vec3 position) {
    glm::mat4 m(1.0f);
    m[3] = glm::vec4(position, 1.0f);
    return m;
}

float luminance(const Texel& t) { return t[0] + t[1] + t[2]; }

class DroneGpu : public RendererGpu {
protected:
    std::vector<Texel> frame() {
        EXPECT_TRUE(renderer_->render(1.0f));
        return read_half_texture(*renderer_->device, renderer_->hdr_color.texture);
    }
    void look_down_from(float height) {
        renderer_->camera.origin = {0, 0, height};
        renderer_->camera.angles = {90, 0, 0};
    }
};

TEST_F(DroneGpu, ModelsWithoutTextureCoordinatesOrWithAFlatNodeStayFiniteAndFaceTheSun) {
    Renderer& r = *renderer_;
    // Without TEXCOORD_0 every uv is (0, 0): the normal map has no frame to work in. Seen
    // from above and +x: the top faces the sun, the +x side faces away from it.
    r.load_drone_model("no-uv", box_model(40.0f, {.uvs = false}));
    r.queue_drone("no-uv", at({0, 0, 0}), {1, 1, 1, 1});
    r.camera.origin = {160, 0, 160};
    r.camera.angles = {45, 180, 0};
    auto hdr = frame();
    const Texel top = scene_at(r, hdr, {0, 0, 40});
    const Texel away = scene_at(r, hdr, {40, 0, 0});
    for (float c : top) EXPECT_TRUE(std::isfinite(c));
    EXPECT_GT(luminance(top), 2.0f * luminance(away)) << "top " << top[0] << " side " << away[0];
    EXPECT_GT(luminance(away), 0.0f) << "the far side still gets the ambient";

    // A node scaled (1, 1, 0) flattens the box and leaves no usable normal.
    r.load_drone_model("flat", box_model(40.0f, {.node_scale = std::array{1.0f, 1.0f, 0.0f}}));
    r.queue_drone("flat", at({0, 0, 0}), {1, 1, 1, 1});
    look_down_from(200.0f);
    hdr = frame();
    const Texel centre = scene_at(r, hdr, {0, 0, 0});
    for (float c : centre) EXPECT_TRUE(std::isfinite(c));
    EXPECT_GT(luminance(centre), 0.5f) << "lit as a surface facing up";
    // The fixture fails on any non-finite texel left in hdr-color.
}

TEST_F(DroneGpu, EachGroupDrawsItsOwnInstancesAndAMissingModelKeepsItsRange) {
    Renderer& r = *renderer_;
    r.load_drone_model("a", box_model(30.0f));
    r.load_drone_model("b", box_model(30.0f));
    look_down_from(400.0f);
    struct Placed {
        const char* model;
        glm::vec3 position;
        glm::vec4 tint;
    };
    // Queue order mixes the models; the groups are a (3), missing (2), b (2).
    const Placed placed[] = {
        {"a", {-240, 100, 0}, {1, 0, 0, 0.5f}},   {"a", {-120, 100, 0}, {0, 1, 0, 0.5f}},
        {"missing", {120, 100, 0}, {1, 1, 1, 1}}, {"b", {-120, -100, 0}, {0, 0, 1, 1}},
        {"a", {0, 100, 0}, {1, 0, 1, 0.5f}},      {"missing", {240, 100, 0}, {1, 1, 1, 1}},
        {"b", {120, -100, 0}, {1, 1, 0, 1}},
    };
    for (const Placed& p : placed) r.drone_queue.push_back({p.model, at(p.position), p.tint});
    const auto hdr = frame();
    const auto depth = read_depth_texture(*r.device, r.depth.texture);
    EXPECT_TRUE(r.drone_queue.empty());
    for (const Placed& p : placed) {
        const glm::vec3 top = p.position + glm::vec3(0, 0, 30);
        const auto [x, y] = pixel_at(r, top);
        const std::size_t i = std::size_t{y} * r.width() + x;
        if (std::string_view(p.model) == "missing") {
            EXPECT_EQ(depth[i], 1.0f) << p.position.x;
            continue;
        }
        const Texel got = hdr[i];
        // Every channel the tint leaves out is far darker than those it keeps.
        for (int c = 0; c < 3; ++c) {
            if (p.tint[c] > 0.5f)
                EXPECT_GT(got[c], 0.3f) << p.model << " " << p.position.x << " channel " << c;
            else
                EXPECT_LT(got[c], 0.1f) << p.model << " " << p.position.x << " channel " << c;
        }
        // The alpha is the tint's, written without blending.
        EXPECT_NEAR(got[3], p.tint.a, 0.01f) << p.model << " " << p.position.x;
    }
}

TEST_F(DroneGpu, WithoutTexturesAModelIsWhiteTimesItsFactorsAndVertexColours) {
    Renderer& r = *renderer_;
    look_down_from(100.0f);
    const auto draw = [&](model::GlbModel m) {
        r.load_drone_model("floor", m);
        r.queue_drone("floor", glm::mat4(1.0f), {1, 1, 1, 1});
        return scene_at(r, frame(), {0, 0, 0});
    };
    const Texel white = draw(floor_model(50, {255, 255, 255, 255}));
    const Texel by_vertex = draw(floor_model(50, {255, 51, 102, 255}));
    model::GlbModel by_factor_model = floor_model(50, {255, 255, 255, 255});
    by_factor_model.base_color_factor = {1.0f, 0.2f, 0.4f, 1.0f};
    const Texel by_factor = draw(by_factor_model);
    // Metallic comes from the blue channel of the default texel, which is 0.
    model::GlbModel metal = floor_model(50, {255, 51, 102, 255});
    metal.metallic_factor = 1.0f;
    const Texel metal_factor = draw(metal);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(by_vertex[c], by_factor[c], 0.01f) << c;
        EXPECT_NEAR(metal_factor[c], by_vertex[c], 0.01f) << c;
    }
    EXPECT_NEAR(by_vertex[0], white[0], 0.01f);
    EXPECT_LT(by_vertex[1], 0.5f * white[1]);
    EXPECT_LT(by_vertex[2], 0.6f * white[2]);
    // A base-colour image multiplies in too.
    model::GlbModel textured = floor_model(50, {255, 255, 255, 255});
    textured.base_color_image = image::DecodedImage{1, 1, {255, 51, 102, 255}};
    testsupport::LogCapture log;
    const Texel by_image = draw(textured);
    EXPECT_TRUE(log.contains("prop 'floor': upload 4 verts / 6 idx, radius 70.7, baseColor texture PRESENT"));
    // The image is sRGB: 51 and 102 decode darker than the linear factors above.
    EXPECT_NEAR(by_image[0], white[0], 0.01f);
    EXPECT_LT(by_image[1], by_factor[1]);
}

TEST_F(DroneGpu, TheInstanceBufferGrowsToPowersOfTwoWithOneLineEach) {
    Renderer& r = *renderer_;
    testsupport::LogCapture log;
    r.load_drone_model("a", box_model(1.0f));
    EXPECT_TRUE(log.contains("drone-gpu: pipeline créé (instanced, capacity 1024)"));
    EXPECT_TRUE(log.contains("prop 'a': upload 24 verts / 36 idx, radius 1.7, baseColor texture absent"));
    const struct {
        int queued;
        std::uint32_t capacity;
        std::vector<std::string> lines;
    } cases[] = {
        {1024, 1024, {}},
        {1025, 2048, {"drone-gpu: instance buffer grown to 2048"}},
        {3000, 4096, {"drone-gpu: instance buffer grown to 4096"}},
        {10, 4096, {}},
    };
    for (const auto& c : cases) {
        log.clear();
        for (int i = 0; i < c.queued; ++i) r.queue_drone("a", at({0, 0, -1000}), {1, 1, 1, 1});
        ASSERT_TRUE(r.render(1.0f));
        EXPECT_EQ(r.drone_renderer->capacity(), c.capacity) << c.queued;
        EXPECT_EQ(r.drone_renderer->instance_buffer->size(), std::uint64_t{c.capacity} * 80) << c.queued;
        EXPECT_EQ(log.texts("kr_renderer::drone"), c.lines) << c.queued;
    }
}

TEST_F(DroneGpu, OnlyLoadedNamesQueueAndASecondLoadReplacesModelAndRadius) {
    Renderer& r = *renderer_;
    look_down_from(100.0f);
    // Nothing is loaded: no prop part, no radius, nothing queued.
    r.queue_drone("a", glm::mat4(1.0f), {1, 1, 1, 1});
    EXPECT_TRUE(r.drone_queue.empty());
    EXPECT_FALSE(r.has_model("a"));
    EXPECT_FALSE(r.drone_renderer);

    r.load_drone_model("a", box_model(5.0f));
    ASSERT_TRUE(r.has_model("a"));
    EXPECT_NEAR(*r.has_model("a"), 5.0f * std::sqrt(3.0f), 1e-4f);
    r.queue_drone("b", glm::mat4(1.0f), {1, 1, 1, 1});
    EXPECT_TRUE(r.drone_queue.empty());
    EXPECT_FALSE(r.has_model("b"));

    // The small box misses a point 20 units from its centre; the second upload covers it.
    const auto depth_aside = [&] {
        EXPECT_TRUE(r.render(1.0f));
        const auto [x, y] = pixel_at(r, {20, 0, 0});
        return read_depth_texture(*r.device, r.depth.texture)[std::size_t{y} * r.width() + x];
    };
    r.queue_drone("a", glm::mat4(1.0f), {1, 1, 1, 1});
    ASSERT_EQ(r.drone_queue.size(), 1u);
    EXPECT_EQ(depth_aside(), 1.0f);
    r.load_drone_model("a", box_model(40.0f));
    EXPECT_NEAR(*r.has_model("a"), 40.0f * std::sqrt(3.0f), 1e-3f);
    EXPECT_EQ(r.drone_renderer->models.size(), 1u);
    r.queue_drone("a", glm::mat4(1.0f), {1, 1, 1, 1});
    EXPECT_LT(depth_aside(), 1.0f);

    // An empty queue draws nothing.
    const auto lines = describe_next_frame(r);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("draw_indexed"); }),
              0);
}

}  // namespace
}  // namespace kr::renderer::test
