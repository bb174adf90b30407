// The scene phase in a running App: a level of twenty pickups under a display, then the whole
// program's screenshot with and without a pickup in front of the start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/window/event_loop.hpp"
#include "image/image.hpp"
#include "support/brush_world.hpp"
#include "support/image_writer.hpp"
#include "support/md3_writer.hpp"
#include "support/pk3_writer.hpp"
#include "support/process.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using testsupport::BrushWorld;
using testsupport::TempTree;

constexpr const char* kShard = "models/powerups/armor/shard.md3";
constexpr const char* kMega = "models/powerups/health/mega_cross.md3";

// A 4 x 4 skin of one colour.
std::vector<std::uint8_t> skin(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
    return testsupport::write_tga(4, 4, pixels);
}

// The arena with its start at (0, 0, 24), a mega health and nineteen armour shards.
BrushWorld twenty_pickups() {
    BrushWorld w = testsupport::arena();
    w.entity({{"classname", "item_health_mega"}, {"origin", "-300 300 24"}});
    for (int i = 0; i < 19; ++i) {
        const int x = -400 + (i % 5) * 80;
        const int y = -400 + (i / 5) * 80;
        w.entity({{"classname", "item_armor_shard"}, {"origin", fmt::format("{} {} 24", x, y)}});
    }
    return w;
}

TEST(SceneGpu, TwentyPickupsLightAndDrawWithoutCrowdingOutAnExplosion) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempTree tree;
    tree.write("data/maps/a.bsp", twenty_pickups().bytes());
    const auto box = testsupport::write_md3(testsupport::md3_box(8.0f, "models/test/skin.tga"));
    tree.write(std::string("data/") + kShard, box);
    tree.write(std::string("data/") + kMega, box);
    tree.write("data/models/test/skin.tga", skin(255, 255, 255));
    auto vfs = std::make_shared<filesystem::Vfs>();
    ASSERT_TRUE(vfs->mount(tree.path("data")));
    auto app = std::make_unique<App>(vfs, 320, 240, std::string("maps/a.bsp"), net_request::Solo{}, false, 0,
                                     false, std::nullopt, std::nullopt,
                                     [](const char*) { return std::optional<std::string>(); });
    ASSERT_TRUE(app->cvars->set("r_fullscreen", "0"));
    EventLoop loop;
    app->dispatch_event(loop, loop_event::Resumed{});  // opens the window, loads maps/a.bsp
    ASSERT_TRUE(app->renderer);
    ASSERT_TRUE(app->renderer->md3);
    ASSERT_EQ(app->pickups.size(), 20u);
    renderer::Renderer& r = *app->renderer;

    const glm::vec3 blast{200, -200, 40};
    app->push_light({blast, 300.0f, {1.0f, 0.6f, 0.2f}, 3.0f, app->game_time, 0.5f});
    app->scene_phase(0.016f);
    // Every pickup is drawn as its MD3 model, in list order.
    ASSERT_EQ(r.md3->world.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(r.md3->world[i].model, app->pickups[i].model) << i;
    // One light each and three beacons for the mega health, all for this frame only.
    EXPECT_EQ(r.dlights.frame.size(), 23u);
    EXPECT_EQ(r.dlights.timed.size(), 1u);
    // More lights than the upload holds: the explosion is still among them.
    const renderer::DlightBuffer packed = r.dlights.pack(app->game_time, r.camera.origin);
    ASSERT_EQ(packed.count_pad[0], renderer::kMaxUploadedDlights);
    bool found = false;
    for (const auto& light : packed.lights) {
        found |= glm::vec3(light.pos_radius[0], light.pos_radius[1], light.pos_radius[2]) == blast;
    }
    EXPECT_TRUE(found);
    ASSERT_TRUE(r.render(app->game_time));
    EXPECT_TRUE(r.dlights.frame.empty());

    // Only the mega health left: its three beacons and its own light.
    for (std::size_t i = 1; i < 20; ++i) app->pickups[i].respawn_at = app->game_time + 30.0f;
    app->scene_phase(0.016f);
    EXPECT_EQ(r.dlights.frame.size(), 4u);
    EXPECT_EQ(r.md3->world.size(), 1u);
    ASSERT_TRUE(r.render(app->game_time));
    // Taken too: nothing, and the lists of the last frame are gone.
    app->pickups[0].respawn_at = app->game_time + 30.0f;
    app->scene_phase(0.016f);
    EXPECT_TRUE(r.dlights.frame.empty());
    EXPECT_TRUE(r.md3->world.empty());
    EXPECT_TRUE(r.beams.empty());
}

constexpr std::uint32_t kShotWidth = 320;
constexpr std::uint32_t kShotHeight = 240;

// The program's first screenshot of the arena, with or without a large box standing 160 units
// in front of the start; the image's pixels. The box is red: the fixture walls are nearly
// white.
std::vector<std::uint8_t> screenshot(bool with_box) {
    TempTree tree;
    BrushWorld w = testsupport::arena();
    if (with_box) w.entity({{"classname", "item_armor_shard"}, {"origin", "160 0 40"}});
    testsupport::Pk3Writer()
        .add("maps/fixture.bsp", w.bytes())
        .add(kShard, testsupport::write_md3(testsupport::md3_box(80.0f, "models/test/skin.tga")))
        .add("models/test/skin.tga", skin(255, 0, 0))
        .write(tree.path("base/basekr/pak0.pk3"));
    tree.write("cfg/kr-forge/krconfig.cfg", "seta r_fullscreen \"0\"\n");
    testsupport::EnvChanges env = testsupport::isolated_game_env(tree.root());
    env["KR_AUTOSHOT"] = "1";
    const auto result = testsupport::run_process(
        KR_KRFORGE,
        {"--map", "maps/fixture.bsp", "--bots", "0", "--base", tree.path("base").string(), "--width",
         std::to_string(kShotWidth), "--height", std::to_string(kShotHeight)},
        env, tree.root().string());
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    if (with_box) {
        EXPECT_NE(result.out.find("pickups: 1 chargés, 0 manquants"), std::string::npos) << result.out;
    }
    const auto shot = testsupport::find_screenshot(tree.root());
    if (!shot) {
        ADD_FAILURE() << "no screenshot\n" << result.out;
        return {};
    }
    std::ifstream file(*shot, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    auto image = image::decode_image(bytes, image::ImageFormat::Tga);
    if (!image || image.value().width != kShotWidth || image.value().height != kShotHeight) {
        ADD_FAILURE() << "bad screenshot";
        return {};
    }
    return std::move(image).value().pixels;
}

TEST(KrforgeSceneGpu, APickupInFrontOfTheStartShowsInTheMiddleOfTheScreenshot) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    const std::vector<std::uint8_t> bare = screenshot(false);
    const std::vector<std::uint8_t> boxed = screenshot(true);
    ASSERT_FALSE(bare.empty());
    ASSERT_FALSE(boxed.empty());
    // The crosshair covers the very centre in both; a few pixels under it the box shows red
    // where the wall was.
    const auto pixel = [](const std::vector<std::uint8_t>& image, std::uint32_t y) {
        const std::size_t at = (std::size_t{y} * kShotWidth + kShotWidth / 2) * 4;
        return glm::ivec3(image[at], image[at + 1], image[at + 2]);
    };
    const std::uint32_t y = kShotHeight / 2 + 12;
    const glm::ivec3 wall = pixel(bare, y);
    const glm::ivec3 box = pixel(boxed, y);
    EXPECT_LT(std::abs(wall.r - wall.g), 40) << wall.r << " " << wall.g << " " << wall.b;
    EXPECT_GT(box.r - box.g, 60) << box.r << " " << box.g << " " << box.b;
    EXPECT_GT(box.r - box.b, 60) << box.r << " " << box.g << " " << box.b;
}

}  // namespace
}  // namespace kr::engine
