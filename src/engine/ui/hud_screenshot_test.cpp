// The 2-D phase in the running game: the automatic screenshot of a level shows the HUD's radar
// arrow, status panel accent line and the weapon bar's frame around the selected slot, and the
// minimap's map area, over the scene.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "image/image.hpp"
#include "support/brush_world.hpp"
#include "support/pk3_writer.hpp"
#include "support/process.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using testsupport::TempTree;

float srgb_byte(float linear) {
    const float c = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return c * 255.0f;
}

constexpr std::uint32_t kW = 640;
constexpr std::uint32_t kH = 480;

// krforge on an arena fixture with KR_AUTOSHOT at `autoshot`; its screenshot's RGBA pixels.
std::optional<image::DecodedImage> autoshot_image(std::string_view autoshot) {
    TempTree tree;
    testsupport::BrushWorld w = testsupport::arena();
    w.entity({{"classname", "info_player_deathmatch"}, {"origin", "0 0 24"}});
    testsupport::Pk3Writer().add("maps/fixture.bsp", w.bytes()).write(tree.path("base/basekr/pak0.pk3"));
    tree.write("cfg/kr-forge/krconfig.cfg", "seta r_fullscreen \"0\"\n");
    testsupport::EnvChanges env = testsupport::isolated_game_env(tree.root());
    env["KR_AUTOSHOT"] = std::string(autoshot);
    const auto result = testsupport::run_process(
        KR_KRFORGE,
        {"--map", "maps/fixture.bsp", "--bots", "0", "--base", tree.path("base").string(), "--width",
         std::to_string(kW), "--height", std::to_string(kH)},
        env, tree.root().string());
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    const auto shot = testsupport::find_screenshot(tree.root());
    EXPECT_TRUE(shot) << result.out;
    if (!shot) return std::nullopt;
    std::ifstream file(*shot, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    auto image = image::decode_image(bytes, image::ImageFormat::Tga);
    EXPECT_TRUE(image) << fmt::format("{}", image.error());
    if (!image) return std::nullopt;
    EXPECT_EQ(image.value().width, kW);
    EXPECT_EQ(image.value().height, kH);
    if (image.value().width != kW || image.value().height != kH) return std::nullopt;
    return std::move(image).value();
}

float channel_at(const image::DecodedImage& image, std::uint32_t x, std::uint32_t y, int channel) {
    return static_cast<float>(
        image.pixels[(std::size_t{y} * kW + x) * 4 + static_cast<std::size_t>(channel)]);
}

TEST(KrforgeHudGpu, TheScreenshotShowsTheRadarArrowTheStatusPanelAndTheWeaponBar) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    const std::optional<image::DecodedImage> image = autoshot_image("4");  // past the start countdown
    ASSERT_TRUE(image);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y, int channel) {
        return channel_at(*image, x, y, channel);
    };

    // The arrow is opaque (0.2, 1, 0.2).
    const float arrow[3] = {0.2f, 1.0f, 0.2f};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel(77, 160, c), srgb_byte(arrow[c]), 1.0f) << "channel " << c;

    // The accent line at 0.95 over the panel at 0.72 over the scene: whatever the scene, the
    // pixel lies within 2/255 of the blend's range.
    const float accent[3] = {0.15f, 0.6f, 0.85f};
    const float panel[3] = {0.04f, 0.05f, 0.08f};
    const std::uint32_t x = kW - 108;
    for (int c = 0; c < 3; ++c) {
        const auto blend = [&](float scene) {
            return srgb_byte(0.95f * accent[c] + 0.05f * (0.72f * panel[c] + 0.28f * scene));
        };
        EXPECT_GE(pixel(x, 9, c), blend(0.0f) - 2.0f) << "channel " << c;
        EXPECT_LE(pixel(x, 9, c), blend(1.0f) + 2.0f) << "channel " << c;
    }

    // The selected slot's frame is opaque (1, 0.85, 0.25): the player starts with the
    // Machinegun, slot 1.
    const float frame[3] = {1.0f, 0.85f, 0.25f};
    constexpr std::uint32_t kSlot = 1;
    const auto fx = static_cast<std::uint32_t>((kW - 428) / 2 + 48 * kSlot + 1);
    const auto fy = static_cast<std::uint32_t>(std::floor(0.895f * kH) + 14);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel(fx, fy, c), srgb_byte(frame[c]), 1.0f) << "channel " << c;
}

TEST(KrforgeOverlaysGpu, TheMinimapsMapAreaShowsOverTheScene) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    const std::optional<image::DecodedImage> image = autoshot_image("0.5");
    ASSERT_TRUE(image);
    // (W - 236, 462) lies inside the map area (W - 256 .. W - 16, 248 .. 488), which is
    // (0.04, 0.06, 0.1) at 0.88 over whatever is beneath: 12 % of it shows through.
    const float area[3] = {0.04f, 0.06f, 0.1f};
    for (int c = 0; c < 3; ++c) {
        const auto blend = [&](float beneath) { return srgb_byte(0.88f * area[c] + 0.12f * beneath); };
        const float got = channel_at(*image, kW - 236, 462, c);
        EXPECT_GE(got, blend(0.0f) - 2.0f) << "channel " << c;
        EXPECT_LE(got, blend(1.0f) + 2.0f) << "channel " << c;
    }
}

}  // namespace
}  // namespace kr::engine
