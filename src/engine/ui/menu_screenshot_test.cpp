// The menu on screen: drawn by a real renderer at 640 x 360, and by the running game when it
// starts without a map. The selected row's accent bar is opaque (1, 0.65, 0.2).
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/cvar.hpp"
#include "engine/ui/menu.hpp"
#include "gpu/gpu.hpp"
#include "image/image.hpp"
#include "renderer/renderer.hpp"
#include "support/post_reference.hpp"
#include "support/process.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using testsupport::TempTree;

constexpr float kAccent[3] = {1.0f, 0.65f, 0.2f};

image::DecodedImage read_tga(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    auto decoded = image::decode_image(bytes, image::ImageFormat::Tga);
    EXPECT_TRUE(decoded) << path;
    return decoded ? std::move(decoded).value() : image::DecodedImage{};
}

void expect_accent(const image::DecodedImage& shot, std::uint32_t x, std::uint32_t y) {
    ASSERT_LT(x, shot.width);
    ASSERT_LT(y, shot.height);
    for (int c = 0; c < 3; ++c) {
        const float got = static_cast<float>(
            shot.pixels[(std::size_t{y} * shot.width + x) * 4 + static_cast<std::size_t>(c)]);
        EXPECT_NEAR(got, static_cast<float>(testsupport::srgb_byte(kAccent[c])), 1.0f)
            << "channel " << c << " at " << x << "," << y;
    }
}

TEST(MenuGpu, TheSelectedRowsAccentBarKeepsItsColour) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    TempTree tree;
    auto window =
        gpu::Window::create({.title = "kr-menu-test", .width = 640, .height = 360, .hidden = true}, {});
    ASSERT_TRUE(window);
    auto made = renderer::Renderer::create(window.value());
    ASSERT_TRUE(made) << fmt::format("{}", made.error());
    renderer::Renderer renderer = std::move(made).value();
    ASSERT_EQ(renderer.width(), 640u);
    ASSERT_EQ(renderer.height(), 360u);

    Menu menu;
    menu.open = true;
    menu.page = MenuPage::Options;
    menu.selection = 2;
    const common::CvarRegistry cvars;
    renderer.reset_2d_layer();
    menu.draw(renderer.text.layer, cvars, 640, 360);
    const auto path = tree.path("menu.tga");
    renderer.pending_screenshot = path;
    ASSERT_TRUE(renderer.render(0.0f));
    const image::DecodedImage shot = read_tga(path);
    ASSERT_EQ(shot.width, 640u);
    // Row 2 of the options: (160, 178 + 96, 320, 36).
    expect_accent(shot, 163, 274 + 18);
}

// The real program without a map opens its menu and draws it over the frame: PLAY's accent.
// The pointer may rest at the window's centre, and the menu selects the row under it: at
// 640 x 480 that is PLAY itself.
TEST(KrforgeMenuGpu, WithoutAMapTheMenuIsOnScreen) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    TempTree tree;
    std::filesystem::create_directories(tree.path("base"));
    tree.write("cfg/kr-forge/krconfig.cfg", "seta r_fullscreen \"0\"\n");
    testsupport::EnvChanges env = testsupport::isolated_game_env(tree.root());
    env["KR_AUTOSHOT"] = "0.5";
    const auto result = testsupport::run_process(
        KR_KRFORGE,
        {"--bots", "0", "--base", tree.path("base").string(), "--width", "640", "--height", "480"}, env,
        tree.root().string());
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    const std::optional<std::filesystem::path> found = testsupport::find_screenshot(tree.root());
    ASSERT_TRUE(found) << result.out << result.err;
    const image::DecodedImage shot = read_tga(*found);
    ASSERT_GT(shot.width, 0u);
    const float w = static_cast<float>(shot.width);
    const float h = static_cast<float>(shot.height);
    const float rx = (w - std::max(w / 2.0f, 320.0f)) / 2.0f;
    expect_accent(shot, static_cast<std::uint32_t>(rx + 3.0f),
                  static_cast<std::uint32_t>(0.25f * h + 106.0f));
}

}  // namespace
}  // namespace kr::engine
