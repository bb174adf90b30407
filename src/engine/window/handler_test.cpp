// The App as the event loop's handler: lifecycle events, mouse look, frame timing and the
// frame's end without a window; then a real window and renderer, in process and as the whole
// program, under a display (skipped without one).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/app/app.hpp"
#include "engine/window/event_loop.hpp"
#include "engine/window/lifecycle.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testsupport::LogCapture;
using testsupport::TempTree;

using Env = std::map<std::string, std::string>;

EnvGetter env_of(Env values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

std::unique_ptr<App> make_app(Env env = {}, std::optional<std::string> start_map = std::nullopt,
                              std::uint32_t width = 1280, std::uint32_t height = 720) {
    // The App reads only this environment, its saved config included.
    auto app = std::make_unique<App>(std::make_shared<filesystem::Vfs>(), width, height, std::move(start_map),
                                     net_request::Solo{}, false, 0, false, std::nullopt, std::nullopt,
                                     env_of(std::move(env)));
    // A small window rather than the default full screen; the look cvars at their defaults.
    for (const auto& [name, value] :
         {std::pair{"sensitivity", "5"}, {"m_pitch", "0.022"}, {"m_yaw", "0.022"}, {"r_fullscreen", "0"}}) {
        EXPECT_TRUE(app->cvars->set(name, value));
    }
    return app;
}

void redraw(App& app, EventLoop& loop) {
    app.dispatch_event(loop, WindowEvent{window_event::RedrawRequested{}});
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(AppEvents, CloseRequestExitsTheLoop) {
    auto app = make_app();
    EventLoop loop;
    LogCapture capture(LogLevel::Info);
    app->dispatch_event(loop, WindowEvent{window_event::CloseRequested{}});
    EXPECT_TRUE(loop.exiting());
    EXPECT_TRUE(capture.contains(LogLevel::Info, "fermeture demandée"));
}

TEST(AppEvents, NoRedrawIsAskedWithoutAWindow) {
    auto app = make_app();
    EventLoop loop;
    app->dispatch_event(loop, loop_event::AboutToWait{});
    EXPECT_FALSE(loop.take_redraw());
    app->set_mouse_grab(true);
    EXPECT_FALSE(app->mouse_captured);
}

TEST(AppEvents, MouseLookOnlyWhileTheMouseIsGrabbed) {
    auto app = make_app();
    EventLoop loop;
    app->dispatch_event(loop, loop_event::RawMouseMotion{1000.0, 0.0});
    EXPECT_EQ(app->player_move.angles.y, 0.0f);

    app->mouse_captured = true;
    app->dispatch_event(loop, loop_event::RawMouseMotion{1000.0, 0.0});
    EXPECT_NEAR(app->player_move.angles.y, 305.0f, 1e-3f);

    // A config file's "nan" cannot poison the view.
    ASSERT_TRUE(app->cvars->set("sensitivity", "nan"));
    ASSERT_TRUE(app->cvars->set("m_yaw", "inf"));
    app->dispatch_event(loop, loop_event::RawMouseMotion{1000.0, 100.0});
    EXPECT_NEAR(app->player_move.angles.y, 250.0f, 1e-3f);
    EXPECT_NEAR(app->player_move.angles.x, 100.0f * 5.0f * 0.022f, 1e-3f);

    // The railgun zoom counts only with the menu closed.
    ASSERT_TRUE(app->cvars->set("sensitivity", "1"));
    ASSERT_TRUE(app->cvars->set("m_yaw", "1"));
    app->weapon = game::Weapon::Railgun;
    app->held.zoom = true;
    app->menu.open = true;
    app->player_move.angles.y = 100.0f;
    app->dispatch_event(loop, loop_event::RawMouseMotion{10.0, 0.0});
    EXPECT_NEAR(app->player_move.angles.y, 90.0f, 1e-3f);
    app->menu.open = false;
    app->dispatch_event(loop, loop_event::RawMouseMotion{10.0, 0.0});
    EXPECT_NEAR(app->player_move.angles.y, 90.0f - 3.3f, 1e-3f);
}

TEST(AppFrame, TimeStepIsClampedAndKeptInA120EntryRing) {
    auto app = make_app();
    const auto start = app->frame_clock;
    EXPECT_EQ(app->advance_frame_clock(start + std::chrono::milliseconds(250)), 0.1f);
    EXPECT_EQ(app->frame_times[0], 0.1f);
    EXPECT_EQ(app->frame_time_cursor, 1u);
    // A clock that went backwards counts as no time.
    EXPECT_EQ(app->advance_frame_clock(start), 0.0f);

    auto now = app->frame_clock;
    for (std::size_t i = 2; i < kFrameTimeCount; ++i) {
        now += std::chrono::milliseconds(10);
        app->advance_frame_clock(now);
    }
    EXPECT_EQ(app->frame_time_cursor, 0u);
    now += std::chrono::milliseconds(20);
    app->advance_frame_clock(now);
    EXPECT_NEAR(app->frame_times[0], 0.02f, 1e-6f);
    EXPECT_NEAR(app->frame_times[kFrameTimeCount - 1], 0.01f, 1e-6f);
}

TEST(AppFrame, AutoshotFiresOnceWhenTheGameClockReachesIt) {
    struct Case {
        const char* value;
        bool fires;
    };
    const Case cases[] = {{"0", true}, {"-1", true}, {"5", false}, {"soon", false}, {"nan", false}};
    for (const auto& c : cases) {
        auto app = make_app({{"KR_AUTOSHOT", c.value}});
        EventLoop loop;
        LogCapture capture(LogLevel::Warn);
        redraw(*app, loop);
        EXPECT_GE(app->game_time, 0.0f);
        EXPECT_EQ(app->auto_shot_taken, c.fires) << c.value;
        EXPECT_EQ(loop.exiting(), c.fires) << c.value;
        // Without a renderer the request only warns.
        EXPECT_EQ(capture.contains(LogLevel::Warn, "screenshot: renderer pas encore initialisé"), c.fires);
    }

    auto app = make_app({{"KR_AUTOSHOT", "0"}});
    EventLoop loop;
    redraw(*app, loop);
    LogCapture capture(LogLevel::Warn);
    redraw(*app, loop);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(AppFrame, TheGameClockAdvancesEveryFrame) {
    auto app = make_app();
    EventLoop loop;
    app->frame_clock -= std::chrono::seconds(1);
    redraw(*app, loop);
    EXPECT_EQ(app->game_time, 0.1f);
    app->frame_clock -= std::chrono::milliseconds(50);
    redraw(*app, loop);
    EXPECT_GE(app->game_time, 0.15f);
    EXPECT_LT(app->game_time, 0.2f);
}

TEST(AppEvents, LoopExitSavesTheArchivedCvarsSorted) {
    TempTree tree;
    auto app = make_app({{"XDG_CONFIG_HOME", tree.path("cfg").string()}});
    app->cvars->register_cvar("zeta", "1", common::CvarFlags::ARCHIVE);
    app->cvars->register_cvar("alpha", "2", common::CvarFlags::ARCHIVE);
    app->cvars->register_cvar("temp", "3", 0);
    EventLoop loop;
    app->dispatch_event(loop, loop_event::LoopExiting{});
    const auto path = tree.path("cfg/kr-forge/krconfig.cfg");
    const std::string text = read_file(path);
    EXPECT_EQ(text, app->cvars->write_config());
    const auto alpha = text.find("seta alpha \"2\"");
    const auto zeta = text.find("seta zeta \"1\"");
    ASSERT_NE(alpha, std::string::npos);
    ASSERT_NE(zeta, std::string::npos);
    EXPECT_LT(alpha, zeta);
    EXPECT_EQ(text.find("temp"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(tree.path("cfg/kr-forge/krconfig.cfg.tmp")));

    auto homeless = make_app();
    LogCapture capture(LogLevel::Debug);
    homeless->dispatch_event(loop, loop_event::LoopExiting{});
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "config: sortie sans répertoire user, rien à écrire"));
}

TEST(AppEvents, LoopExitKeepsAnUnreadableConfigAside) {
    const std::string readable = "seta bot_skill \"5\"\n";
    // An editor that saved in Latin-1: one é is enough to make the file unreadable.
    const std::string latin1 = "seta s_musicpath \"/home/andr\xe9/music\"\nseta bot_skill \"5\"\n";
    enum class Obstacle { None, OlderBad, DirectoryAsBad, ReadOnlyFolder };
    // What each of the two exit saves warns.
    enum class Warning { None, KeptAside, NotMoved, TempNotWritten };
    struct Case {
        const char* what;
        const std::string& config;
        Obstacle obstacle;
        bool saved;  // krconfig.cfg holds the App's settings afterwards, else its original bytes
        Warning warning;
    };
    const Case cases[] = {
        {"readable", readable, Obstacle::None, true, Warning::None},
        {"not UTF-8", latin1, Obstacle::None, true, Warning::KeptAside},
        {"older .bad replaced", latin1, Obstacle::OlderBad, true, Warning::KeptAside},
        {"directory in the way of .bad", latin1, Obstacle::DirectoryAsBad, false, Warning::NotMoved},
        // Nothing can be written there, so the file is not even moved.
        {"read-only folder", latin1, Obstacle::ReadOnlyFolder, false, Warning::TempNotWritten},
    };
    for (const auto& c : cases) {
        // Root writes into a read-only folder anyway.
        if (c.obstacle == Obstacle::ReadOnlyFolder && ::geteuid() == 0) continue;
        TempTree tree;
        const auto path = tree.write("cfg/kr-forge/krconfig.cfg", c.config);
        const auto folder = path.parent_path();
        const auto bad = config_bad_path(path);
        if (c.obstacle == Obstacle::OlderBad) tree.write("cfg/kr-forge/krconfig.cfg.bad", "older");
        if (c.obstacle == Obstacle::DirectoryAsBad) tree.make_dir("cfg/kr-forge/krconfig.cfg.bad/inside");
        auto app = make_app({{"XDG_CONFIG_HOME", tree.path("cfg").string()}});
        EXPECT_EQ(app->cvars->get_string("bot_skill"), &c.config == &readable ? "5" : "3") << c.what;

        const auto set_folder_write = [&](std::filesystem::perm_options option) {
            if (c.obstacle == Obstacle::ReadOnlyFolder)
                std::filesystem::permissions(folder, std::filesystem::perms::owner_write, option);
        };
        set_folder_write(std::filesystem::perm_options::remove);
        EventLoop loop;
        LogCapture capture(LogLevel::Info);
        app->dispatch_event(loop, loop_event::LoopExiting{});
        // A second exit save must not push the new file over the kept one.
        app->dispatch_event(loop, loop_event::LoopExiting{});
        set_folder_write(std::filesystem::perm_options::add);

        EXPECT_EQ(read_file(path), c.saved ? app->cvars->write_config() : c.config) << c.what;
        if (c.warning == Warning::KeptAside) {
            EXPECT_EQ(read_file(bad), c.config) << c.what;
        } else if (c.obstacle == Obstacle::None) {
            EXPECT_FALSE(std::filesystem::exists(bad)) << c.what;
        }
        EXPECT_FALSE(std::filesystem::exists(config_temp_path(path))) << c.what;

        std::vector<std::string> warnings;
        for (const auto& line : capture.lines())
            if (line.level == LogLevel::Warn && line.target == "kr::app") warnings.push_back(line.text);
        switch (c.warning) {
            case Warning::None:
                EXPECT_TRUE(warnings.empty()) << c.what;
                break;
            case Warning::KeptAside:
                EXPECT_EQ(warnings, std::vector<std::string>{"config: " + path.string() +
                                                             " illisible, conservé sous " + bad.string()});
                break;
            case Warning::NotMoved:
                ASSERT_EQ(warnings.size(), 2u) << c.what;
                EXPECT_TRUE(
                    warnings[1].starts_with("config: " + path.string() + " illisible et non déplacé ("))
                    << warnings[1];
                EXPECT_TRUE(warnings[1].ends_with("), sauvegarde annulée")) << warnings[1];
                break;
            case Warning::TempNotWritten:
                ASSERT_EQ(warnings.size(), 2u) << c.what;
                EXPECT_TRUE(
                    warnings[1].starts_with("config: write " + config_temp_path(path).string() + " : "))
                    << warnings[1];
                break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// With a display

bool has_display() { return std::getenv("DISPLAY") != nullptr; }

// A screenshot: a well-formed top-left TGA, opaque. Without a size, the header's is checked
// against the file length. With `sky`, it shows the procedural sky behind an empty world: its
// top rows are bluer than its middle row (the haze at the horizon). Without a start map the
// open menu covers the sky.
void expect_shot_tga(const std::filesystem::path& path, std::optional<std::uint32_t> width = std::nullopt,
                     std::optional<std::uint32_t> height = std::nullopt, bool sky = false) {
    const std::string file = read_file(path);
    ASSERT_GE(file.size(), 18u) << path;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(file[i]); };
    const std::uint32_t w = byte(12) | (byte(13) << 8);
    const std::uint32_t h = byte(14) | (byte(15) << 8);
    EXPECT_EQ(w, width.value_or(w));
    EXPECT_EQ(h, height.value_or(h));
    ASSERT_GT(w * h, 0u);
    ASSERT_EQ(file.size(), 18u + 4u * w * h) << path;
    EXPECT_EQ(byte(2), 2);
    EXPECT_EQ(byte(16), 32);
    EXPECT_EQ(byte(17), 0x28);
    std::size_t translucent = 0;
    for (std::size_t p = 18; p < file.size(); p += 4) translucent += byte(p + 3) == 255 ? 0 : 1;
    EXPECT_EQ(translucent, 0u);
    if (!sky) return;
    // Mean blue minus red of a row (file order B, G, R, A).
    const auto blueness = [&](std::uint32_t row) {
        double sum = 0;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t p = 18 + (std::size_t{row} * w + x) * 4;
            sum += static_cast<double>(byte(p)) - static_cast<double>(byte(p + 2));
        }
        return sum / w;
    };
    EXPECT_GT(blueness(0), blueness(h / 2) + 2.0) << path;
    if (h > 2) {
        EXPECT_GT(blueness(1), blueness(h / 2) + 2.0) << path;
    }
}

TEST(AppWindow, FirstResumeOpensTheWindowAndTheRendererAndTakesAScreenshot) {
    if (!has_display()) GTEST_SKIP() << "no display";
    TempTree tree;
    auto app = make_app({{"XDG_CONFIG_HOME", tree.path("cfg").string()}, {"KR_SPAWN_BOTS", "300"}},
                        std::string("maps/none.bsp"), 70, 48);
    EventLoop loop;
    LogCapture capture(LogLevel::Info);
    app->dispatch_event(loop, loop_event::Resumed{});
    ASSERT_FALSE(app->fatal_error) << *app->fatal_error;
    ASSERT_TRUE(app->window);
    ASSERT_TRUE(app->renderer);
    EXPECT_FALSE(loop.exiting());
    EXPECT_EQ(app->renderer->width(), 70u);
    EXPECT_EQ(app->renderer->height(), 48u);
    EXPECT_EQ(app->menu.resolution_index, 0u);
    EXPECT_FALSE(app->menu.open);
    EXPECT_TRUE(app->mouse_captured);  // the menu is closed with a start map
    EXPECT_TRUE(capture.contains(
        LogLevel::Info, "menu: " + std::to_string(app->menu.maps.size()) + " maps disponibles dans le VFS"));
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "KR_SPAWN_BOTS=300 : plafonné à 255 bots"));
    // Materials are attached at once, from an empty registry here, and lights reach the renderer.
    ASSERT_TRUE(app->renderer->material_cache);
    EXPECT_TRUE(app->renderer->world_pipelines);
    EXPECT_TRUE(app->renderer->material_cache->registry.empty());
    app->push_light({{1, 2, 3}, 100, {1, 0.5f, 0.25f}, 2, 0.5f, 0.1f});
    ASSERT_EQ(app->renderer->dlights.timed.size(), 1u);
    EXPECT_EQ(app->renderer->dlights.timed.front(),
              (renderer::TimedDlight{{1, 2, 3}, 100, {1, 0.5f, 0.25f}, 2, 0.5f, 0.1f}));
    // A level's permanent lights go when the next level load starts.
    app->renderer->add_dlight({{0, 0, 0}, 100, {1, 1, 1}, 1, 0, 9999}, renderer::DlightClass::Level);
    app->reset_level(false);
    EXPECT_TRUE(app->renderer->dlights.level.empty());

    // A later resume changes nothing.
    auto* renderer_before = &*app->renderer;
    app->dispatch_event(loop, loop_event::Resumed{});
    EXPECT_EQ(&*app->renderer, renderer_before);

    app->dispatch_event(loop, loop_event::AboutToWait{});
    EXPECT_TRUE(loop.take_redraw());

    app->request_screenshot();
    const auto shot = tree.path("cfg/kr-forge/screenshots/shot-0001.tga");
    ASSERT_EQ(app->renderer->pending_screenshot, shot);
    EXPECT_TRUE(capture.contains(LogLevel::Info, "screenshot: capture demandée → " + shot.string()));
    redraw(*app, loop);
    EXPECT_TRUE(loop.take_redraw());  // each frame asks for the next
    EXPECT_FALSE(app->renderer->pending_screenshot);
    expect_shot_tga(shot, 70, 48, true);
    app->request_screenshot();
    EXPECT_EQ(app->renderer->pending_screenshot, tree.path("cfg/kr-forge/screenshots/shot-0002.tga"));

    app->dispatch_event(loop, WindowEvent{window_event::Resized{40, 30}});
    EXPECT_EQ(app->renderer->width(), 40u);
    EXPECT_EQ(app->renderer->height(), 30u);

    app->set_mouse_grab(false);
    EXPECT_FALSE(app->mouse_captured);
    app->editor_on = true;
    app->set_mouse_grab(true);  // the editor keeps the cursor free
    EXPECT_FALSE(app->mouse_captured);
}

TEST(AppWindow, TheAutomaticScreenshotIsWrittenByTheFramesOwnRender) {
    if (!has_display()) GTEST_SKIP() << "no display";
    // A second render of the same frame would lack what the first consumed: only a skipped
    // frame renders again.
    for (const bool skipped : {false, true}) {
        TempTree tree;
        auto app = make_app({{"XDG_CONFIG_HOME", tree.path("cfg").string()}, {"KR_AUTOSHOT", "0"}},
                            std::nullopt, 64, 48);
        EventLoop loop;
        app->dispatch_event(loop, loop_event::Resumed{});
        ASSERT_TRUE(app->renderer);
        const std::uint32_t before = app->renderer->taa_index;
        if (skipped) app->renderer->surface->debug_fail_next_acquire(gpu::SurfaceError::Outdated);
        redraw(*app, loop);
        EXPECT_TRUE(loop.exiting());
        EXPECT_EQ(app->renderer->taa_index, (before + (skipped ? 2 : 1)) % 8) << skipped;
        EXPECT_FALSE(app->renderer->pending_screenshot);
        expect_shot_tga(tree.path("cfg/kr-forge/screenshots/shot-0001.tga"), 64, 48);
    }
}

TEST(AppWindow, WithoutAStartMapTheMenuOpensAndBotsAreNotAsked) {
    if (!has_display()) GTEST_SKIP() << "no display";
    auto app = make_app({}, std::nullopt, 64, 48);
    std::vector<std::string> asked;
    app->env = [&asked](const char* name) -> std::optional<std::string> {
        asked.emplace_back(name);
        return name == std::string_view("KR_SPAWN_BOTS") ? std::optional<std::string>("3") : std::nullopt;
    };
    app->menu.selection = 4;
    app->menu.page = MenuPage::Video;
    EventLoop loop;
    app->dispatch_event(loop, loop_event::Resumed{});
    ASSERT_TRUE(app->renderer);
    EXPECT_TRUE(app->menu.open);
    EXPECT_EQ(app->menu.page, MenuPage::Main);
    EXPECT_EQ(app->menu.selection, 0u);
    EXPECT_FALSE(app->mouse_captured);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "KR_SPAWN_BOTS"), 0);
}

// krforge on an empty base folder in `tree`, its config and home there too, exiting after its
// automatic screenshot at 0.5 s; `env` adds to or overrides the environment, `options` go first
// on the command line.
testsupport::ProcessResult run_autoshot(const TempTree& tree, testsupport::EnvChanges env = {},
                                        std::vector<std::string> options = {"--bots", "0"}) {
    tree.make_dir("empty");
    testsupport::EnvChanges defaults = testsupport::isolated_game_env(tree.root());
    defaults["KR_AUTOSHOT"] = "0.5";
    env.merge(defaults);
    options.insert(options.end(), {"--base", tree.path("empty").string()});
    return testsupport::run_process(KR_KRFORGE, options, env, tree.root().string());
}

// The whole program under a display: window, screenshot, config, clean exit.
TEST(KrforgeWindow, AutoshotWritesTheScreenshotAndExitsCleanly) {
    if (!has_display()) GTEST_SKIP() << "no display";
    TempTree tree;
    const auto result = run_autoshot(tree);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    const auto folder = tree.path("cfg/kr-forge");
    EXPECT_EQ(result.out.find("error gl:"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("error kr_gpu:"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" maps disponibles dans le VFS"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("config: sauvegardée dans " + (folder / "krconfig.cfg").string()),
              std::string::npos);
    // The size is the saved one or the full screen of the display.
    expect_shot_tga(folder / "screenshots/shot-0001.tga");

    const std::string config = read_file(folder / "krconfig.cfg");
    std::istringstream lines(config);
    std::string line;
    std::string previous;
    std::size_t comments = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("//", 0) == 0) {
            ++comments;
            continue;
        }
        ASSERT_EQ(line.rfind("seta ", 0), 0u) << line;
        EXPECT_LT(previous, line);
        previous = line;
    }
    EXPECT_EQ(comments, 2u);
    EXPECT_FALSE(std::filesystem::exists(folder / "krconfig.cfg.tmp"));
}

TEST(KrforgeWindow, HostingBindsTheServerAndAddsItsBots) {
    if (!has_display()) GTEST_SKIP() << "no display";
    TempTree tree;
    const auto result = run_autoshot(tree, {}, {"--host", "127.0.0.1:0", "--bots", "2"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    for (const char* text :
         {"net: socket UDP bind 127.0.0.1:", "net: serveur prêt, accepte jusqu'à 8 clients sur 127.0.0.1:",
          "net/server: bot 'bot01' (slot 0, skill III) ajouté",
          "net/server: bot 'bot02' (slot 1, skill III) ajouté"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
    }
}

TEST(KrforgeWindow, TheWindowSizeComesFromTheOptionsOrTheSavedConfig) {
    if (!has_display()) GTEST_SKIP() << "no display";
    struct Case {
        std::vector<std::string> size_options;
        std::uint32_t want_w, want_h;
    };
    const Case cases[] = {
        {{"--width", "320", "--height", "200"}, 320, 200},  // the options win over the saved size
        {{}, 400, 300},                                     // the saved size replaces the defaults
    };
    for (const auto& c : cases) {
        TempTree tree;
        tree.make_dir("empty");
        tree.write("cfg/kr-forge/krconfig.cfg",
                   "seta r_fullscreen \"0\"\nseta r_width \"400\"\nseta r_height \"300\"\n");
        std::vector<std::string> args{"--bots", "0", "--base", tree.path("empty").string()};
        args.insert(args.end(), c.size_options.begin(), c.size_options.end());
        const auto result = testsupport::run_process(KR_KRFORGE, args,
                                                     {{"KR_AUTOSHOT", "0"},
                                                      {"XDG_CONFIG_HOME", tree.path("cfg").string()},
                                                      {"APPDATA", std::nullopt},
                                                      {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                                      {"NO_COLOR", "1"},
                                                      {"SPDLOG_LEVEL", std::nullopt}},
                                                     tree.root().string());
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        expect_shot_tga(tree.path("cfg/kr-forge/screenshots/shot-0001.tga"), c.want_w, c.want_h);
        // The restored values are written back.
        EXPECT_NE(read_file(tree.path("cfg/kr-forge/krconfig.cfg")).find("seta r_width \"400\""),
                  std::string::npos);
    }
}

TEST(KrforgeWindow, AudioStartsOrTheGameRunsOnSilent) {
    if (!has_display()) GTEST_SKIP() << "no display";
    struct Case {
        const char* driver;
        const char* line;
    };
    const Case cases[] = {
        {"null", "info  kr::app: audio: OpenAL Soft prêt"},
        {"nosuch", "warning kr::app: audio: audio: init échouée (alcOpenDevice: "},
    };
    for (const auto& c : cases) {
        TempTree tree;
        const auto result = run_autoshot(tree, {{"ALSOFT_DRIVERS", c.driver}});
        EXPECT_EQ(result.exit_code, 0) << c.driver << result.out << result.err;
        EXPECT_NE(result.out.find(c.line), std::string::npos) << c.driver << result.out;
    }
}

TEST(KrforgeWindow, AFailedRendererStillSavesTheConfigAndFails) {
    if (!has_display()) GTEST_SKIP() << "no display";
    TempTree tree;
    tree.make_dir("empty");
    // Mesa then offers no OpenGL 4.5 context.
    const auto result =
        testsupport::run_process(KR_KRFORGE, {"--bots", "0", "--base", tree.path("empty").string()},
                                 {{"KR_AUTOSHOT", "0"},
                                  {"MESA_GL_VERSION_OVERRIDE", "3.3"},
                                  {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                  {"XDG_CONFIG_HOME", tree.path("cfg").string()},
                                  {"APPDATA", std::nullopt},
                                  {"NO_COLOR", "1"},
                                  {"SPDLOG_LEVEL", std::nullopt}},
                                 tree.root().string());
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.out.find("error kr::app: renderer: "), std::string::npos) << result.out;
    EXPECT_TRUE(std::filesystem::exists(tree.path("cfg/kr-forge/krconfig.cfg")));
}

// Without a display.

TEST(KrforgeWindow, AFailedWindowStillSavesTheConfigAndFails) {
    TempTree tree;
    tree.make_dir("empty");
    // SDL's dummy video driver starts but has no OpenGL.
    const auto result =
        testsupport::run_process(KR_KRFORGE, {"--bots", "0", "--base", tree.path("empty").string()},
                                 {{"SDL_VIDEODRIVER", "dummy"},
                                  {"XDG_CONFIG_HOME", tree.path("cfg").string()},
                                  {"APPDATA", std::nullopt},
                                  {"NO_COLOR", "1"},
                                  {"SPDLOG_LEVEL", std::nullopt}},
                                 tree.root().string());
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.out.find("error kr::app: create_window: "), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("create_window: "), std::string::npos) << result.err;
    EXPECT_TRUE(std::filesystem::exists(tree.path("cfg/kr-forge/krconfig.cfg")));
    EXPECT_FALSE(std::filesystem::exists(tree.path("cfg/kr-forge/krconfig.cfg.tmp")));
}

TEST(KrforgeWindow, NoVideoSubsystemIsAStartUpError) {
    TempTree tree;
    tree.make_dir("empty");
    const auto result =
        testsupport::run_process(KR_KRFORGE, {"--bots", "0", "--base", tree.path("empty").string()},
                                 {{"SDL_VIDEODRIVER", "x11"},
                                  {"DISPLAY", std::nullopt},
                                  {"WAYLAND_DISPLAY", std::nullopt},
                                  {"XDG_CONFIG_HOME", tree.path("cfg").string()},
                                  {"APPDATA", std::nullopt}},
                                 tree.root().string());
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.err.find("create event loop"), std::string::npos) << result.err;
    // No App, no loop: nothing to save.
    EXPECT_FALSE(std::filesystem::exists(tree.path("cfg")));
}

}  // namespace
}  // namespace kr::engine
