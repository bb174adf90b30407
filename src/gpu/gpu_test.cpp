// The GL mapping's conventions, one case per trap: each draws into a tiny target and reads
// the pixels back through the public copy + map path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <epoxy/gl.h>

#include "gpu/context.hpp"
#include "gpu/gpu.hpp"
#include "support/log_capture.hpp"

namespace kr::gpu {
namespace {

// Holds the one GPU stack the fixture tests run against, in the order it is built: a hidden
// window, an instance, a surface on that window, an adapter chosen for the surface, and the
// device. The tests share these objects, so whatever one changes, such as the surface
// configuration or the error count, is still there when the next test starts.
struct SharedGpu {
    std::shared_ptr<Window> window;
    std::shared_ptr<Instance> instance;
    std::shared_ptr<Surface> surface;
    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<Device> device;
};

// One window and device for the whole executable; null without a display.
SharedGpu* shared_gpu() {
    // The lambda runs once, on the first call, and its result is kept even when it is null. A
    // failed step is therefore not retried, and each later GpuConventions test skips straight
    // away. The object is not deleted, so the device stays alive until the process ends.
    static SharedGpu* gpu = []() -> SharedGpu* {
        if (!std::getenv("DISPLAY")) return nullptr;
        common::init_logging();
        auto* out = new SharedGpu;
        InstanceOptions options;
        options.debug = true;  // the tests count GL errors and rely on the layout checks
        auto window =
            Window::create({.title = "kr-gpu-test", .width = 64, .height = 48, .hidden = true}, options);
        if (!window) return nullptr;
        out->window = window.value();
        out->instance = Instance::create(options);
        auto surface = out->instance->create_surface(out->window);
        if (!surface) return nullptr;
        out->surface = surface.value();
        // The adapter is requested for this surface because some tests configure the surface with
        // the device made from it.
        auto adapter = out->instance->request_adapter(*out->surface);
        if (!adapter) return nullptr;
        out->adapter = adapter.value();
        auto device = out->adapter->request_device("kr-test-device", Limits{});
        if (!device) return nullptr;
        out->device = device.value();
        return out;
    }();
    return gpu;
}

// The vertex most tests feed to kColorShader. It is 28 bytes: the position occupies bytes 0 to 11
// and the colour starts at byte 12. kColorVertexLayout spells out these offsets by hand, so a
// changed field must be changed there too.
struct ColorVertex {
    float position[3];
    float color[4];
};

// Both stages live in one string, and KR_VERTEX or KR_FRAGMENT selects the part to compile. The
// entry points are vs_main and fs_main, the names pipeline() passes on. Position goes out with w =
// 1, so the x, y and z in a vertex are already NDC values and the tests can reason about them
// directly.
const char* kColorShader = R"(
#ifdef KR_VERTEX
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 v_color;
void vs_main() { gl_Position = vec4(position, 1.0); v_color = color; }
#endif
#ifdef KR_FRAGMENT
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = v_color; }
#endif
)";

// A full-screen triangle shader that writes what its fragment body computes.
std::string fullscreen_shader(std::string_view declarations, std::string_view body) {
    // The corners come from gl_VertexID alone, so no vertex buffer is needed: ids 0, 1 and 2 give
    // (-1, -1), (3, -1) and (-1, 3), a triangle that covers the whole square. v_uv flips y so that
    // v = 0 lies at the top, matching row 0 of a texture. Doubled braces are fmt escapes for
    // single ones; the two plain {} take the declarations and the body.
    return fmt::format(R"(
#ifdef KR_VERTEX
layout(location = 0) out vec2 v_uv;
void vs_main() {{
    float x = -1.0 + 4.0 * float(gl_VertexID & 1);
    float y = -1.0 + 2.0 * float(gl_VertexID & 2);
    gl_Position = vec4(x, y, 0.0, 1.0);
    v_uv = vec2((x + 1.0) / 2.0, 1.0 - (y + 1.0) / 2.0);
}}
#endif
#ifdef KR_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
{}
void fs_main() {{ {} }}
#endif
)",
                       declarations, body);
}

// Each attribute reads as format, byte offset, shader location. The offset 12 is the size of the
// three position floats.
const VertexBufferLayout kColorVertexLayout{
    .stride = sizeof(ColorVertex),
    .attributes = {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x4, 12, 1}}};

// One white triangle that reaches past the right and top edges, so it covers each pixel of any
// target with no diagonal seam. Its winding is counter-clockwise in NDC with y up.
const ColorVertex kFullScreen[3] = {
    {{-1, -1, 0}, {1, 1, 1, 1}}, {{3, -1, 0}, {1, 1, 1, 1}}, {{-1, 3, 0}, {1, 1, 1, 1}}};

// Copies the vertices before changing them, since the shared kFullScreen is const. The tests use
// it to put the same triangle at different depths.
std::vector<ColorVertex> with_z(std::span<const ColorVertex> in, float z) {
    std::vector<ColorVertex> out(in.begin(), in.end());
    for (auto& v : out) v.position[2] = z;
    return out;
}

// Views contiguous values as raw bytes for an upload without copying them. The span owns nothing:
// in a call such as vertices(bytes_of(with_z(...))) the temporary vector lives until the end of
// the whole expression, but a span stored in a variable would outlive it.
template <class Range>
std::span<const std::uint8_t> bytes_of(const Range& values) {
    const auto span = std::span(values);
    return {reinterpret_cast<const std::uint8_t*>(span.data()), span.size_bytes()};
}

// Gives each test the shared device plus helpers for the usual path: make a target, build a
// pipeline, record and submit a draw, then read the pixels back. It also turns an unexpected GL
// error into a test failure, even when the pixels came out right.
class GpuConventions : public testing::Test {
protected:
    // The device outlives the tests, so its error count is cumulative. The count is noted here and
    // TearDown() compares against it, which charges an error to the test that caused it.
    void SetUp() override {
        gpu_ = shared_gpu();
        if (!gpu_) GTEST_SKIP() << "no display";
        device_ = gpu_->device.get();
        errors_at_start_ = device_->error_count();
    }
    void TearDown() override {
        // googletest runs TearDown() after a skipped SetUp() as well, and then gpu_ and device_
        // are both null.
        if (gpu_) {
            EXPECT_EQ(device_->error_count(), errors_at_start_) << "GL reported errors";
        }
    }

    // Render attachment lets a test draw or clear into the texture, and copy source is what read()
    // needs to fetch it back. A test that also samples the texture passes kTextureBinding as
    // extra.
    std::shared_ptr<Texture> target(TextureFormat format, std::uint32_t w, std::uint32_t h,
                                    TextureUsage extra = 0) {
        return device_->create_texture({.label = "test-target",
                                        .width = w,
                                        .height = h,
                                        .format = format,
                                        .usage = kTextureRenderAttachment | kTextureCopySrc | extra});
    }

    std::shared_ptr<Buffer> vertices(std::span<const std::uint8_t> data) {
        return device_->create_buffer_init({.label = "test-vb", .usage = kBufferVertex}, data);
    }

    // Builds a pipeline from a source that holds both stages. The format must match the attachment
    // drawn to, which is why the sRGB test passes its own. Each SamplerPair names a texture and
    // then its sampler, both as group and binding: {{0, 0}, {0, 1}} reads the texture at binding 0
    // of group 0 through the sampler at binding 1. GLSL samplers combine the two, so the shader
    // text alone cannot say which sampler belongs to which texture.
    std::shared_ptr<RenderPipeline> pipeline(
        const std::string& source, std::vector<VertexBufferLayout> buffers,
        TextureFormat format = TextureFormat::Rgba8Unorm, PrimitiveState primitive = {},
        std::optional<DepthState> depth = {}, std::optional<BlendState> blend = {},
        std::vector<std::shared_ptr<BindGroupLayout>> groups = {}, std::vector<SamplerPair> samplers = {}) {
        auto module = device_->create_shader_module({"test-shader", source, std::move(samplers)});
        auto layout = device_->create_pipeline_layout("test-layout", std::move(groups));
        return device_->create_render_pipeline({.label = "test-pipeline",
                                                .layout = layout,
                                                .vertex = {module, "vs_main", std::move(buffers)},
                                                .fragment = FragmentState{module, "fs_main", {format, blend}},
                                                .primitive = primitive,
                                                .depth = depth});
    }

    // A failed read marks the test as failed without stopping it and yields an empty vector.
    std::vector<std::uint8_t> read(const std::shared_ptr<Texture>& texture) {
        auto result = read_texture(*device_, texture);
        EXPECT_TRUE(result.has_value());
        return result ? result.value() : std::vector<std::uint8_t>{};
    }

    // Reinterprets the bytes as floats with memcpy, which avoids alignment and aliasing trouble.
    // For Depth32Float there is one float per texel, so the index is y * width + x.
    std::vector<float> read_floats(const std::shared_ptr<Texture>& texture) {
        const auto raw = read(texture);
        std::vector<float> out(raw.size() / 4);
        std::memcpy(out.data(), raw.data(), out.size() * 4);
        return out;
    }

    // The RGBA bytes of one pixel of an 8-bit target.
    static std::array<int, 4> pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                    std::uint32_t x, std::uint32_t y) {
        // Rows are taken as tightly packed, so pixel (1, 2) of a target 4 wide starts at byte (2 *
        // 4 + 1) * 4 = 36. There is no bounds check: x and y must lie inside the image and width
        // must be the real one. Widening y first keeps the product out of 32-bit arithmetic.
        const std::size_t at = (std::size_t{y} * width + x) * 4;
        return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
    }

    // Clears `color` (and `depth`) and draws `count` vertices of `vb` with `pipe`.
    void draw(const std::shared_ptr<Texture>& color, const std::shared_ptr<RenderPipeline>& pipe,
              const std::shared_ptr<Buffer>& vb, std::uint32_t count,
              const std::shared_ptr<Texture>& depth = {}, std::optional<float> depth_clear = 1.0f) {
        // Records one pass and submits it. The inner block destroys the pass object before
        // encoder.finish() is called, and the tests that record by hand follow the same order.
        auto encoder = device_->create_command_encoder("test-encoder");
        {
            // The clear is transparent black, so a pixel the draw did not reach reads back as four
            // zeros. That is how callers tell culled, clipped or skipped geometry from drawn
            // geometry.
            RenderPassDescriptor desc{
                .label = "test-pass",
                .color = ColorAttachment{color->create_view(), std::array{0.0, 0.0, 0.0, 0.0}}};
            if (depth) desc.depth = DepthAttachment{depth->create_view(), depth_clear};
            auto pass = encoder.begin_render_pass(std::move(desc));
            pass.set_pipeline(pipe);
            // A null buffer is accepted here for draws that have no vertex input to bind.
            if (vb) pass.set_vertex_buffer(0, vb);
            pass.draw(count);
        }
        device_->queue()->submit(encoder.finish());
    }

    SharedGpu* gpu_ = nullptr;
    // Borrowed from gpu_, which holds the owning pointer.
    Device* device_ = nullptr;
    // The device's error count when the test began. A test that provokes an error on purpose must
    // move this forward, or TearDown() fails it.
    std::uint64_t errors_at_start_ = 0;
};

// NDC y points up and GL puts its own row 0 at the bottom, so the mapping has to turn the image
// over. The triangles fill y from 0 to 1. With four rows the centres lie at 0.75, 0.25, -0.25 and
// -0.75 from row 0 down, so rows 0 and 1 are red and the other two keep the clear.
TEST_F(GpuConventions, RowZeroIsTheTopOfTheImage) {
    const ColorVertex top_half[6] = {{{-1, 0, 0}, {1, 0, 0, 1}}, {{1, 0, 0}, {1, 0, 0, 1}},
                                     {{1, 1, 0}, {1, 0, 0, 1}},  {{-1, 0, 0}, {1, 0, 0, 1}},
                                     {{1, 1, 0}, {1, 0, 0, 1}},  {{-1, 1, 0}, {1, 0, 0, 1}}};
    auto color = target(TextureFormat::Rgba8Unorm, 4, 4);
    draw(color, pipeline(kColorShader, {kColorVertexLayout}), vertices(bytes_of(std::span(top_half))), 6);
    const auto px = read(color);
    EXPECT_EQ(pixel(px, 4, 1, 0)[0], 255);
    EXPECT_EQ(pixel(px, 4, 1, 1)[0], 255);
    EXPECT_EQ(pixel(px, 4, 1, 2)[0], 0);
    EXPECT_EQ(pixel(px, 4, 1, 3)[0], 0);
}

// Turning the image over can also reverse the winding seen by the rasteriser. If the mapping did
// not allow for that, the cases with culling would come out inverted while the picture without
// culling still looked right.
TEST_F(GpuConventions, FrontFaceIsJudgedInNdcAsInWebGpu) {
    const ColorVertex ccw[3] = {
        {{-1, -1, 0}, {1, 1, 1, 1}}, {{1, -1, 0}, {1, 1, 1, 1}}, {{0, 1, 0}, {1, 1, 1, 1}}};
    // The same three corners as ccw with the last two swapped, so only the winding differs.
    const ColorVertex cw[3] = {
        {{-1, -1, 0}, {1, 1, 1, 1}}, {{0, 1, 0}, {1, 1, 1, 1}}, {{1, -1, 0}, {1, 1, 1, 1}}};
    struct Case {
        bool ccw_triangle;
        FrontFace front;
        CullMode cull;
        bool visible;
    };
    // Both front-face settings are tried with back culling, then front culling, then none. For
    // example a clockwise triangle with Ccw as front is a back face: Back hides it, Front and None
    // show it.
    const Case cases[] = {
        {true, FrontFace::Ccw, CullMode::Back, true},   {false, FrontFace::Ccw, CullMode::Back, false},
        {true, FrontFace::Cw, CullMode::Back, false},   {false, FrontFace::Cw, CullMode::Back, true},
        {true, FrontFace::Ccw, CullMode::Front, false}, {false, FrontFace::Ccw, CullMode::Front, true},
        {false, FrontFace::Ccw, CullMode::None, true},
    };
    for (const auto& c : cases) {
        auto color = target(TextureFormat::Rgba8Unorm, 4, 4);
        auto pipe = pipeline(kColorShader, {kColorVertexLayout}, TextureFormat::Rgba8Unorm,
                             {PrimitiveTopology::TriangleList, c.front, c.cull});
        draw(color, pipe, vertices(bytes_of(std::span(c.ccw_triangle ? ccw : cw))), 3);
        // Pixel (2, 2) has its centre at NDC (0.25, -0.25). At that height the triangle reaches
        // 0.625 to each side, so the sample is well inside and an edge rule cannot decide the
        // result.
        EXPECT_EQ(pixel(read(color), 4, 2, 2)[0], c.visible ? 255 : 0)
            << "ccw " << c.ccw_triangle << " front " << int(c.front) << " cull " << int(c.cull);
    }
}

// Checks that NDC z is stored as it is. Under GL's default range of -1 to 1, z = 0.25 would be
// stored as 0.625, z = 0 as 0.5, and z = -0.1 would be stored as 0.45 instead of being clipped.
TEST_F(GpuConventions, DepthRunsFromZeroToOne) {
    struct Case {
        float z;
        CompareFunction compare;
        float stored;  // against a clear of 1
        bool colour_written;
    };
    // The two cases at z = 1 meet the clear value exactly, so LessEqual draws and Less does not.
    // The stored depth is 1 either way, and only the colour shows the difference.
    const Case cases[] = {
        {0.25f, CompareFunction::Less, 0.25f, true},    {0.0f, CompareFunction::Less, 0.0f, true},
        {1.0f, CompareFunction::LessEqual, 1.0f, true}, {1.0f, CompareFunction::Less, 1.0f, false},
        {-0.1f, CompareFunction::Less, 1.0f, false},  // clipped in front of the near plane
    };
    for (const auto& c : cases) {
        auto color = target(TextureFormat::Rgba8Unorm, 4, 4);
        auto depth = target(TextureFormat::Depth32Float, 4, 4);
        auto pipe = pipeline(kColorShader, {kColorVertexLayout}, TextureFormat::Rgba8Unorm, {},
                             DepthState{.write = true, .compare = c.compare});
        draw(color, pipe, vertices(bytes_of(with_z(kFullScreen, c.z))), 3, depth);
        // Index 5 in a target 4 wide is texel (1, 1), the same place the colour check below reads.
        EXPECT_FLOAT_EQ(read_floats(depth)[5], c.stored) << c.z;
        EXPECT_EQ(pixel(read(color), 4, 1, 1)[0], c.colour_written ? 255 : 0) << c.z;
    }
}

// A 16-byte vertex with the integer at byte 12. The test binds it to location 5, which also shows
// that attribute locations need not follow on from each other.
struct ValueVertex {
    float position[3];
    std::uint32_t value;
};

// Red shows the low byte of the value and green tells whether all 32 bits arrived. The comparison
// happens in the shader because an 8-bit target could not carry the full value back.
const char* kValueShader = R"(
#ifdef KR_VERTEX
layout(location = 0) in vec3 position;
layout(location = 5) in uint value;
layout(location = 0) flat out uint v_value;
void vs_main() { gl_Position = vec4(position, 1.0); v_value = value; }
#endif
#ifdef KR_FRAGMENT
layout(location = 0) flat in uint v_value;
layout(location = 0) out vec4 out_color;
void fs_main() {
    out_color = vec4(float(v_value & 255u) / 255.0, v_value == 16777217u ? 1.0 : 0.0, 0.0, 1.0);
}
#endif
)";

// GL by default takes a flat value from the last vertex, which would give 30 in the first case
// instead of 10. In the second, a trip through float would round 16777217 to 16777216, whose low
// byte is 0, so red would be 0 instead of 1 and green 0 instead of 255.
TEST_F(GpuConventions, FlatValuesComeFromTheFirstVertexAndUint32ArrivesExactly) {
    const VertexBufferLayout layout{
        .stride = sizeof(ValueVertex),
        .attributes = {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Uint32, 12, 5}}};
    struct Case {
        std::uint32_t values[3];
        int red, green;
    };
    const Case cases[] = {
        {{10, 20, 30}, 10, 0},                     // provoking vertex: the first
        {{16777217, 16777217, 16777217}, 1, 255},  // 2^24 + 1 is not exact in a float
    };
    for (const auto& c : cases) {
        const ValueVertex tri[3] = {
            {{-1, -1, 0}, c.values[0]}, {{3, -1, 0}, c.values[1]}, {{-1, 3, 0}, c.values[2]}};
        auto color = target(TextureFormat::Rgba8Unorm, 4, 4);
        draw(color, pipeline(kValueShader, {layout}), vertices(bytes_of(std::span(tri))), 3);
        const auto p = pixel(read(color), 4, 1, 1);
        EXPECT_EQ(p[0], c.red);
        EXPECT_EQ(p[1], c.green);
    }
}

// Bytes must reach the shader divided by 255. Then 128 becomes about 0.502 and is written back as
// 128; passed on as the number 128.0 it would clamp to 255, and the expected middle value would be
// lost.
TEST_F(GpuConventions, Unorm8x4IsNormalised) {
    struct ByteVertex {
        float position[3];
        std::uint8_t color[4];
    };
    const ByteVertex tri[3] = {{{-1, -1, 0}, {255, 128, 0, 255}},
                               {{3, -1, 0}, {255, 128, 0, 255}},
                               {{-1, 3, 0}, {255, 128, 0, 255}}};
    const VertexBufferLayout layout{
        .stride = sizeof(ByteVertex),
        .attributes = {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Unorm8x4, 12, 1}}};
    auto color = target(TextureFormat::Rgba8Unorm, 4, 4);
    draw(color, pipeline(kColorShader, {layout}), vertices(bytes_of(std::span(tri))), 3);
    EXPECT_EQ(pixel(read(color), 4, 1, 1), (std::array{255, 128, 0, 255}));
}

// Draws instances 3 and 4 out of five. Should the first instance be ignored, the draw would fetch
// entries 0 and 1, whose faint reds match neither expected colour.
TEST_F(GpuConventions, InstanceStepHonoursFirstInstance) {
    const char* shader = R"(
#ifdef KR_VERTEX
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 color;
layout(location = 2) in vec2 offset;
layout(location = 0) out vec4 v_color;
void vs_main() { gl_Position = vec4(position.xy + offset, 0.0, 1.0); v_color = color; }
#endif
#ifdef KR_FRAGMENT
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = v_color; }
#endif
)";
    // This local type hides kr::gpu::Instance inside the test. It is 24 bytes, with the offset at
    // byte 16 after the four colour floats.
    struct Instance {
        float color[4];
        float offset[2];
    };
    const Instance instances[5] = {{{0.1f, 0, 0, 1}, {0, 0}},
                                   {{0.2f, 0, 0, 1}, {0, 0}},
                                   {{0.3f, 0, 0, 1}, {0, 0}},
                                   {{0, 1, 0, 1}, {0, 0}},
                                   {{0, 0, 1, 1}, {1, 0}}};
    // The colours stay empty because per_vertex declares only the position. Location 1 is fed by
    // the instance buffer instead.
    const ColorVertex left_half[6] = {{{-1, -1, 0}, {}}, {{0, -1, 0}, {}}, {{0, 1, 0}, {}},
                                      {{-1, -1, 0}, {}}, {{0, 1, 0}, {}},  {{-1, 1, 0}, {}}};
    const VertexBufferLayout per_vertex{.stride = sizeof(ColorVertex),
                                        .attributes = {{VertexFormat::Float32x3, 0, 0}}};
    const VertexBufferLayout per_instance{
        .stride = sizeof(Instance),
        .step_mode = VertexStepMode::Instance,
        .attributes = {{VertexFormat::Float32x4, 0, 1}, {VertexFormat::Float32x2, 16, 2}}};
    auto color = target(TextureFormat::Rgba8Unorm, 4, 4);
    auto pipe = pipeline(shader, {per_vertex, per_instance});
    auto encoder = device_->create_command_encoder("test-encoder");
    {
        auto pass = encoder.begin_render_pass(
            {.label = "instances",
             .color = ColorAttachment{color->create_view(), std::array{0.0, 0.0, 0.0, 0.0}}});
        pass.set_pipeline(pipe);
        // No local variable holds these two buffers, so the recorded pass is what has to keep them
        // until submit.
        pass.set_vertex_buffer(0, vertices(bytes_of(std::span(left_half))));
        pass.set_vertex_buffer(1, vertices(bytes_of(std::span(instances))));
        // Six vertices, two instances, first vertex 0, first instance 3.
        pass.draw(6, 2, 0, 3);
    }
    device_->queue()->submit(encoder.finish());
    const auto px = read(color);
    EXPECT_EQ(pixel(px, 4, 0, 1), (std::array{0, 255, 0, 255}));  // instance 3
    EXPECT_EQ(pixel(px, 4, 3, 1), (std::array{0, 0, 255, 255}));  // instance 4
}

// Two quads share one buffer, and the draw picks the second by byte offset instead of by first
// vertex. The offset is 6 * 28 = 168 bytes.
TEST_F(GpuConventions, VertexBufferOffsetSelectsTheFrame) {
    std::vector<ColorVertex> frames;
    for (float x : {-1.0f, 0.0f}) {  // frame 0 covers the left half, frame 1 the right
        // g is 0 for the left quad and 1 for the right, which makes frame 0 red and frame 1 green.
        // A draw that ignored the offset would paint the left half red and leave the right half
        // clear, failing both checks.
        const float g = x < 0 ? 0.0f : 1.0f;
        const ColorVertex quad[6] = {{{x, -1, 0}, {1 - g, g, 0, 1}},    {{x + 1, -1, 0}, {1 - g, g, 0, 1}},
                                     {{x + 1, 1, 0}, {1 - g, g, 0, 1}}, {{x, -1, 0}, {1 - g, g, 0, 1}},
                                     {{x + 1, 1, 0}, {1 - g, g, 0, 1}}, {{x, 1, 0}, {1 - g, g, 0, 1}}};
        frames.insert(frames.end(), std::begin(quad), std::end(quad));
    }
    auto color = target(TextureFormat::Rgba8Unorm, 4, 4);
    auto pipe = pipeline(kColorShader, {kColorVertexLayout});
    auto encoder = device_->create_command_encoder("test-encoder");
    {
        auto pass = encoder.begin_render_pass(
            {.label = "frames",
             .color = ColorAttachment{color->create_view(), std::array{0.0, 0.0, 0.0, 0.0}}});
        pass.set_pipeline(pipe);
        pass.set_vertex_buffer(0, vertices(bytes_of(frames)), 6 * sizeof(ColorVertex));
        pass.draw(6);
    }
    device_->queue()->submit(encoder.finish());
    const auto px = read(color);
    EXPECT_EQ(pixel(px, 4, 0, 1), (std::array{0, 0, 0, 0}));
    EXPECT_EQ(pixel(px, 4, 3, 1), (std::array{0, 255, 0, 255}));
}

// Clear colours and blending work on linear values, and encoding happens on the way into the
// texture. Linear 0.5 is stored as about 188 and 0.25 as about 137; without encoding they would be
// 128 and 64.
TEST_F(GpuConventions, SrgbTargetsEncodeClearsAndBlendLinearly) {
    auto cleared = target(TextureFormat::Rgba8UnormSrgb, 4, 4);
    {
        auto encoder = device_->create_command_encoder("srgb");
        // The returned pass is dropped at once. A pass with no draws still performs its clear, and
        // several tests fill a texture this way.
        encoder.begin_render_pass(
            {.label = "clear",
             .color = ColorAttachment{cleared->create_view(), std::array{0.5, 0.25, 0.0, 1.0}}});
        device_->queue()->submit(encoder.finish());
    }
    const auto c = pixel(read(cleared), 4, 0, 0);
    EXPECT_NEAR(c[0], 188, 1);
    EXPECT_NEAR(c[1], 137, 1);

    // Colour is weighted by source alpha, and alpha itself is accumulated with a source factor of
    // One. At alpha 0.5 over an opaque target that gives 0.5 + 1 * (1 - 0.5) = 1, hence the 255
    // expected below.
    const BlendState alpha{{BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha},
                           {BlendFactor::One, BlendFactor::OneMinusSrcAlpha}};
    // with_z() serves here as a way to get a copy that can be edited.
    std::vector<ColorVertex> half_white = with_z(kFullScreen, 0.0f);
    for (auto& v : half_white) v.color[3] = 0.5f;
    auto blended = target(TextureFormat::Rgba8UnormSrgb, 4, 4);
    auto pipe = pipeline(kColorShader, {kColorVertexLayout}, TextureFormat::Rgba8UnormSrgb, {}, {}, alpha);
    auto encoder = device_->create_command_encoder("srgb");
    {
        auto pass = encoder.begin_render_pass(
            {.label = "blend",
             .color = ColorAttachment{blended->create_view(), std::array{0.0, 0.0, 0.0, 1.0}}});
        pass.set_pipeline(pipe);
        pass.set_vertex_buffer(0, vertices(bytes_of(half_white)));
        pass.draw(3);
    }
    device_->queue()->submit(encoder.finish());
    const auto b = pixel(read(blended), 4, 1, 1);
    // Half-transparent white over black is linear 0.5, stored as 188. Blending the encoded values
    // would give about 128, far outside the tolerance of 2.
    EXPECT_NEAR(b[0], 188, 2);
    EXPECT_EQ(b[3], 255);
}

// A GL depth clear obeys the depth write mask, so a pipeline that turned writes off can silently
// disable the next pass's clear. Both passes are recorded in one encoder to let such state carry
// over. If the mask stayed off, the depth would still read 1.0 from the first clear instead of
// 0.25.
TEST_F(GpuConventions, DepthClearWorksAfterANoWritePipeline) {
    auto color = target(TextureFormat::Rgba8Unorm, 4, 4);
    auto depth = target(TextureFormat::Depth32Float, 4, 4);
    auto no_write = pipeline(kColorShader, {kColorVertexLayout}, TextureFormat::Rgba8Unorm, {},
                             DepthState{.write = false, .compare = CompareFunction::LessEqual});
    auto encoder = device_->create_command_encoder("mask");
    {
        auto pass = encoder.begin_render_pass({.label = "no-write",
                                               .color = ColorAttachment{color->create_view(), {}},
                                               .depth = DepthAttachment{depth->create_view(), 1.0f}});
        pass.set_pipeline(no_write);
        pass.set_vertex_buffer(0, vertices(bytes_of(with_z(kFullScreen, 0.5f))));
        pass.draw(3);
    }
    // This pass has a depth attachment only and draws nothing, so nothing but the clear itself can
    // change the depth.
    encoder.begin_render_pass(
        {.label = "clear-again", .depth = DepthAttachment{depth->create_view(), 0.25f}});
    device_->queue()->submit(encoder.finish());
    EXPECT_FLOAT_EQ(read_floats(depth)[0], 0.25f);
}

TEST_F(GpuConventions, ComparisonSamplerPassesWhenRefIsAtMostTheStoredDepth) {
    // The texture is first a depth attachment and then a sampled texture, so it needs
    // kTextureBinding on top of the usual usages.
    auto depth = target(TextureFormat::Depth32Float, 4, 4, kTextureBinding);
    {
        auto encoder = device_->create_command_encoder("shadow");
        encoder.begin_render_pass({.label = "depth", .depth = DepthAttachment{depth->create_view(), 0.5f}});
        device_->queue()->submit(encoder.finish());
    }
    // Texture and comparison sampler are separate bindings here, while the shader sees one
    // sampler2DShadow. The SamplerPair given to pipeline() joins them.
    auto bgl = device_->create_bind_group_layout(
        "shadow-bgl", {{0, kStageFragment, TextureBinding{TextureSampleType::Depth}},
                       {1, kStageFragment, SamplerBinding{SamplerBindingType::Comparison}}});
    auto sampler = device_->create_sampler({.label = "cmp", .compare = CompareFunction::LessEqual});
    auto group = device_->create_bind_group("shadow-bg", bgl, {{0, depth->create_view()}, {1, sampler}});
    // The whole map holds 0.5, so the coordinates do not matter and only the reference does.
    // LessEqual passes 0.5 and 0.4 and fails 0.6. Since 0.5 is exact in binary, the equal case
    // does not hang on rounding.
    const std::string source = fullscreen_shader(
        "layout(binding = KR_TEX_0_0) uniform sampler2DShadow shadow_map;",
        "out_color = vec4(texture(shadow_map, vec3(v_uv, 0.5)), texture(shadow_map, vec3(v_uv, 0.6)),"
        " texture(shadow_map, vec3(v_uv, 0.4)), 1.0);");
    auto color = target(TextureFormat::Rgba8Unorm, 4, 4);
    auto pipe = pipeline(source, {}, TextureFormat::Rgba8Unorm, {}, {}, {}, {bgl}, {{{0, 0}, {0, 1}}});
    auto encoder = device_->create_command_encoder("shadow");
    {
        auto pass = encoder.begin_render_pass(
            {.label = "sample",
             .color = ColorAttachment{color->create_view(), std::array{0.0, 0.0, 0.0, 0.0}}});
        // The group is set before the pipeline here, while the next test does it the other way
        // round. Either order has to work.
        pass.set_bind_group(0, group);
        pass.set_pipeline(pipe);
        pass.draw(3);
    }
    device_->queue()->submit(encoder.finish());
    EXPECT_EQ(pixel(read(color), 4, 1, 1), (std::array{255, 0, 255, 255}));
}

TEST_F(GpuConventions, ArrayViewOfOneLayerAndCubeViewSampleTheRightLayer) {
    // A mip-filtering sampler on one-level textures: immutable storage keeps them complete.
    auto nearest = device_->create_sampler({.label = "nearest",
                                            .mag = FilterMode::Nearest,
                                            .min = FilterMode::Nearest,
                                            .mipmap = FilterMode::Linear});
    // One layer seen as a 2-D array.
    auto single = device_->create_texture({.label = "single",
                                           .width = 2,
                                           .height = 2,
                                           .format = TextureFormat::Rgba8Unorm,
                                           .usage = kTextureBinding | kTextureCopyDst});
    // Four RGBA texels with red at 200, a value that none of the cube faces uses, so a mix-up
    // between the two textures would show.
    const std::uint8_t red[16] = {200, 0, 0, 255, 200, 0, 0, 255, 200, 0, 0, 255, 200, 0, 0, 255};
    device_->queue()->write_texture({single}, red, {.bytes_per_row = 8, .rows_per_image = 2}, {2, 2, 1});
    // Six faces, layer i holding 40·i in red.
    auto faces = device_->create_texture({.label = "faces",
                                          .width = 2,
                                          .height = 2,
                                          .layers = 6,
                                          .format = TextureFormat::Rgba8Unorm,
                                          .usage = kTextureBinding | kTextureCopyDst});
    // Layer i gets red 40 * i + 10, that is 10, 50, 90, 130, 170 and 210. The added 10 keeps face
    // 0 apart from the cleared target, and the largest value still fits a byte.
    for (std::uint32_t layer = 0; layer < 6; ++layer) {
        std::vector<std::uint8_t> face(16);
        for (int i = 0; i < 4; ++i) {
            face[i * 4] = static_cast<std::uint8_t>(40 * layer + 10);
            face[i * 4 + 3] = 255;
        }
        device_->queue()->write_texture({faces, 0, 0, 0, layer}, face,
                                        {.bytes_per_row = 8, .rows_per_image = 2}, {2, 2, 1});
    }
    // The view dimension is stated in the layout as well as in the view. A texture with one layer
    // would otherwise pass for a plain 2-D texture, and six layers for an array.
    auto bgl = device_->create_bind_group_layout(
        "views-bgl", {{0, kStageFragment, TextureBinding{TextureSampleType::Float, ViewDimension::D2Array}},
                      {1, kStageFragment, TextureBinding{TextureSampleType::Float, ViewDimension::Cube}},
                      {2, kStageFragment, SamplerBinding{}}});
    auto group = device_->create_bind_group("views-bg", bgl,
                                            {{0, single->create_view({.dimension = ViewDimension::D2Array})},
                                             {1, faces->create_view({.dimension = ViewDimension::Cube})},
                                             {2, nearest}});
    // Pixel x < 6 samples cube face x (+X, -X, +Y, -Y, +Z, -Z); pixel 6 the array.
    const std::string source = fullscreen_shader(
        "layout(binding = KR_TEX_0_0) uniform sampler2DArray layers;\n"
        "layout(binding = KR_TEX_0_1) uniform samplerCube cube;\n"
        "const vec3 kDirs[6] = vec3[6](vec3(1,0,0), vec3(-1,0,0), vec3(0,1,0), vec3(0,-1,0), vec3(0,0,1),"
        " vec3(0,0,-1));",
        "int i = int(gl_FragCoord.x);"
        "out_color = i < 6 ? texture(cube, kDirs[i]) : texture(layers, vec3(0.5, 0.5, 0.0));");
    // Seven pixels in one row, one for each lookup. gl_FragCoord.x lies at pixel centres, 0.5, 1.5
    // and so on, so truncating it gives the pixel index.
    auto color = target(TextureFormat::Rgba8Unorm, 7, 1);
    // Both textures name the same sampler at binding 2, so one sampler object has to serve two
    // texture units.
    auto pipe = pipeline(source, {}, TextureFormat::Rgba8Unorm, {}, {}, {}, {bgl},
                         {{{0, 0}, {0, 2}}, {{0, 1}, {0, 2}}});
    auto encoder = device_->create_command_encoder("views");
    {
        auto pass = encoder.begin_render_pass(
            {.label = "views",
             .color = ColorAttachment{color->create_view(), std::array{0.0, 0.0, 0.0, 0.0}}});
        pass.set_pipeline(pipe);
        pass.set_bind_group(0, group);
        pass.draw(3);
    }
    device_->queue()->submit(encoder.finish());
    const auto px = read(color);
    for (std::uint32_t face = 0; face < 6; ++face)
        EXPECT_EQ(pixel(px, 7, face, 0)[0], 40 * int(face) + 10) << face;
    EXPECT_EQ(pixel(px, 7, 6, 0)[0], 200);
}

// The size of 5 by 3 gives rows of 20 or 40 bytes, so a mistake in row padding would shift the
// later rows. The clear values are exact in binary, and 2.0 lies above 1, where a copy through a
// normalised format would clamp it.
TEST_F(GpuConventions, DepthAndHalfFloatTextureCopiesAreExact) {
    struct Case {
        TextureFormat format;
        bool depth;
    };
    for (const Case c : {Case{TextureFormat::Depth32Float, true}, Case{TextureFormat::Rgba16Float, false}}) {
        auto source = target(c.format, 5, 3);
        auto copy = device_->create_texture({.label = "copy",
                                             .width = 5,
                                             .height = 3,
                                             .format = c.format,
                                             .usage = kTextureCopyDst | kTextureCopySrc});
        auto encoder = device_->create_command_encoder("copies");
        RenderPassDescriptor desc{.label = "fill"};
        if (c.depth)
            desc.depth = DepthAttachment{source->create_view(), 0.375f};
        else
            desc.color = ColorAttachment{source->create_view(), std::array{0.25, 0.5, 2.0, 1.0}};
        encoder.begin_render_pass(std::move(desc));
        // The fill and the copy share one encoder, so the copy also depends on commands running in
        // the order they were recorded.
        encoder.copy_texture_to_texture(source, copy, {5, 3, 1});
        device_->queue()->submit(encoder.finish());
        const auto want = read(source);
        // Compares raw bytes, so even a conversion that kept the values roughly right would be
        // caught.
        EXPECT_EQ(read(copy), want) << to_string(c.format);
        if (c.depth) {
            EXPECT_FLOAT_EQ(read_floats(copy)[7], 0.375f);
        }
    }
}

// A surface is reconfigured for each format, and the bytes read back must follow that format's
// channel order. Red is cleared to 1 and the others to 0, which sRGB encoding leaves unchanged, so
// only the order of the channels is tested.
TEST_F(GpuConventions, SurfaceReadBackFollowsItsFormatAndPresents) {
    struct Case {
        TextureFormat format;
        std::array<int, 4> bytes;  // of a red clear
    };
    const Case cases[] = {{TextureFormat::Bgra8UnormSrgb, {0, 0, 255, 255}},
                          {TextureFormat::Rgba8UnormSrgb, {255, 0, 0, 255}}};
    for (const auto& c : cases) {
        gpu_->surface->configure(*device_, {.format = c.format, .width = 70, .height = 3});
        auto frame = gpu_->surface->get_current_texture();
        ASSERT_TRUE(frame.has_value());
        auto texture = frame.value().texture();
        EXPECT_EQ(texture->format(), c.format);
        auto encoder = device_->create_command_encoder("surface");
        encoder.begin_render_pass(
            {.label = "clear",
             .color = ColorAttachment{texture->create_view(), std::array{1.0, 0.0, 0.0, 1.0}}});
        // Width 70: 280 bytes of pixels padded to 512 per row.
        auto staging = device_->create_buffer(
            {.label = "staging", .size = 512 * 3, .usage = kBufferMapRead | kBufferCopyDst});
        // The pitch is stated in the copy because a row holds 70 * 4 = 280 bytes and the next
        // multiple of 256 is 512. Row r of the staging buffer therefore starts at 512 * r.
        encoder.copy_texture_to_buffer(texture, staging, {.bytes_per_row = 512, .rows_per_image = 3},
                                       {70, 3, 1});
        device_->queue()->submit(encoder.finish());
        // Presenting before the map shows that the staging copy stands on its own once it has been
        // submitted.
        frame.value().present();
        auto mapped = staging->map_read();
        ASSERT_TRUE(mapped.has_value());
        const auto& m = mapped.value();
        // The first and last pixel of row 0 and the last pixel of row 2. These ends would move if
        // the width, the pitch or the number of rows were wrong.
        for (std::size_t at : {std::size_t{0}, std::size_t{69 * 4}, std::size_t{512 * 2 + 69 * 4}})
            EXPECT_EQ((std::array<int, 4>{m[at], m[at + 1], m[at + 2], m[at + 3]}), c.bytes) << at;
        EXPECT_EQ(m[280], 0);  // padding untouched
        staging->unmap();
    }
    // The injected error must come back as it was given and then be used up, so the surface works
    // again for the tests that follow.
    gpu_->surface->debug_fail_next_acquire(SurfaceError::Outdated);
    auto failed = gpu_->surface->get_current_texture();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), SurfaceError::Outdated);
    EXPECT_TRUE(gpu_->surface->get_current_texture().has_value());  // one failure only
}

TEST_F(GpuConventions, PresentPutsRowZeroAtTheTopOfTheWindowWithRawBytes) {
    const auto [window_w, window_h] = gpu_->window->drawable_size();
    // The surface takes the exact drawable size, so the blit is one to one and no filtering can
    // alter the bytes being compared.
    gpu_->surface->configure(
        *device_, {.format = TextureFormat::Bgra8UnormSrgb, .width = window_w, .height = window_h});
    auto texture = gpu_->surface->get_current_texture().value().texture();
    // Row 0 holds sRGB byte 188 in red, every other row is black.
    std::vector<std::uint8_t> image(std::size_t{window_w} * window_h * 4, 0);
    // The format stores blue first, so byte 2 is red and byte 3 is alpha.
    for (std::uint32_t x = 0; x < window_w; ++x) image[x * 4 + 2] = 188, image[x * 4 + 3] = 255;
    device_->queue()->write_texture({texture}, image,
                                    {.bytes_per_row = window_w * 4, .rows_per_image = window_h},
                                    {window_w, window_h, 1});
    // Calls the blit directly instead of presenting, because the contents of the back buffer are
    // undefined after a swap and could not be checked.
    blit_to_window(*gpu_->surface->context(), *texture);
    // The window's GL row 0 is its bottom row.
    std::vector<std::uint8_t> window(std::size_t{window_w} * window_h * 4);
    // The window is not a texture the copy path can reach, so this reads it with plain GL. GL_RGBA
    // puts red in byte 0 whatever order the surface uses, and the pack alignment of 1 leaves the
    // rows unpadded.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(window_w), static_cast<GLsizei>(window_h), GL_RGBA,
                 GL_UNSIGNED_BYTE, window.data());
    // Start of the last row that glReadPixels returned, which is the top of the window.
    const std::size_t top = std::size_t{window_h - 1} * window_w * 4;
    // One more sRGB encoding would turn 188 into about 223, and a decoding into about 128.
    EXPECT_EQ(window[top], 188);  // unchanged bytes: no second encoding or decoding
    EXPECT_EQ(window[0], 0);
}

// Fills the target with one uniform colour. A vec4 in std140 is 16 bytes, so a plain array of four
// floats matches the block. The shader has no vertex inputs, so its pipelines take an empty buffer
// list.
const char* kUniformColorShader = R"(
#ifdef KR_VERTEX
void vs_main() {
    float x = -1.0 + 4.0 * float(gl_VertexID & 1);
    float y = -1.0 + 2.0 * float(gl_VertexID & 2);
    gl_Position = vec4(x, y, 0.0, 1.0);
}
#endif
#ifdef KR_FRAGMENT
layout(std140, binding = KR_UBO_0_0) uniform Tint { vec4 tint; };
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = tint; }
#endif
)";

// Recording a draw must not capture the contents of its buffers. The draw is recorded while the
// uniform still holds black, the queue writes come after that, and the result has to show the
// written colour. With two writes, green and then blue, the pixel is blue.
TEST_F(GpuConventions, QueueWritesBeforeSubmitAreSeenByTheWholeSubmit) {
    auto bgl = device_->create_bind_group_layout("tint-bgl", {{0, kStageFragment, UniformBinding{}}});
    auto pipe = pipeline(kUniformColorShader, {}, TextureFormat::Rgba8Unorm, {}, {}, {}, {bgl});
    struct Case {
        std::vector<std::array<float, 4>> writes_after_recording;
        std::array<int, 4> want;
    };
    const Case cases[] = {
        {{{1, 0, 0, 1}}, {255, 0, 0, 255}},
        {{{0, 1, 0, 1}, {0, 0, 1, 1}}, {0, 0, 255, 255}},  // the last write wins
    };
    for (const auto& c : cases) {
        const float black[4] = {0, 0, 0, 1};
        auto ubo = device_->create_buffer_init({.label = "tint", .usage = kBufferUniform | kBufferCopyDst},
                                               bytes_of(std::span(black)));
        // The group refers to the buffer and is made before the writes, so it is the buffer's
        // later contents that the draw must see.
        auto group = device_->create_bind_group("tint-bg", bgl, {{0, ubo}});
        auto color = target(TextureFormat::Rgba8Unorm, 4, 4);
        auto encoder = device_->create_command_encoder("ordering");
        {
            auto pass = encoder.begin_render_pass(
                {.label = "draw",
                 .color = ColorAttachment{color->create_view(), std::array{0.0, 0.0, 0.0, 0.0}}});
            pass.set_pipeline(pipe);
            pass.set_bind_group(0, group);
            pass.draw(3);
        }
        for (const auto& w : c.writes_after_recording)
            device_->queue()->write_buffer(*ubo, 0, bytes_of(std::span(w)));
        device_->queue()->submit(encoder.finish());
        EXPECT_EQ(pixel(read(color), 4, 1, 1), c.want);
    }
}

// GL has flat numbered slots, while the bindings here are addressed by group and binding. Setting
// the groups first means their slots must be worked out or applied again once a pipeline is known.
// Each of the ten resources holds its own value, so a swapped slot shows up as a wrong number in
// one particular pixel.
TEST_F(GpuConventions, BindGroupsSetBeforeThePipelineReachTheirSlots) {
    // Seven groups shaped like the world-material layout; pixel i shows one value of group i.
    auto ubo_entry = [](std::uint32_t binding) {
        return BindGroupLayoutEntry{binding, kStageVertex | kStageFragment, UniformBinding{}};
    };
    auto tex_entry = [](std::uint32_t binding) {
        return BindGroupLayoutEntry{binding, kStageFragment, TextureBinding{}};
    };
    auto smp_entry = [](std::uint32_t binding) {
        return BindGroupLayoutEntry{binding, kStageFragment, SamplerBinding{}};
    };
    std::vector<std::shared_ptr<BindGroupLayout>> layouts = {
        device_->create_bind_group_layout("g0", {ubo_entry(0)}),
        device_->create_bind_group_layout("g1", {tex_entry(0), smp_entry(1)}),
        device_->create_bind_group_layout("g2", {tex_entry(0), smp_entry(1), ubo_entry(2)}),
        device_->create_bind_group_layout("g3", {ubo_entry(0)}),
        device_->create_bind_group_layout("g4", {ubo_entry(0)}),
        device_->create_bind_group_layout("g5", {tex_entry(0), tex_entry(1), smp_entry(2)}),
        device_->create_bind_group_layout("g6", {ubo_entry(0), tex_entry(1), smp_entry(2)}),
    };
    auto sampler = device_->create_sampler({.label = "s"});
    int next_value = 1;
    // Dividing by 255 makes the uniform come out of the 8-bit target as the same whole number: the
    // first call gives 20, the next 40, and ten calls end at 200, still within a byte. The counter
    // is shared with tex() below.
    auto ubo = [&] {
        const float v[4] = {static_cast<float>(next_value++ * 20) / 255.0f, 0, 0, 1};
        return BindingResource{
            device_->create_buffer_init({.label = "u", .usage = kBufferUniform}, bytes_of(std::span(v)))};
    };
    auto tex = [&] {
        auto t = device_->create_texture(
            {.label = "t", .format = TextureFormat::Rgba8Unorm, .usage = kTextureBinding | kTextureCopyDst});
        const std::uint8_t v[4] = {static_cast<std::uint8_t>(next_value++ * 20), 0, 0, 255};
        device_->queue()->write_texture({t}, v, {.bytes_per_row = 4, .rows_per_image = 1}, {1, 1, 1});
        return BindingResource{t->create_view()};
    };
    // Values in the order the shader reads them: 20, 40, ... per entry, group by group.
    std::vector<std::shared_ptr<BindGroup>> groups;
    groups.push_back(device_->create_bind_group("g0", layouts[0], {{0, ubo()}}));
    groups.push_back(device_->create_bind_group("g1", layouts[1], {{0, tex()}, {1, sampler}}));
    // Braced lists are evaluated from left to right, so tex() takes 60 and ubo() takes 80.
    // Reordering the entries would change which value each resource holds and break the match with
    // the shader's array.
    groups.push_back(device_->create_bind_group("g2", layouts[2], {{0, tex()}, {1, sampler}, {2, ubo()}}));
    groups.push_back(device_->create_bind_group("g3", layouts[3], {{0, ubo()}}));
    groups.push_back(device_->create_bind_group("g4", layouts[4], {{0, ubo()}}));
    groups.push_back(device_->create_bind_group("g5", layouts[5], {{0, tex()}, {1, tex()}, {2, sampler}}));
    groups.push_back(device_->create_bind_group("g6", layouts[6], {{0, ubo()}, {1, tex()}, {2, sampler}}));
    const std::string source = fullscreen_shader(
        "layout(std140, binding = KR_UBO_0_0) uniform U0 { vec4 u0; };\n"
        "layout(binding = KR_TEX_1_0) uniform sampler2D t1;\n"
        "layout(binding = KR_TEX_2_0) uniform sampler2D t2;\n"
        "layout(std140, binding = KR_UBO_2_2) uniform U2 { vec4 u2; };\n"
        "layout(std140, binding = KR_UBO_3_0) uniform U3 { vec4 u3; };\n"
        "layout(std140, binding = KR_UBO_4_0) uniform U4 { vec4 u4; };\n"
        "layout(binding = KR_TEX_5_0) uniform sampler2D t5a;\n"
        "layout(binding = KR_TEX_5_1) uniform sampler2D t5b;\n"
        "layout(std140, binding = KR_UBO_6_0) uniform U6 { vec4 u6; };\n"
        "layout(binding = KR_TEX_6_1) uniform sampler2D t6;\n",
        "vec4 v[10] = vec4[10](u0, texture(t1, v_uv), texture(t2, v_uv), u2, u3, u4, texture(t5a, v_uv),"
        " texture(t5b, v_uv), u6, texture(t6, v_uv));"
        "out_color = v[int(gl_FragCoord.x)];");
    // In group 5 two textures share the sampler at binding 2, while the others have one of their
    // own.
    std::vector<SamplerPair> pairs = {
        {{1, 0}, {1, 1}}, {{2, 0}, {2, 1}}, {{5, 0}, {5, 2}}, {{5, 1}, {5, 2}}, {{6, 1}, {6, 2}}};
    auto black = pipeline(kUniformColorShader, {}, TextureFormat::Rgba8Unorm, {}, {}, {}, layouts);
    auto reader = pipeline(source, {}, TextureFormat::Rgba8Unorm, {}, {}, {}, layouts, pairs);
    // Stops here when the shader does not build, since ten zero pixels would tell less than this
    // check.
    ASSERT_TRUE(reader->valid());
    auto color = target(TextureFormat::Rgba8Unorm, 10, 1);
    auto encoder = device_->create_command_encoder("groups");
    {
        auto pass = encoder.begin_render_pass(
            {.label = "groups",
             .color = ColorAttachment{color->create_view(), std::array{0.0, 0.0, 0.0, 0.0}}});
        for (std::uint32_t g = 0; g < groups.size(); ++g) pass.set_bind_group(g, groups[g]);
        // A pipeline with the same layouts is set first and then replaced without setting the
        // groups again. It uses only group 0, so the second pipeline must still find the other six
        // in place.
        pass.set_pipeline(black);
        pass.set_pipeline(reader);
        pass.draw(3);
    }
    device_->queue()->submit(encoder.finish());
    const auto px = read(color);
    for (std::uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(pixel(px, 10, i, 0)[0], 20 * int(i + 1)) << "value " << i;
}

// Draws to an 8 by 8 target, frees it and draws to a smaller one with the same pipeline and
// buffer. A framebuffer found by its old GL name, or a viewport left at the old size, would belong
// to the first target.
TEST_F(GpuConventions, RecreatedTargetsAndViewportsFollowThePass) {
    // GL reuses texture names; the framebuffer cache must not.
    auto first = target(TextureFormat::Rgba8Unorm, 8, 8);
    auto pipe = pipeline(kColorShader, {kColorVertexLayout});
    auto vb = vertices(bytes_of(with_z(kFullScreen, 0.0f)));
    draw(first, pipe, vb, 3);
    const std::uint64_t first_id = first->id();
    first.reset();
    auto second = target(TextureFormat::Rgba8Unorm, 2, 2);
    // id() must differ even if GL hands out the same texture name again, so it can tell the two
    // textures apart.
    EXPECT_NE(second->id(), first_id);
    draw(second, pipe, vb, 3);
    const auto px = read(second);
    // Visits all four pixels: i % 2 is the column and i / 2 the row.
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(pixel(px, 2, i % 2, i / 2)[0], 255) << i;
}

// A compile failure is reported through valid() and the log, and the pipeline can still be used.
// The pass clears the target and the draw does nothing, so the pixel keeps the transparent black
// of the clear.
TEST_F(GpuConventions, ABrokenShaderGivesAnInertPipelineAndALogLine) {
    testsupport::LogCapture log(common::LogLevel::Error);
    auto pipe = pipeline("#ifdef KR_VERTEX\nvoid vs_main() { nonsense; }\n#endif\n", {});
    EXPECT_FALSE(pipe->valid());
    EXPECT_FALSE(log.texts("glsl").empty());
    auto color = target(TextureFormat::Rgba8Unorm, 2, 2);
    draw(color, pipe, nullptr, 3);  // skipped, no GL error
    EXPECT_EQ(pixel(read(color), 2, 0, 0), (std::array{0, 0, 0, 0}));
}

// Each shader here is meant to be sound GLSL, and the fault lies between its declarations and the
// bind group layout. The check has to compare the sampler kind, the texture dimension and the slot
// numbers, since GL would accept such programs and sample wrongly.
TEST_F(GpuConventions, ShadersThatDisagreeWithTheirLayoutAreRefused) {
    auto bgl = device_->create_bind_group_layout(
        "one-texture", {{0, kStageFragment, TextureBinding{TextureSampleType::Depth}},
                        {1, kStageFragment, SamplerBinding{SamplerBindingType::Comparison}},
                        {2, kStageFragment, SamplerBinding{SamplerBindingType::Filtering}}});
    struct Case {
        const char* what;
        std::string declaration;
        std::string body;
        // The sampler paired with the texture at binding 0: {0, 1} is the comparison sampler and
        // {0, 2} the filtering one.
        GroupBinding sampler;
        bool valid;
    };
    // The first case is the valid one and shows that the layout itself is usable. The next two
    // break the sampler kind in each direction, and the rest use a texture unit, a dimension or a
    // uniform block that the layout does not have.
    const Case cases[] = {
        {"shadow sampler with a comparison sampler",
         "layout(binding = KR_TEX_0_0) uniform sampler2DShadow t;",
         "out_color = vec4(texture(t, vec3(v_uv, 0.5)));",
         {0, 1},
         true},
        {"plain sampler with a comparison sampler",
         "layout(binding = KR_TEX_0_0) uniform sampler2D t;",
         "out_color = texture(t, v_uv);",
         {0, 1},
         false},
        {"shadow sampler with a filtering sampler",
         "layout(binding = KR_TEX_0_0) uniform sampler2DShadow t;",
         "out_color = vec4(texture(t, vec3(v_uv, 0.5)));",
         {0, 2},
         false},
        {"a unit outside the layout",
         "layout(binding = 3) uniform sampler2D t;",
         "out_color = texture(t, v_uv);",
         {0, 2},
         false},
        {"a cube where the layout has 2-D",
         "layout(binding = KR_TEX_0_0) uniform samplerCube t;",
         "out_color = texture(t, vec3(v_uv, 1.0));",
         {0, 2},
         false},
        {"a block outside the layout",
         "layout(std140, binding = 4) uniform U { vec4 u; };",
         "out_color = u;",
         {0, 2},
         false},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log(common::LogLevel::Error);
        auto pipe = pipeline(fullscreen_shader(c.declaration, c.body), {}, TextureFormat::Rgba8Unorm, {}, {},
                             {}, {bgl}, {{{0, 0}, c.sampler}});
        EXPECT_EQ(pipe->valid(), c.valid) << c.what;
        // A refusal must leave a log line, and the accepted pipeline must leave none.
        EXPECT_EQ(log.texts("kr_gpu").empty(), c.valid) << c.what;
    }
}

// Five requests that do not fit, each of which must give exactly one log line. TearDown() also
// demands that the GL error count is unchanged, so they have to be stopped before they reach GL.
TEST_F(GpuConventions, BadCopiesAndWritesAreRefusedWithALogLine) {
    testsupport::LogCapture log(common::LogLevel::Error);
    auto small = device_->create_texture({.label = "small",
                                          .width = 2,
                                          .height = 2,
                                          .format = TextureFormat::Rgba8Unorm,
                                          .usage = kTextureCopyDst | kTextureCopySrc});
    const std::uint8_t few[4] = {};
    // Two rows at a pitch of 8 need 16 bytes and only 4 are given.
    device_->queue()->write_texture({small}, few, {.bytes_per_row = 8, .rows_per_image = 2}, {2, 2, 1});
    // An origin of (1, 1) with a size of 2 by 2 reaches to 3, past the edge of the texture.
    device_->queue()->write_texture({small, 0, 1, 1}, few, {.bytes_per_row = 8, .rows_per_image = 2},
                                    {2, 2, 1});
    auto ubo = device_->create_buffer({.label = "u", .size = 16, .usage = kBufferUniform | kBufferCopyDst});
    const std::uint8_t many[32] = {};
    device_->queue()->write_buffer(*ubo, 0, many);
    // The data alone would fit, but 12 + 8 = 20 runs past the 16 bytes of the buffer. The check
    // must include the offset.
    device_->queue()->write_buffer(*ubo, 12, std::span(many, 8));
    auto staging =
        device_->create_buffer({.label = "s", .size = 16, .usage = kBufferMapRead | kBufferCopyDst});
    auto encoder = device_->create_command_encoder("bad");
    // With a pitch of 256 the second row ends at 256 + 8 = 264 bytes, far beyond the 16 of the
    // staging buffer. This one is recorded in an encoder, so the log is read only after the
    // submit.
    encoder.copy_texture_to_buffer(small, staging, {.bytes_per_row = 256, .rows_per_image = 2}, {2, 2, 1});
    device_->queue()->submit(encoder.finish());
    EXPECT_EQ(log.texts("kr_gpu").size(), 5u);
}

// Drawing nothing is normal and stays silent, even with buffers of size zero. Reading indices
// beyond the buffer is an error: the draw is dropped and one line is logged.
TEST_F(GpuConventions, EmptyDrawsAreSkippedAndIndexedDrawsPastTheirBufferRefused) {
    auto color = target(TextureFormat::Rgba8Unorm, 4, 4);
    auto pipe = pipeline(kColorShader, {kColorVertexLayout});
    auto vb = vertices(bytes_of(kFullScreen));
    auto empty_vb = device_->create_buffer_init({.label = "empty-vb", .usage = kBufferVertex}, {});
    auto empty_ib = device_->create_buffer_init({.label = "empty-ib", .usage = kBufferIndex}, {});
    const std::uint32_t three[3] = {0, 1, 2};
    auto ib = device_->create_buffer_init({.label = "three-ib", .usage = kBufferIndex}, bytes_of(three));
    EXPECT_EQ(empty_ib->size(), 0u);
    struct Case {
        const char* what;
        std::shared_ptr<Buffer> vertex_buffer, index_buffer;
        std::uint32_t indices, first_index;
        bool drawn;
        std::size_t errors;
    };
    // The limit is first index plus count against the 3 indices stored, so 1 + 3 = 4 is refused.
    // The last case guards the sum itself: 0xFFFFFFFF + 1 wraps to 0 in 32 bits and would look
    // valid, so the check needs wider arithmetic.
    const Case cases[] = {
        {"zero-size buffers, zero indices", empty_vb, empty_ib, 0, 0, false, 0},
        {"whole buffer", vb, ib, 3, 0, true, 0},
        {"one index past the end", vb, ib, 3, 1, false, 1},
        {"count past the end", vb, ib, 4, 0, false, 1},
        {"first index far past the end", vb, ib, 1, 0xFFFFFFFFu, false, 1},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log(common::LogLevel::Error);
        auto encoder = device_->create_command_encoder("draw-checks");
        {
            auto pass = encoder.begin_render_pass(
                {.label = "test-pass",
                 .color = ColorAttachment{color->create_view(), std::array{0.0, 0.0, 0.0, 0.0}}});
            pass.set_pipeline(pipe);
            pass.set_vertex_buffer(0, c.vertex_buffer);
            pass.set_index_buffer(c.index_buffer);
            // A draw of zero vertices is added to each case, and it must neither log nor change
            // the expected error count.
            pass.draw(0);
            pass.draw_indexed(c.indices, 1, c.first_index);
        }
        device_->queue()->submit(encoder.finish());
        // The target is shared by the cases but cleared by each pass, so a pixel from the earlier
        // successful draw cannot carry over.
        EXPECT_EQ(pixel(read(color), 4, 0, 0)[0], c.drawn ? 255 : 0) << c.what;
        EXPECT_EQ(log.texts("kr_gpu").size(), c.errors) << c.what;
    }
}

// Nothing calls glGetError here, so the error has to arrive through the debug reporting switched
// on in shared_gpu(), and before the next line reads the count.
TEST_F(GpuConventions, GlErrorsReachTheLogAndTheErrorCount) {
    testsupport::LogCapture log(common::LogLevel::Error);
    glBindTexture(GL_TEXTURE_2D, 0x7FFFFFF0);  // a name GL never made: invalid in core profile
    EXPECT_EQ(device_->error_count(), errors_at_start_ + 1);
    EXPECT_EQ(log.texts("gl").size(), 1u);
    errors_at_start_ = device_->error_count();  // the one error is this test's point
}

// Asks for 64 and reads the value back from the GL sampler object. Where the driver offers 16, the
// sampler must hold 16.
TEST_F(GpuConventions, AnisotropyIsClampedToWhatTheDriverOffers) {
    float supported = 0.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &supported);
    auto sampler =
        device_->create_sampler({.label = "aniso", .mipmap = FilterMode::Linear, .max_anisotropy = 64});
    float set = 0.0f;
    glGetSamplerParameterfv(sampler->gl_name(), GL_TEXTURE_MAX_ANISOTROPY, &set);
    EXPECT_EQ(set, std::fmin(64.0f, supported));
}

// Asks for one array layer more than the adapter reports, the smallest request that must fail. The
// message has to name the limit, so that a user can tell which one was too high.
TEST_F(GpuConventions, ADeviceBeyondTheAdapterLimitsIsRefused) {
    Limits limits;
    limits.max_texture_array_layers = gpu_->adapter->limits().max_texture_array_layers + 1;
    auto device = gpu_->adapter->request_device("too-much", limits);
    ASSERT_FALSE(device);
    EXPECT_NE(device.error().text().find("max_texture_array_layers"), std::string::npos)
        << device.error().text();
    // Default limits must still succeed after the refusal, so a failed request leaves the adapter
    // usable.
    EXPECT_TRUE(gpu_->adapter->request_device("enough", Limits{}));
    EXPECT_EQ(gpu_->adapter->info().backend, "Gl");
}

// A plain TEST without the fixture, so it runs without a display too. The expected text shows the
// rules of describe(): an attachment with a clear value prints clear, one without prints load, an
// absent depth attachment is left out, and a null texture prints as a question mark.
TEST(CommandBufferDescription, ListsPassesDrawsAndCopiesInOrder) {
    // Recording needs no GL: resources are only referenced.
    CommandEncoder encoder("frame");
    {
        RenderPass pass =
            encoder.begin_render_pass({.label = "main-pass",
                                       .color = ColorAttachment{nullptr, std::array{0.0, 0.0, 0.0, 1.0}},
                                       .depth = DepthAttachment{nullptr, 1.0f}});
        pass.draw(3);
        pass.draw_indexed(6);
    }
    encoder.begin_render_pass({.label = "hud-pass", .color = ColorAttachment{nullptr, std::nullopt}});
    encoder.copy_texture_to_texture(nullptr, nullptr, {});
    EXPECT_EQ(encoder.finish().describe(),
              (std::vector<std::string>{"pass main-pass color=clear depth=clear", "draw 3", "draw_indexed 6",
                                        "pass hud-pass color=load", "copy ? -> ?"}));
}

// The requested size has 64 bits and the window takes an int, so it must be limited before it is
// narrowed. Cut to 32 bits, 2^32 would become 0 and 4294967295 would become -1, and both would end
// up as 1 instead of 16384. Zero and negative sizes become 1.
TEST(WindowSize, DimensionsAreClampedNeverWrapped) {
    struct Case {
        std::int64_t requested;
        int window;
    };
    for (const auto& c : {Case{0, 1}, Case{-5, 1}, Case{800, 800}, Case{16384, 16384}, Case{16385, 16384},
                          Case{std::int64_t{1} << 32, 16384}, Case{4294967295, 16384}})
        EXPECT_EQ(clamp_window_dimension(c.requested), c.window) << c.requested;
}

}  // namespace
}  // namespace kr::gpu
