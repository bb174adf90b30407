// The App's construction as the console sees it: registries, hooks, restored settings, menu lists.
#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;

// Builds an App whose environment holds nothing but XDG_CONFIG_HOME, so the user's real
// configuration stays out of the test.
std::unique_ptr<App> make_app(std::shared_ptr<filesystem::Vfs> vfs,
                              const std::filesystem::path& config_home) {
    // Copied into the lambda by value, so the getter stays valid after config_home is gone.
    const std::string home = config_home.string();
    return std::make_unique<App>(std::move(vfs), 1280, 720, std::nullopt, net_request::Solo{}, false, 0,
                                 false, std::nullopt, std::nullopt,
                                 [home](const char* name) -> std::optional<std::string> {
                                     if (std::string_view(name) == "XDG_CONFIG_HOME") return home;
                                     return std::nullopt;
                                 });
}

TEST(AppConsole, ConstructionWiresCommandsCvarsAndTheSavedSettings) {
    testsupport::TempTree tree;
    const auto config =
        tree.write("cfg/kr-forge/krconfig.cfg", "seta sensitivity \"2.5\"\nseta g_godmode \"1\"\n");
    tree.write("data/maps/arena1.bsp", "IBSP");
    auto vfs = std::make_shared<filesystem::Vfs>();
    // Fatal on failure, since the map list checked below depends on this mount.
    ASSERT_TRUE(vfs->mount(tree.path("data")));

    // Must exist before the App, because the settings are restored and reported during
    // construction.
    testsupport::LogCapture capture(LogLevel::Info);
    const auto app = make_app(vfs, tree.path("cfg"));
    EXPECT_TRUE(capture.contains(LogLevel::Info,
                                 "config: 2 restaurée(s) depuis " + config.string() + " (0 erreur(s))"));
    EXPECT_EQ(app->commands->sorted_names().size(), 8u + 29u);
    EXPECT_EQ(app->cvars->get_string("sensitivity"), "2.5");
    // Restoring changes the current value only; a reset still leads back to the registered
    // default.
    EXPECT_EQ(app->cvars->get("sensitivity")->reset_value, "5.0");
    EXPECT_EQ(app->cvars->get_string("version"), "0.9.3-dev");
    // The first map comes from the mounted folder. The second is listed although the test writes
    // no such file.
    EXPECT_EQ(app->menu.maps, (std::vector<std::string>{"maps/arena1.bsp", "maps/br_reunion.bsp"}));

    // The console's lines reach the queue through the built-ins' hooks and the App's commands.
    app->console.execute("map arena1");
    app->console.execute("quit");
    app->console.execute("givequad");
    const std::vector<AppCommand> want{app_command::Map{"arena1"}, app_command::Quit{},
                                       app_command::GivePowerup{game::Powerup::QuadDamage}};
    // Hook requests and command requests share one queue and keep the order in which they were
    // typed.
    EXPECT_EQ(app->command_queue->take_all(), want);
}

}  // namespace
}  // namespace kr::engine
