// The prop editor in a running App with its window and renderer: a GLB prop loaded, then
// placed and selected by a click in the world, and drawn; saved, it comes back with the level
// in a new App.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/window/event_loop.hpp"
#include "support/brush_world.hpp"
#include "support/glb_writer.hpp"
#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testsupport::TempTree;

std::unique_ptr<App> windowed_app(const TempTree& tree) {
    auto vfs = std::make_shared<filesystem::Vfs>();
    EXPECT_TRUE(vfs->mount(tree.path("data")));
    auto app = std::make_unique<App>(vfs, 320, 240, std::string("maps/edit.bsp"), net_request::Solo{}, false,
                                     0, false, std::nullopt, std::nullopt,
                                     [](const char*) { return std::optional<std::string>(); });
    EXPECT_TRUE(app->cvars->set("r_fullscreen", "0"));
    return app;
}

TEST(EditorGpu, AClickInTheWorldPlacesDrawsAndSavesAGlbProp) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempTree tree;
    testsupport::BrushWorld w;
    w.box({-2048, -2048, -16}, {2048, 2048, 0});
    w.entity({{"classname", "info_player_start"}, {"origin", "0 0 24"}});
    tree.write("data/maps/edit.bsp", w.bytes());
    // A built-in prop's file: both level loads find it themselves.
    tree.write("assets/models/medkit.glb", testsupport::glb_box({.half_side = 8.0f}));
    const testsupport::WorkingFolder here(tree.root());

    auto app = windowed_app(tree);
    EventLoop loop;
    app->dispatch_event(loop, loop_event::Resumed{});  // the window, then maps/edit.bsp
    ASSERT_TRUE(app->renderer);
    ASSERT_TRUE(app->world);
    ASSERT_TRUE(app->renderer->has_model("medkit"));
    ASSERT_EQ(app->prop_scales.size(), 1u);

    app->editor_on = true;
    app->player_move.angles = {45.0f, 0.0f, 0.0f};
    app->scene_phase(0.016f);  // the camera of this view
    const glm::vec2 size = app->inner_size();
    const float px = size.x - 296.0f;
    ASSERT_GT(px, 20.0f);
    app->editor_click(px + 10.0f, 102.0f);  // the one loaded prop's row
    EXPECT_EQ(app->active_prop, "medkit");

    testsupport::LogCapture log(LogLevel::Info);
    app->editor_click(px / 2.0f, size.y * 0.6f);
    ASSERT_EQ(app->placed_props.size(), 1u) << fmt::format("{}", log.texts().empty() ? "" : log.texts()[0]);
    EXPECT_EQ(app->selected_prop, 0u);
    const PlacedProp placed = app->placed_props[0];
    EXPECT_NEAR(placed.position.z, 0.0f, 0.2f);
    EXPECT_GT(placed.position.x, 40.0f);  // in front, below the view
    EXPECT_FLOAT_EQ(placed.scale, app->prop_scales.at("medkit"));

    // The scene turns it into an instance at its place, and the frame draws.
    app->scene_phase(0.016f);
    ASSERT_EQ(app->placed_prop_transforms.size(), 1u);
    EXPECT_TRUE(app->placed_prop_transforms[0].valid);
    EXPECT_EQ(glm::vec3(app->placed_prop_transforms[0].transform[3]), placed.position);
    EXPECT_TRUE(app->renderer->render(app->game_time));

    app->command_queue->push(app_command::EdSave{std::nullopt});
    app->run_commands(loop);
    EXPECT_TRUE(log.contains(
        LogLevel::Info,
        "editor: 1 props sauvés → " + (tree.root() / "assets" / "edits" / "edit_edits.txt").string()));
    app.reset();

    // A new App on the level gets it back with the level.
    auto again = windowed_app(tree);
    EventLoop loop2;
    log.clear();
    again->dispatch_event(loop2, loop_event::Resumed{});
    ASSERT_TRUE(again->renderer);
    EXPECT_TRUE(log.contains(LogLevel::Info, "editor: 1 props chargés, 0 skippés (mesh manquant)"));
    ASSERT_EQ(again->placed_props.size(), 1u);
    EXPECT_EQ(again->placed_props[0].position, placed.position);
    EXPECT_EQ(again->placed_props[0].scale, placed.scale);
    EXPECT_EQ(again->placed_props[0].yaw, placed.yaw);
}

}  // namespace
}  // namespace kr::engine
