// The menu's actions and the pointer capture on a windowless App, with a fake WindowOps where
// a window is wanted, no sound system or one on the loopback device, and the App's own
// MapDownloader.
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/app/window_ops_test_util.hpp"
#include "engine/match/test_util.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"
#include "support/sound_writer.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testing_app::FakeWindowOps;
using testsupport::LogCapture;
using testsupport::TempTree;
namespace act = menu_action;

// Each test starts from a fresh solo App with its menu open and no window. A test that needs one
// calls give_window, and the fake then writes the requests it receives into calls as text, so a
// test can compare both the requests and their order.
class MenuActions : public ::testing::Test {
protected:
    void SetUp() override {
        app = testing_match::make_solo_app();
        app->menu.open = true;
    }
    // Both pointer modes are granted by default; passing false makes the fake refuse that mode. A
    // second call replaces the earlier window.
    void give_window(bool lock_ok = true, bool confine_ok = true) {
        app->window_ops = std::make_unique<FakeWindowOps>(calls, lock_ok, confine_ok);
    }
    void apply(const MenuAction& action) { app->apply_menu_action(action, loop); }

    std::unique_ptr<App> app;
    EventLoop loop;
    std::vector<std::string> calls;
};

// Runs set_mouse_grab through its three paths: the early return without a window, the capture, and
// the release, which is also taken for a grab while the editor is on.
TEST_F(MenuActions, TheGrabLocksElseConfinesAndTheEditorKeepsThePointerFree) {
    struct Case {
        const char* what;
        bool window;
        bool grab;
        bool editor_on;
        bool lock_ok;
        bool confine_ok;
        std::vector<std::string> want_calls;
        bool want_captured;
    };
    // A granted lock must leave confine uncalled, and a refused one must be followed by it. With
    // both refused the pointer still counts as captured, because the result of confining is
    // ignored. A release undoes both modes, since nothing records which one was in force.
    const Case cases[] = {
        {"no window", false, true, false, true, true, {}, false},
        {"lock ok", true, true, false, true, true, {"lock true", "show false"}, true},
        {"lock refused", true, true, false, false, true, {"lock true", "confine true", "show false"}, true},
        {"both refused", true, true, false, false, false, {"lock true", "confine true", "show false"}, true},
        {"release", true, false, false, true, true, {"lock false", "confine false", "show true"}, false},
        {"editor on", true, true, true, true, true, {"lock false", "confine false", "show true"}, false},
    };
    for (const Case& c : cases) {
        calls.clear();
        // Drops the previous case's window, so a case without one really has none wherever it
        // stands in the table.
        app->window_ops.reset();
        if (c.window) give_window(c.lock_ok, c.confine_ok);
        app->editor_on = c.editor_on;
        // The early return leaves this flag as it was, so it has to start false for the no-window
        // case to mean anything.
        app->mouse_captured = false;
        app->set_mouse_grab(c.grab);
        EXPECT_EQ(calls, c.want_calls) << c.what;
        EXPECT_EQ(app->mouse_captured, c.want_captured) << c.what;
    }
}

// The window-dependent actions return before they touch a cvar, a menu flag or the log, so a
// setting is not stored unless the window was asked for it. Vsync only flips its flag and its
// cvar, which needs no window.
TEST_F(MenuActions, ResolutionAndFullScreenNeedAWindowVsyncDoesNot) {
    LogCapture capture(LogLevel::Info);
    // Kept to show that the refused resize leaves the cvar at whatever value the App started with.
    const auto r_width = app->cvars->get_string("r_width");
    apply(act::ApplyResolution{1600, 900});
    apply(act::ToggleFullscreen{});
    EXPECT_EQ(app->cvars->get_string("r_width"), r_width);
    EXPECT_FALSE(app->menu.fullscreen);
    EXPECT_TRUE(capture.texts("kr::app").empty());

    // Vsync, twice, without a window.
    apply(act::ToggleVsync{});
    EXPECT_FALSE(app->menu.vsync);
    EXPECT_EQ(app->cvars->get_string("r_vsync"), "0");
    apply(act::ToggleVsync{});
    EXPECT_TRUE(app->menu.vsync);
    EXPECT_EQ(app->cvars->get_string("r_vsync"), "1");
    EXPECT_EQ(capture.texts("kr::app"),
              (std::vector<std::string>{"menu: vsync → false (effet au prochain redémarrage)",
                                        "menu: vsync → true (effet au prochain redémarrage)"}));

    give_window();
    apply(act::ApplyResolution{1600, 900});
    EXPECT_EQ(app->cvars->get_string("r_width"), "1600");
    EXPECT_EQ(app->cvars->get_string("r_height"), "900");
    apply(act::ToggleFullscreen{});
    EXPECT_TRUE(app->menu.fullscreen);
    EXPECT_EQ(app->cvars->get_string("r_fullscreen"), "1");
    apply(act::ToggleFullscreen{});
    EXPECT_FALSE(app->menu.fullscreen);
    EXPECT_EQ(app->cvars->get_string("r_fullscreen"), "0");
    // One resize and two full-screen requests reached the window; the two actions applied before
    // it existed were not queued for later.
    EXPECT_EQ(calls, (std::vector<std::string>{"size 1600x900", "fullscreen true", "fullscreen false"}));
    const std::vector<std::string> logged = capture.texts("kr::app");
    // The capture still holds the two vsync lines from above, so the resolution line is at index 2
    // and the two full-screen lines follow it.
    ASSERT_EQ(logged.size(), 5u);
    EXPECT_EQ(logged[2], "menu: résolution → 1600×900 (persisté)");
    EXPECT_EQ(logged[3], "menu: fullscreen → true (persisté)");
    EXPECT_EQ(logged[4], "menu: fullscreen → false (persisté)");
}

// Without a world or terrain the toggle flips editor_on and logs, then returns before the menu and
// the pointer. Over a level it also closes the menu and sets the grab to the opposite of
// editor_on.
TEST_F(MenuActions, TheEditorToggleClosesTheMenuOnlyOverALevel) {
    LogCapture capture(LogLevel::Info);
    give_window();
    app->set_mouse_grab(false);
    apply(act::ToggleEditor{});
    EXPECT_TRUE(app->editor_on);
    EXPECT_TRUE(app->menu.open);
    EXPECT_FALSE(app->mouse_captured);
    EXPECT_EQ(capture.texts("kr::app"), std::vector<std::string>{"menu/editor: ON (0 props placeables)"});
    apply(act::ToggleEditor{});
    EXPECT_FALSE(app->editor_on);

    // Over a level: the menu closes, the pointer stays free while editing, captured after.
    app->world = testing_match::spawn_world(testing_match::numbered_points(1));
    // Two placed props make the count in the next log line differ from the earlier 0.
    app->placed_props.resize(2);
    apply(act::ToggleEditor{});
    EXPECT_TRUE(app->editor_on);
    EXPECT_FALSE(app->menu.open);
    EXPECT_FALSE(app->mouse_captured);
    EXPECT_EQ(capture.texts("kr::app").back(), "menu/editor: ON (2 props placeables)");
    // The previous toggle closed the menu, so it is opened again to show that leaving the editor
    // closes it too.
    app->menu.open = true;
    apply(act::ToggleEditor{});
    EXPECT_FALSE(app->menu.open);
    EXPECT_TRUE(app->mouse_captured);

    // Resume with the editor on: closed, the pointer free and shown.
    app->editor_on = true;
    app->menu.open = true;
    calls.clear();
    // Resume asks for a grab, but set_mouse_grab takes its release branch while the editor is on,
    // so the last request shows the pointer.
    apply(act::Resume{});
    EXPECT_FALSE(app->menu.open);
    EXPECT_FALSE(app->mouse_captured);
    EXPECT_EQ(calls.back(), "show true");
}

// A successful load closes the menu, marks it as in game and captures the pointer; a failed one
// returns before all three.
TEST_F(MenuActions, LoadMapJudgesByTheLoadsResult) {
    TempTree tree;
    tree.write("data/maps/a.bsp", testsupport::arena().bytes());
    auto vfs = std::make_shared<filesystem::Vfs>();
    ASSERT_TRUE(vfs->mount(tree.path("data")));
    // Replaces the fixture's App with one that reads the mounted tree. The new App has no window,
    // hence give_window afterwards.
    app =
        std::make_unique<App>(vfs, 640, 480, std::nullopt, net_request::Solo{}, false, 0, false, std::nullopt,
                              std::nullopt, [](const char*) { return std::optional<std::string>(); });
    give_window();
    app->menu.open = false;  // as the activation left it
    app->menu.page = MenuPage::SelectMap;
    app->menu.selection = 1;
    apply(act::LoadMap{"maps/a.bsp"});
    ASSERT_TRUE(app->world);
    EXPECT_FALSE(app->menu.open);
    EXPECT_TRUE(app->menu.in_game);
    EXPECT_TRUE(app->mouse_captured);

    // A missing file keeps the level; the menu stays closed and nothing more changes.
    app->menu.in_game = false;
    // This flag and in_game are cleared first; otherwise values left by the successful load would
    // hide a failed load that wrongly set them again.
    app->mouse_captured = false;
    const auto* before = &app->world.value();
    apply(act::LoadMap{"maps/missing.bsp"});
    EXPECT_TRUE(app->world);
    EXPECT_EQ(&app->world.value(), before);
    EXPECT_FALSE(app->menu.open);
    EXPECT_FALSE(app->menu.in_game);
    EXPECT_FALSE(app->mouse_captured);

    // The clamp uses the current page's rows.
    app->menu.page = MenuPage::Main;
    // A selection of 9 lies past the end of the main page. set_in_game clamps it to the last row,
    // index 3.
    app->menu.selection = 9;
    apply(act::LoadMap{"maps/a.bsp"});
    EXPECT_EQ(app->menu.selection, 3u);
}

// now_playing follows the result of play_music_file, so neither a missing sound system nor a
// missing file may set it.
TEST_F(MenuActions, ATrackIsPlayingOnlyWhenItStarted) {
    TempTree tree;
    const auto track = tree.write("m/tune.wav", testsupport::write_sine(testsupport::SoundFormat::Wav));
    apply(act::PlayTrack{track});
    EXPECT_FALSE(app->menu.now_playing);  // no sound system

    auto sound = sound::SoundSystem::create(64, {.loopback = true});
    ASSERT_TRUE(sound);
    app->sound = sound.value();
    apply(act::PlayTrack{tree.path("m/missing.ogg")});
    EXPECT_FALSE(app->menu.now_playing);
    apply(act::PlayTrack{track});
    EXPECT_EQ(app->menu.now_playing, track);

    // Capturing starts after the track has begun, so only the stop message can appear.
    LogCapture capture(LogLevel::Info);
    apply(act::StopMusic{});
    EXPECT_FALSE(app->menu.now_playing);
    EXPECT_EQ(capture.texts("kr::app"), std::vector<std::string>{"menu: music stopped"});
    app->sound.reset();
}

// A refusal sets a message and holds it for 3 seconds of game time, while an accepted download
// only changes the status text.
TEST_F(MenuActions, DownloadsAreStartedOrRefusedOnTheStatusLine) {
    MapEntry entry;
    entry.id = "arena2";
    entry.url = "https://127.0.0.1:1/arena2.pk3";
    app->map_downloader.entries = {entry};
    app->game_time = 20.0f;
    // This id is not in the catalogue. The hold ends at 20 + 3 = 23.
    apply(act::DownloadMap{"nope"});
    EXPECT_EQ(app->menu.status, "queue full or invalid id");
    EXPECT_FLOAT_EQ(app->menu.status_hold_until, 23.0f);

    {
        std::lock_guard lock(app->map_downloader.state->mutex);
        // Puts the downloader in the middle of another download by writing its shared state under
        // its mutex. The id requested next is in the catalogue, so the refusal comes from the busy
        // state.
        app->map_downloader.state->state = map_dl::Downloading{"other", 10, 100};
    }
    app->game_time = 30.0f;
    apply(act::DownloadMap{"arena2"});
    EXPECT_EQ(app->menu.status, "queue full or invalid id");
    EXPECT_FLOAT_EQ(app->menu.status_hold_until, 33.0f);
    {
        std::lock_guard lock(app->map_downloader.state->mutex);
        // Back to idle, the same id is accepted, which confirms that the id was not the reason for
        // the refusal.
        app->map_downloader.state->state = map_dl::Idle{};
    }
    apply(act::DownloadMap{"arena2"});
    EXPECT_EQ(app->menu.status, "downloading arena2");
}

TEST_F(MenuActions, QuitLeavesTheLoopExitingAndNoneDoesNothing) {
    apply(act::None{});
    EXPECT_FALSE(loop.exiting());
    EXPECT_TRUE(app->menu.open);
    apply(act::Quit{});
    EXPECT_TRUE(loop.exiting());
}

}  // namespace
}  // namespace kr::engine
