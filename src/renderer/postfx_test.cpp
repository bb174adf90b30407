/*
 * Runs the post chain on the GPU over small synthetic scenes and checks the bytes or the bloom
 * texels that come out. The compose helper uploads a fixed uniform, binds the given scene and
 * depth, runs the passes and reads the image back; expected colours come from a reference computed
 * on the CPU. The cases cover flat tone mapping, the bloom threshold, depth occlusion, target
 * sizes and the spread of non-finite values.
 */
#include "renderer/postfx.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/bytes.hpp"
#include "renderer/frame.hpp"
#include "renderer/renderer_fixture_test.hpp"
#include "support/post_reference.hpp"

namespace kr::renderer::test {
namespace {

// These sides give bloom levels of 16 by 12 and 4 by 3 texels.
constexpr std::uint32_t kW = 64, kH = 48;

struct Rgb {
    int r, g, b;
};

// The post chain over a test scene and depth onto a Bgra8UnormSrgb image, with the sun off
// screen and the grain of time 0.
std::vector<Rgb> compose(Renderer& r, const std::shared_ptr<gpu::Texture>& scene,
                         const std::shared_ptr<gpu::Texture>& depth) {
    // The same values PostFx::create uploads at first. They are written again because
    // Renderer::render changes this buffer, and a test must not depend on an earlier frame.
    const ComposeUParam uniform{kBloomIntensity, kExposure, 0.0f, 0.0f, {0.5f, 0.5f}, {0.0f, 0.0f}};
    r.queue->write_buffer(*r.postfx.compose_uniform, 0, common::bytes_of(uniform));
    r.postfx.bind_inputs(scene->create_view(), depth->create_view());
    auto image = r.device->create_texture({.label = "test-window",
                                           .width = kW,
                                           .height = kH,
                                           .format = gpu::TextureFormat::Bgra8UnormSrgb,
                                           .usage = gpu::kTextureRenderAttachment | gpu::kTextureCopySrc});
    auto encoder = r.device->create_command_encoder("postfx-test");
    r.postfx.run(encoder, image->create_view());
    r.queue->submit(encoder.finish());
    const auto bgra = read_bytes(*r.device, image);
    std::vector<Rgb> out;
    // The image is stored blue first, so bytes 2, 1 and 0 of each group of four become r, g and b;
    // alpha is dropped.
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) out.push_back({bgra[i + 2], bgra[i + 1], bgra[i]});
    return out;
}

std::vector<float> flat(float value) { return std::vector<float>(kW * kH, value); }

const Rgb& at(const std::vector<Rgb>& image, std::uint32_t x, std::uint32_t y) { return image[y * kW + x]; }

bool in_range(const Rgb& pixel, const std::array<testsupport::ByteRange, 3>& want) {
    return want[0].contains(pixel.r) && want[1].contains(pixel.g) && want[2].contains(pixel.b);
}

// Gives a byte range per channel instead of one exact byte, so in_range tests membership and not
// equality.
std::array<testsupport::ByteRange, 3> composed_flat(float grey) {
    const glm::vec3 c = testsupport::composed_linear(glm::vec3(grey));
    return {testsupport::composed_bytes(c.r, c.r), testsupport::composed_bytes(c.g, c.g),
            testsupport::composed_bytes(c.b, c.b)};
}

// The grey of 0.18 lies below the bloom threshold and the depth has no step, so neither bloom nor
// occlusion alters the centre.
TEST_F(RendererGpu, AFlatSceneComposesToTheToneMappedColourAtTheCentre) {
    Renderer& r = *renderer_;
    const auto image = compose(r, half_texture(r, kW, kH, flat(0.18f)), depth_texture(r, kW, kH, flat(1.0f)));
    const Rgb& centre = at(image, kW / 2, kH / 2);
    EXPECT_TRUE(in_range(centre, composed_flat(0.18f))) << centre.r << " " << centre.g << " " << centre.b;
    // Without the sRGB encode it would be about half as bright; without exposure or ACES, off too.
    EXPECT_GT(centre.g, 100);
    // The vignette darkens the corners a little.
    EXPECT_LT(at(image, 0, 0).g, centre.g);
}

TEST_F(RendererGpu, OnlyLuminanceAboveTheThresholdReachesTheBloom) {
    Renderer& r = *renderer_;
    for (const float grey : {2.0f, 0.7f}) {
        std::vector<float> values = flat(0.1f);
        // A block of 16 by 16 pixels, which covers 4 by 4 texels of the quarter-size target,
        // enough for the bright value to survive the blur.
        for (std::uint32_t y = 16; y < 32; ++y)
            for (std::uint32_t x = 24; x < 40; ++x) values[y * kW + x] = grey;
        compose(r, half_texture(r, kW, kH, values), depth_texture(r, kW, kH, flat(1.0f)));
        float brightest = 0.0f;
        // After the run bloom_a holds the extracted image blurred both ways, not the raw
        // extraction.
        for (const auto& texel : read_half_texture(*r.device, r.postfx.bloom_a.texture))
            brightest = std::max({brightest, texel[0], texel[1], texel[2]});
        // Only separates the two greys of the loop; the threshold under test is kBloomThreshold,
        // 1.05, which lies between 0.7 and 2.0.
        if (grey > 1.3f) {
            EXPECT_GT(brightest, 0.1f) << grey;
        } else {
            // Exact equality works because the extraction must write plain zeros below the
            // threshold, and blurring zeros gives zero.
            EXPECT_EQ(brightest, 0.0f) << grey;
        }
    }
}

TEST_F(RendererGpu, DepthOcclusionDarkensTheFarSideOfAStepOnly) {
    Renderer& r = *renderer_;
    struct Case {
        const char* what;
        float near, far;
        bool occludes;
    };
    // The first step is 0.003 in depth and must darken the far side; the second leads to a far
    // value near 1 and must leave both sides alone.
    const Case cases[] = {
        {"step within range", 0.497f, 0.5f, true},
        {"sky behind the step", 0.997f, 0.9995f, false},
    };
    const auto clean = composed_flat(0.18f);
    for (const auto& c : cases) {
        // Left half near, right half far.
        std::vector<float> depth(kW * kH);
        for (std::uint32_t i = 0; i < depth.size(); ++i) depth[i] = i % kW < kW / 2 ? c.near : c.far;
        const auto image = compose(r, half_texture(r, kW, kH, flat(0.18f)), depth_texture(r, kW, kH, depth));
        const std::uint32_t y = kH / 2;
        // The columns near the left and right edges are left out, since the vignette darkens them
        // and the expected range is that of the centre.
        for (std::uint32_t x = 12; x < 52; ++x) {
            // The first far pixels see the near side 3 or 4 pixels away.
            const bool darker = c.occludes && x >= 32 && x < 34;
            const Rgb& p = at(image, x, y);
            if (darker) {
                // In the occluding case columns 32 and 33 must be darker, while 34 and 35 meet
                // neither condition and stay unchecked, as the effect fades there.
                EXPECT_LT(p.g, clean[1].lo) << c.what << " x " << x;
            } else if (x < 32 || x >= 36 || !c.occludes) {
                EXPECT_TRUE(in_range(p, clean)) << c.what << " x " << x << ": " << p.g;
            }
        }
    }
}

// Both 3 / 4 and 3 / 16 truncate to 0, so the lower bound of 1 in bloom_sizes decides all four
// targets.
TEST_F(RendererGpu, ATinyWindowGetsOnePixelBloomTargets) {
    Renderer& r = *renderer_;
    r.resize(3, 3);
    for (const RenderTarget* t :
         {&r.postfx.bloom_a, &r.postfx.bloom_b, &r.postfx.bloom_a2, &r.postfx.bloom_b2}) {
        EXPECT_EQ(t->texture->width(), 1u) << t->texture->label();
        EXPECT_EQ(t->texture->height(), 1u) << t->texture->label();
    }
    ASSERT_TRUE(r.render(0.0f));
    // Resizing to the same size keeps the bloom chain; another size replaces it.
    const auto bloom = r.postfx.bloom_a.texture->id();
    r.resize(3, 3);
    EXPECT_EQ(r.postfx.bloom_a.texture->id(), bloom);
    r.resize(64, 48);
    // 64 / 4 is 16 and 48 / 16 is 3.
    EXPECT_EQ(r.postfx.bloom_a.texture->width(), 16u);
    EXPECT_EQ(r.postfx.bloom_a2.texture->height(), 3u);
}

TEST_F(RendererGpu, ANonFiniteTexelStaysInASmallFootprint) {
    Renderer& r = *renderer_;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto frame = [&](bool poisoned) {
        std::vector<float> scene = flat(0.18f);
        std::vector<float> history = flat(0.18f);
        if (poisoned) {
            // At the centre, on a pixel the one-tap-per-block bloom extraction reads.
            scene[(kH / 2 + 1) * kW + kW / 2 + 1] = nan;
            // Pixel (10, 10) lies outside the area exempted below, so an infinity in the history
            // may leave no visible trace at all.
            history[10 * kW + 10] = std::numeric_limits<float>::infinity();
        }
        auto resolved = taa_resolve(r, half_texture(r, kW, kH, scene), half_texture(r, kW, kH, history));
        return compose(r, resolved, depth_texture(r, kW, kH, flat(1.0f)));
    };
    const auto clean = frame(false);
    const auto poisoned = frame(true);
    std::size_t far_changes = 0;
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            // Exempts the 5 by 5 pixels around the NaN, x 31 to 35 and y 23 to 27. The casts to
            // int are needed because 0 - 33 would wrap in unsigned arithmetic.
            const bool near_centre =
                std::abs(int(x) - int(kW / 2 + 1)) <= 2 && std::abs(int(y) - int(kH / 2 + 1)) <= 2;
            if (near_centre) continue;
            const Rgb& a = at(clean, x, y);
            const Rgb& b = at(poisoned, x, y);
            // A difference of up to 2 byte steps per channel is tolerated.
            if (std::abs(a.r - b.r) > 2 || std::abs(a.g - b.g) > 2 || std::abs(a.b - b.b) > 2) ++far_changes;
        }
    }
    EXPECT_EQ(far_changes, 0u);
}

}  // namespace
}  // namespace kr::renderer::test
