// The 2-D layer drawn for real: exact rectangle pixels, alpha blending in the sRGB window
// image, the atlas orientation and the vertex cap, read back from a surface-format target
// cleared to black or from the frame's own screenshot.
#include <gtest/gtest.h>

#include "renderer/renderer_fixture_test.hpp"

namespace kr::renderer::test {
namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

class TextGpu : public RendererGpu {
protected:
    // The layer as the hud pass draws it, over black, in the surface's format.
    void draw_over_black() {
        Renderer& r = *renderer_;
        auto target =
            r.device->create_texture({.label = "test-hud",
                                      .width = r.width(),
                                      .height = r.height(),
                                      .format = r.surface_config.format,
                                      .usage = gpu::kTextureRenderAttachment | gpu::kTextureCopySrc});
        auto encoder = r.device->create_command_encoder("test-hud");
        {
            auto pass = encoder.begin_render_pass(
                {.label = "hud-pass",
                 .color = gpu::ColorAttachment{target->create_view(), std::array{0.0, 0.0, 0.0, 1.0}}});
            r.text.draw(pass);
        }
        r.queue->submit(encoder.finish());
        pixels_ = read_bytes(*r.device, target);
        bgra_ = r.surface_config.format == gpu::TextureFormat::Bgra8UnormSrgb;
    }
    Rgb at(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = pixels_.data() + (std::size_t{y} * renderer_->width() + x) * 4;
        return bgra_ ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
    }

    std::vector<std::uint8_t> pixels_;
    bool bgra_ = true;
};

TEST_F(TextGpu, ARectangleLightsExactlyItsPixelsOverBlackAndInTheFrame) {
    Renderer& r = *renderer_;
    r.reset_2d_layer();
    EXPECT_EQ(r.text.layer.viewport(), glm::vec2(64, 48));
    r.draw_rect(10, 5, 4, 3, {1, 0, 0, 1});
    draw_over_black();
    for (std::uint32_t y = 0; y < 48; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            const bool inside = x >= 10 && x < 14 && y >= 5 && y < 8;
            ASSERT_EQ(at(x, y), (inside ? Rgb{255, 0, 0} : Rgb{0, 0, 0})) << x << "," << y;
        }
    }
    // The frame draws the same layer onto the tone-mapped sky in its last pass.
    const auto path = dir_ / "hud.tga";
    r.pending_screenshot = path;
    const auto lines = describe_next_frame(r);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 5], "pass hud-pass color=load");
    EXPECT_EQ(lines[lines.size() - 4], "draw 6");
    const auto file = read_file(path);
    ASSERT_EQ(file.size(), 18u + 64u * 48u * 4u);
    for (std::uint32_t y = 0; y < 48; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            const std::uint8_t* p = file.data() + 18 + (std::size_t{y} * 64 + x) * 4;  // BGRA
            const bool red = p[2] == 255 && p[1] == 0 && p[0] == 0;
            const bool inside = x >= 10 && x < 14 && y >= 5 && y < 8;
            ASSERT_EQ(red, inside) << x << "," << y;
        }
    }
}

TEST_F(TextGpu, AHalfAlphaWhiteRectangleOverBlackBlendsInLinearLight) {
    Renderer& r = *renderer_;
    r.reset_2d_layer();
    r.draw_rect(0, 0, 64, 48, {1, 1, 1, 0.5f});
    draw_over_black();
    // Half of linear white, sRGB-encoded: 187.52, which llvmpipe's encoder stores as 187.
    for (const Rgb got : {at(0, 0), at(40, 30)}) {
        EXPECT_NEAR(got.r, 188, 1);
        EXPECT_EQ(got.g, got.r);
        EXPECT_EQ(got.b, got.r);
    }
}

TEST_F(TextGpu, AScaleTwoAHasInkInItsTopRowsAndNoneInItsBottomRows) {
    Renderer& r = *renderer_;
    r.reset_2d_layer();
    r.text.draw_text(8, 8, 2, {1, 1, 1, 1}, "A");
    draw_over_black();
    // 16 x 16 pixels from (8, 8): each font pixel is 2 x 2. Row 0 (0x0C) inks columns 2-3.
    EXPECT_GT(at(13, 8).r, 200);
    EXPECT_GT(at(14, 9).r, 200);
    EXPECT_LT(at(9, 8).r, 40);  // column 0 of row 0 is empty
    // Row 4 (0x3F) is the bar across columns 0-5.
    EXPECT_GT(at(9, 17).r, 200);
    EXPECT_GT(at(18, 17).r, 200);
    // Row 7 is empty: the last two pixel rows hold no ink at all.
    for (std::uint32_t x = 8; x < 24; ++x) {
        EXPECT_LT(at(x, 22).r, 40) << x;
        EXPECT_LT(at(x, 23).r, 40) << x;
    }
}

TEST_F(TextGpu, TheCappedListDrawsWhatADrawTimeCutWould) {
    Renderer& r = *renderer_;
    r.reset_2d_layer();
    // 43,690 small rectangles in the corner, then one whose first four corners still fit (its
    // upper-left triangle), then rectangles that would cover the right half.
    for (int i = 0; i < 43690; ++i) r.draw_rect(0, 0, 2, 2, {0, 0, 1, 1});
    r.draw_rect(20, 20, 20, 20, {1, 1, 1, 1});
    for (int i = 0; i < 6000; ++i) r.draw_rect(32, 0, 32, 48, {0, 1, 0, 1});
    ASSERT_EQ(r.text.layer.vertices().size(), kMaxTextVertices);
    draw_over_black();
    EXPECT_EQ(at(0, 0), (Rgb{0, 0, 255}));
    EXPECT_EQ(at(22, 22), (Rgb{255, 255, 255}));  // upper-left triangle drawn
    EXPECT_EQ(at(38, 38), (Rgb{0, 0, 0}));        // its other half cut
    EXPECT_EQ(at(50, 10), (Rgb{0, 0, 0}));        // nothing past the cap
}

}  // namespace
}  // namespace kr::renderer::test
