/*
 * Checks the state an App holds straight after construction, without running a frame. Each test
 * builds its App through make_app, changing just the arguments it cares about, then reads public
 * fields or the log. Log checks need the LogCapture to exist before the App does, because the
 * expected messages come out while make_app runs.
 */
#include "engine/app/app.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;

std::unique_ptr<App> make_app(NetModeRequest request = net_request::Solo{},
                              std::optional<std::string> start_map = std::nullopt, bool vr = false,
                              std::uint8_t bots = 4) {
    // A fresh Vfs per call keeps the tests from sharing file state. The final callback answers
    // nullopt for whatever name it is asked, so results do not depend on outside values.
    return std::make_unique<App>(std::make_shared<filesystem::Vfs>(), 1280, 720, std::move(start_map),
                                 std::move(request), vr, bots, false, std::nullopt, std::nullopt,
                                 [](const char*) { return std::optional<std::string>(); });
}

TEST(AppNew, PlayerStartsWithGauntletAndMachinegun) {
    const auto app = make_app();
    EXPECT_EQ(app->health, (game::Health{100, 100}));
    // 6 is binary 110, so exactly two bits are set, one per weapon owned.
    EXPECT_EQ(app->owned_weapons, 6u);
    EXPECT_EQ(app->weapon, game::Weapon::Machinegun);
    EXPECT_EQ(app->previous_weapon, game::Weapon::Machinegun);
    EXPECT_EQ(app->ammo, (std::array<std::int32_t, 10>{0, 0, 100, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(app->holdable);
    EXPECT_EQ(app->player_move.on_ground, 1);
    EXPECT_EQ(app->player_move.crouched, 0);
    EXPECT_EQ(app->move_params.jump_velocity, 270.0f);
    // Negative infinity makes the time since the last shot infinite at any finite clock value, so
    // no finite delay can hold back the first shot.
    EXPECT_TRUE(std::isinf(app->last_fire_time) && app->last_fire_time < 0);
    EXPECT_EQ(app->editor_panel.panel_width, 280.0f);
}

TEST(AppNew, MenuOpensWithoutAStartMap) {
    EXPECT_TRUE(make_app()->menu.open);
    const auto with_map = make_app(net_request::Solo{}, std::string("maps/a.bsp"));
    EXPECT_FALSE(with_map->menu.open);
    EXPECT_EQ(with_map->menu.resolution_index, 2u);
    EXPECT_TRUE(with_map->menu.vsync);
    ASSERT_EQ(with_map->menu.catalogue.size(), 5u);
    EXPECT_EQ(with_map->map_downloader.entries.size(), 5u);
    EXPECT_EQ(with_map->map_downloader.dest_dir, std::filesystem::path("basekr"));
    EXPECT_TRUE(std::holds_alternative<map_dl::Idle>(with_map->map_downloader.status()));
}

TEST(AppNew, InitialBotsAreZeroForAServerRequest) {
    EXPECT_EQ(make_app()->initial_bots, 4);
    // The helper still passes its default of 4 bots here, so the 0 below comes from the App and
    // not from the argument. Port 0 lets the system pick a free port.
    const auto server = make_app(
        net_request::Server{parse_socket_address("127.0.0.1:0").value(), 8, GameType::FreeForAll, true});
    EXPECT_EQ(server->initial_bots, 0);
    EXPECT_TRUE(server->hosting());
}

TEST(AppNew, VrNoticeLevel) {
    {
        // The inner scope ends this capture before the second begins, so each check sees the
        // messages of one App.
        testsupport::LogCapture capture(LogLevel::Trace);
        make_app(net_request::Solo{}, std::nullopt, true);
        EXPECT_TRUE(capture.contains(LogLevel::Warn,
                                     "vr: scaffold seulement — OpenXR non branché, rendu mono conservé"));
    }
    testsupport::LogCapture capture(LogLevel::Trace);
    const auto app = make_app();
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "vr: désactivé (pas de --vr)"));
    EXPECT_FALSE(app->vr.active);
}

TEST(AppNew, DemoPlaybackAndItsFallback) {
    testsupport::TempTree tree;
    // The explicit length 8 is needed: the plain literal would stop at its first zero byte and
    // give 5 bytes. The header alone counts as a valid demo with 0 records.
    const auto good = tree.write("good.krrdm", std::string("KRRD\x01\x00\x00\x00", 8));
    // Four bytes, which is the size quoted in the expected warning.
    const auto bad = tree.write("bad.krrdm", "KRRD");
    testsupport::LogCapture capture(LogLevel::Info);
    const auto playing = make_app(net_request::Demo{good});
    ASSERT_TRUE(std::holds_alternative<net_mode::DemoPlayback>(playing->net_mode));
    EXPECT_TRUE(capture.contains(LogLevel::Info, "net: lecture démo `" + good.string() + "` (0 records)"));
    const auto solo = make_app(net_request::Demo{bad});
    EXPECT_TRUE(std::holds_alternative<net_mode::Solo>(solo->net_mode));
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "net: ouverture démo échouée (demo `" + bad.string() +
                                                     "` trop courte (4 octets)), fallback solo"));
}

}  // namespace
}  // namespace kr::engine
