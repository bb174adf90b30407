// App::run_commands on a windowless solo App: requests pushed onto the queue, then one run, checked
// through the App's state and the exact log lines. Levels are BrushWorld maps or small in-memory
// height fields.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include "engine/match/test_util.hpp"
#include "game/bot_driver.hpp"
#include "support/brush_world.hpp"
#include "support/https_server.hpp"
#include "support/log_capture.hpp"
#include "support/pk3_writer.hpp"
#include "support/temp_tree.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using common::LogLevel;
using testing_match::make_solo_app;
using testsupport::LogCapture;
using testsupport::LogLine;
using testsupport::TempTree;
namespace ac = app_command;

// Builds an expected log line. The target defaults to the executor's own; requests handled by the
// sound or download code pass theirs.
LogLine info(std::string text, std::string target = "kr::app") {
    return {LogLevel::Info, target, std::move(text)};
}
LogLine warn(std::string text, std::string target = "kr::app") {
    return {LogLevel::Warn, target, std::move(text)};
}

// Runs the given requests as one batch and yields the log lines they caused. An empty list still
// runs what the console has dispatched to the queue beforehand.
constexpr auto run = testing_match::run_batch;

bool has_text_starting(const std::vector<LogLine>& lines, std::string_view prefix) {
    for (const auto& line : lines) {
        if (line.text.starts_with(prefix)) return true;
    }
    return false;
}

// An App whose file system holds maps/a.bsp: the arena with four deathmatch points.
struct ArenaApp {
    // Declared before the App, so it is destroyed after it and the mounted folder outlives the
    // file system that reads it.
    TempTree tree;
    std::unique_ptr<App> app;

    ArenaApp() {
        testsupport::BrushWorld w = testsupport::arena();
        for (const char* origin : {"-200 0 24", "200 0 24", "0 200 24"})
            w.entity({{"classname", "info_player_deathmatch"}, {"origin", origin}});
        tree.write("data/maps/a.bsp", w.bytes());
        auto vfs = std::make_shared<filesystem::Vfs>();
        EXPECT_TRUE(vfs->mount(tree.path("data")));
        app = std::make_unique<App>(std::move(vfs), 640, 480, std::string("maps/a.bsp"), net_request::Solo{},
                                    false, 0, false, std::nullopt, std::nullopt,
                                    [](const char*) { return std::optional<std::string>(); });
    }
};

// None of the names in the table exist in the mounted folder. Each load fails, and the failure
// line shows which path load_map was given; the world staying empty confirms that nothing was
// loaded.
TEST(RunCommands, MapNamesBecomePathsUnderMaps) {
    ArenaApp arena;
    App& app = *arena.app;
    struct Case {
        std::string name;
        std::string path;  // what load_map reads
    };
    const Case cases[] = {
        {"arena1", "maps/arena1.bsp"},
        {"maps/x", "maps/x"},
        {"x.bsp", "x.bsp"},
        {"maps/y.bsp", "maps/y.bsp"},
    };
    for (const auto& c : cases) {
        const auto lines = run(app, {ac::Map{c.name}});
        EXPECT_TRUE(has_text_starting(lines, fmt::format("load_map {}: ", c.path))) << c.name;
        EXPECT_FALSE(app.world) << c.name;
    }
    // A bare name of a map that exists loads it.
    run(app, {ac::Map{"a"}});
    EXPECT_TRUE(app.world);
}

// Skills 1 and 5 come out as tiers 0 and 4, while 7 and -1, outside that range, both come out as
// tier 2. The second half puts a restart and an addbot in one batch and checks that the new bot
// joins the match after the reset.
TEST(RunCommands, AddBotPassesTheSkillThroughAndRunsAfterARestartOfTheSameBatch) {
    ArenaApp arena;
    App& app = *arena.app;
    ASSERT_TRUE(app.load_map("maps/a.bsp"));
    struct Case {
        std::optional<std::int32_t> skill;
        std::uint8_t tier;
    };
    const Case cases[] = {{7, 2}, {-1, 2}, {1, 0}, {5, 4}};
    for (const auto& c : cases) {
        // Emptied for each case, so that bots[0] is the bot just added.
        app.bots.clear();
        run(app, {ac::AddBot{"b", c.skill}});
        ASSERT_EQ(app.bots.size(), 1u) << c.skill.value_or(99);
        EXPECT_EQ(app.bots[0].state.skill, c.tier) << c.skill.value_or(99);
    }

    // Scores that only a restart would clear, so the zeros below show that it ran.
    app.bots[0].frags = 3;
    app.frags = 2;
    const auto lines = run(app, {ac::Restart{}, ac::AddBot{"late", 3}});
    ASSERT_EQ(app.bots.size(), 2u);
    EXPECT_EQ(app.bots[0].frags, 0u);
    EXPECT_EQ(app.frags, 0u);
    EXPECT_EQ(app.bots[1].state.name, "late");
    // The list size stands for "not found". The assertion on `added` and the comparison after it
    // together prove that both lines are present and in order.
    std::size_t restart = lines.size(), added = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text == "restart match") restart = i;
        if (lines[i].text.starts_with("addbot: 'late' spawné")) added = i;
    }
    ASSERT_LT(added, lines.size());
    EXPECT_LT(restart, added);
}

TEST(RunCommands, ClearBotsCountsThemAndLeavesTheirRocketsOwnerless) {
    ArenaApp arena;
    App& app = *arena.app;
    ASSERT_TRUE(app.load_map("maps/a.bsp"));
    EXPECT_EQ(run(app, {ac::ClearBots{}}), std::vector<LogLine>{info("clearbots: 0 bots retirés")});

    app.add_bot("a", std::nullopt);
    app.add_bot("b", std::nullopt);
    game::Projectile rocket;
    rocket.owner_kind = game::ProjectileOwner::Bot;
    // Owned by the second bot, so the rocket is left without an owner once the list is cleared.
    rocket.owner_id = app.bots[1].id;
    app.projectiles.push_back(rocket);
    EXPECT_EQ(run(app, {ac::ClearBots{}}), std::vector<LogLine>{info("clearbots: 2 bots retirés")});
    EXPECT_TRUE(app.bots.empty());
    ASSERT_EQ(app.projectiles.size(), 1u);
    EXPECT_FALSE(game::find_bot(app.bots, app.projectiles[0].owner_id));
    // A bot added later never takes the removed bot's id.
    app.add_bot("c", std::nullopt);
    // The rocket still carries the old id. If ids were reused, it would now be credited to the bot
    // named "c".
    EXPECT_FALSE(game::find_bot(app.bots, app.projectiles[0].owner_id));
}

// A solo App has no server slots to kick from, so the request must end in this one warning.
TEST(RunCommands, KickOutsideHostingOnlyWarns) {
    auto app = make_solo_app();
    EXPECT_EQ(run(*app, {ac::Kick{3}}), std::vector<LogLine>{warn("console/kick: hors mode --host, ignoré")});
}

TEST(RunCommands, SayShowsTheWholeLineForSixSecondsInSoloAndDemoPlayback) {
    std::string text;
    // 100 one-byte and 100 two-byte characters make 300 bytes, far over the 96 that a client may
    // send. The feed must still show every one, because nothing is cut outside a client.
    for (int i = 0; i < 200; ++i) text += i % 2 ? "é" : "a";
    for (const bool demo : {false, true}) {
        auto app = make_solo_app();
        // Demo playback is not a client either, so it takes the same path as solo.
        if (demo) app->net_mode = net_mode::DemoPlayback{};
        app->game_time = 12.0f;
        run(*app, {ac::Say{text}});
        ASSERT_EQ(app->chat_feed.size(), 1u) << demo;
        EXPECT_EQ(app->chat_feed[0].name, "YOU");
        EXPECT_EQ(app->chat_feed[0].text, text);
        // Shown at t=12 with a life of 6, so it expires at 18.
        EXPECT_EQ(app->chat_feed[0].expire_time, 18.0f);
        EXPECT_EQ(app->chat_feed[0].life, 6.0f);

        // The newest four stay.
        run(*app, {ac::Say{"1"}, ac::Say{"2"}, ac::Say{"3"}, ac::Say{"4"}});
        // Five lines have been pushed by now, and the long first one is the one dropped.
        ASSERT_EQ(app->chat_feed.size(), 4u);
        EXPECT_EQ(app->chat_feed.front().text, "1");
        EXPECT_EQ(app->chat_feed.back().text, "4");
    }
}

// The table covers a first grant of each powerup: its label, length and tint. The part after it
// grants the same powerup twice and then one whose end has already passed.
TEST(RunCommands, GivePowerupExtendsFromTheCurrentEndAndTints) {
    struct Case {
        game::Powerup powerup;
        std::string_view label;
        float seconds;
        glm::vec4 tint;
    };
    const Case cases[] = {
        {game::Powerup::QuadDamage, "QUAD", 30.0f, {0.3f, 0.4f, 1.0f, 1.0f}},
        {game::Powerup::Haste, "HASTE", 30.0f, {1.0f, 0.75f, 0.2f, 1.0f}},
        {game::Powerup::Regeneration, "REGEN", 30.0f, {0.35f, 1.0f, 0.3f, 1.0f}},
        {game::Powerup::BattleSuit, "ENVIRO", 30.0f, {1.0f, 0.95f, 0.25f, 1.0f}},
        {game::Powerup::Invisibility, "INVIS", 30.0f, {0.8f, 0.8f, 1.0f, 1.0f}},
        {game::Powerup::Flight, "FLIGHT", 60.0f, {0.85f, 0.4f, 1.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        auto app = make_solo_app();
        const auto p = static_cast<std::size_t>(c.powerup);
        app->game_time = 10.0f;
        // Set beforehand, so the check below shows that the grant cleared it.
        app->powerup_warned[p] = true;
        EXPECT_EQ(run(*app, {ac::GivePowerup{c.powerup}}),
                  std::vector<LogLine>{info(fmt::format("give{}: actif pour {}s (expire @ t={:.1f})", c.label,
                                                        c.seconds, 10.0f + c.seconds))})
            << c.label;
        EXPECT_EQ(app->powerups[p], 10.0f + c.seconds) << c.label;
        EXPECT_FALSE(app->powerup_warned[p]) << c.label;
        EXPECT_EQ(app->powerup_tint, c.tint) << c.label;
        // The tint lasts 0.55 seconds from now, whatever the length of the powerup.
        EXPECT_EQ(app->powerup_tint_until, 10.55f) << c.label;
        // A grant must touch only its own slot, which would catch a wrong index.
        for (std::size_t other = 0; other < game::kPowerupCount; ++other) {
            if (other != p) {
                EXPECT_FALSE(app->powerups[other]) << c.label << " " << other;
            }
        }
    }

    auto app = make_solo_app();
    app->game_time = 10.0f;
    run(*app, {ac::GivePowerup{game::Powerup::QuadDamage}});
    app->game_time = 15.0f;
    // The first grant ran to 40. The second, at t=15, adds 30 to that end and gives 70, while the
    // tint restarts from 15 and ends at 15.55.
    const auto lines = run(*app, {ac::GivePowerup{game::Powerup::QuadDamage}});
    EXPECT_EQ(lines, std::vector<LogLine>{info("giveQUAD: actif pour 30s (expire @ t=70.0)")});
    EXPECT_EQ(app->powerups[0], 70.0f);
    EXPECT_EQ(app->powerup_tint_until, 15.55f);
    // An expiry already behind the clock counts from now.
    app->powerups[1] = 3.0f;
    run(*app, {ac::GivePowerup{game::Powerup::Haste}});
    // max(3, 15) + 30: time that has already run out is not carried over.
    EXPECT_EQ(app->powerups[1], 45.0f);
}

TEST(RunCommands, GiveHoldableNamesWhatItReplacesAndUseHoldableUsesIt) {
    auto app = make_solo_app();
    // The steps run on one App and their order matters: each expected line names the item that the
    // step before it left in the slot.
    const std::pair<game::Holdable, std::string> steps[] = {
        {game::Holdable::Medkit, "giveMEDKIT: slot ← Medkit"},
        {game::Holdable::Medkit, "giveMEDKIT: slot ← Medkit (remplace Medkit)"},
        {game::Holdable::Teleporter, "giveTPORT: slot ← Teleporter (remplace Medkit)"},
        {game::Holdable::Medkit, "giveMEDKIT: slot ← Medkit (remplace Teleporter)"},
    };
    for (const auto& [holdable, text] : steps) {
        EXPECT_EQ(run(*app, {ac::GiveHoldable{holdable}}), std::vector<LogLine>{info(text)}) << text;
        EXPECT_EQ(app->holdable, holdable) << text;
    }
    // Lowered so that the medkit has something to heal; the check asks only that health rises and
    // the slot empties.
    app->health.current = 40;
    run(*app, {ac::UseHoldable{}});
    EXPECT_FALSE(app->holdable);
    EXPECT_GT(app->health.current, 40);
}

TEST(RunCommands, MusicRequests) {
    auto app = make_solo_app();
    // Without a sound system: play says so, stop does nothing.
    EXPECT_EQ(run(*app, {ac::MusicStop{}}), std::vector<LogLine>{});
    EXPECT_EQ(run(*app, {ac::MusicPlay{"x.ogg"}}),
              std::vector<LogLine>{warn("music: audio non initialisé", "kr_sound")});

    // From here a sound system exists, so a play request gets as far as reading the file.
    testing_match::give_loopback_sound(*app);
    TempTree tree;
    const std::string missing = tree.path("none.ogg").string();
    // The play fails on the missing file and the stop after it still runs. Stop logs its line even
    // though no music was started.
    const auto lines = run(*app, {ac::MusicPlay{missing}, ac::MusicStop{}});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[0],
        warn(fmt::format("music: impossible de lire `{}`: No such file or directory (os error 2)", missing),
             "kr_sound"));
    EXPECT_EQ(lines[1], info("music: stopped"));
}

TEST(RunCommands, MapDlListShowsEachRowWithItsCredit) {
    auto app = make_solo_app();
    MapEntry with_author;
    with_author.id = "a";
    with_author.title = "Alpha";
    with_author.author = "Ann";
    // Has no author, which the list must show as a question mark.
    MapEntry without;
    without.id = "b";
    without.title = "Beta";
    app->map_downloader.entries = {with_author, without};
    EXPECT_EQ(run(*app, {ac::MapDlList{}}),
              (std::vector<LogLine>{info("mapdl: catalogue (2 entrées) :"), info("  a — Alpha (Ann)"),
                                    info("  b — Beta (?)"),
                                    info("mapdl: utilise `mapdl get <id>` pour télécharger")}));
}

// Sets each download state directly instead of running a download, so every message can be
// checked, including the ones that would pass too quickly to observe.
TEST(RunCommands, MapDlStatusTellsEachState) {
    auto app = make_solo_app();
    // As a share of a total of 1 this is far above the int32 range, so the percentage must stop at
    // 2147483647.
    constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();
    const std::pair<MapDlState, std::string> cases[] = {
        {map_dl::Idle{}, "mapdl: idle (aucun job actif)"},
        {map_dl::Downloading{"a", 50, 100}, "mapdl: `a` — 50 / 100 bytes (50%)"},
        {map_dl::Downloading{"a", 1, 3}, "mapdl: `a` — 1 / 3 bytes (33%)"},
        {map_dl::Downloading{"a", 7, 0}, "mapdl: `a` — 7 / 0 bytes (-1%)"},
        {map_dl::Downloading{"a", kHuge, 1}, fmt::format("mapdl: `a` — {} / 1 bytes (2147483647%)", kHuge)},
        {map_dl::Verifying{"a"}, "mapdl: `a` — vérification SHA256"},
        {map_dl::Extracting{"a"}, "mapdl: `a` — extraction PK3"},
        {map_dl::Done{"a", "basekr/a.pk3"}, "mapdl: `a` — terminé → basekr/a.pk3"},
        {map_dl::Error{"a", "HTTP status 404"}, "mapdl: `a` — ERREUR : HTTP status 404"},
    };
    for (const auto& [state, text] : cases) {
        {
            // The state is guarded by this mutex. The inner scope releases it before the request
            // below reads the status.
            std::lock_guard lock(app->map_downloader.state->mutex);
            app->map_downloader.state->state = state;
        }
        EXPECT_EQ(run(*app, {ac::MapDlStatus{}}), std::vector<LogLine>{info(text)}) << text;
    }
    std::lock_guard lock(app->map_downloader.state->mutex);
    // Puts the downloader back to idle, so the App is not torn down with an invented job in its
    // state.
    app->map_downloader.state->state = map_dl::Idle{};
}

// Prepares curl once for the whole suite, before a test starts a transfer on another thread. The
// proxy exception keeps requests to the loopback server from going through a proxy configured on
// the machine.
class RunCommandsMapDl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("no_proxy", "127.0.0.1", 1);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }
};

TEST_F(RunCommandsMapDl, MapdlGetStartsTheDownloadAndAnUnknownIdWarns) {
    testsupport::HttpsTestServer server;
    // The explicit length of 8 keeps the trailing zero bytes, which a plain C string conversion
    // would cut off.
    const std::string bsp = std::string("IBSP\x2e\0\0\0", 8) + std::string(100, 'm');
    const auto pk3 = testsupport::Pk3Writer().add("maps/t.bsp", bsp).bytes();
    server.route("/t.pk3", {.body = std::string(pk3.begin(), pk3.end())});
    TempTree dest;

    auto app = make_solo_app();
    MapEntry entry;
    entry.id = "t";
    entry.title = "T";
    entry.url = server.url("/t.pk3");
    app->map_downloader.entries = {entry};
    // Sends the finished file into the temporary tree.
    app->map_downloader.dest_dir = dest.path("basekr");
    // The last field names the test server's own certificate authority, without which the HTTPS
    // transfer would be refused.
    app->map_downloader.settings = {1s, 10s, server.ca_file()};

    // Goes through the console instead of pushing the request, so the parsing of `mapdl get` is
    // covered too.
    app->commands->dispatch("mapdl get nope");
    EXPECT_EQ(run(*app, {}),
              std::vector<LogLine>{warn("mapdl: id inconnu `nope` (utilise `mapdl list`)", "kr::map_dl")});
    // A refused id must not start a job.
    EXPECT_TRUE(std::holds_alternative<map_dl::Idle>(app->map_downloader.status()));

    app->commands->dispatch("mapdl get t");
    run(*app, {});
    // The transfer runs on its own, so at this point it may be in progress or already finished.
    // Only having left idle is certain.
    EXPECT_FALSE(std::holds_alternative<map_dl::Idle>(app->map_downloader.status()));
    MapDlState state = app->map_downloader.status();
    // Polls every 10 ms, up to 1000 times, so a stuck download fails the test after about ten
    // seconds instead of hanging it.
    for (int i = 0; i < 1000 && map_dl_active(state); ++i) {
        std::this_thread::sleep_for(10ms);
        state = app->map_downloader.status();
    }
    EXPECT_EQ(state, (MapDlState{map_dl::Done{"t", dest.path("basekr/t.pk3")}}));
    // One entry in the server's list shows that the unknown id sent nothing and that the file was
    // fetched once.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/t.pk3"});
}

// Three placed props: "rock" at (1, 2, 3), "tree" at (10, 20, 30), "box" at (-5, 0, 0).
std::unique_ptr<App> editor_app() {
    auto app = make_solo_app();
    for (const auto& [name, position] :
         {std::pair{"rock", glm::vec3(1, 2, 3)}, std::pair{"tree", glm::vec3(10, 20, 30)},
          std::pair{"box", glm::vec3(-5, 0, 0)}}) {
        // Everything not set here keeps its default: scale 1, yaw 0, not aligned and not
        // generated.
        PlacedProp prop;
        prop.name = name;
        prop.position = position;
        app->placed_props.push_back(prop);
    }
    return app;
}

// One selected prop goes through the edits in sequence, so each expected value builds on the one
// before it.
TEST(RunCommands, EditorSelectMoveScaleRotate) {
    auto app = editor_app();
    app->placed_props[1].scale = 1.5f;
    // A quarter turn in radians, which the log shows as 90.0°.
    app->placed_props[1].yaw = 1.5707964f;
    EXPECT_EQ(run(*app, {ac::EdSelect{3}}), std::vector<LogLine>{warn("editor: index 3 hors bornes (0..3)")});
    EXPECT_FALSE(app->selected_prop);
    EXPECT_EQ(
        run(*app, {ac::EdSelect{1}}),
        std::vector<LogLine>{info("editor: sélectionné #1 'tree' pos=(10,20,30) scale=1.500 yaw=90.0°")});
    EXPECT_EQ(app->selected_prop, 1u);
    // Out of range keeps the selection.
    run(*app, {ac::EdSelect{100}});
    EXPECT_EQ(app->selected_prop, 1u);

    // (10, 20, 30) plus (1, -2, 0.25) is (11, 18, 30.25). The message rounds to whole units while
    // the stored position keeps the fraction.
    EXPECT_EQ(run(*app, {ac::EdMove{1, -2, 0.25f}}),
              std::vector<LogLine>{info("editor: #1 move → (11,18,30)")});
    EXPECT_EQ(app->placed_props[1].position, glm::vec3(11, 18, 30.25f));
    EXPECT_EQ(run(*app, {ac::EdRotate{-45}}), std::vector<LogLine>{info("editor: #1 yaw → 45.0°")});
    EXPECT_FLOAT_EQ(app->placed_props[1].yaw, 1.5707964f - 45.0f * 0.017453292f);

    struct Case {
        float factor;
        float scale;  // after
        std::string text;
    };
    // The factors apply one after another, starting from a scale of 1.5. That gives 3.0, then 0
    // raised to the 0.001 minimum, then 0.0005 and -0.004 raised in the same way, and finally
    // 0.001 times 2500, which is 2.5.
    const Case cases[] = {
        {2.0f, 3.0f, "editor: #1 scale → 3.000"},    {0.0f, 0.001f, "editor: #1 scale → 0.001"},
        {0.5f, 0.001f, "editor: #1 scale → 0.001"},  {-4.0f, 0.001f, "editor: #1 scale → 0.001"},
        {2500.0f, 2.5f, "editor: #1 scale → 2.500"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(*app, {ac::EdScale{c.factor}}), std::vector<LogLine>{info(c.text)}) << c.factor;
        EXPECT_FLOAT_EQ(app->placed_props[1].scale, c.scale) << c.factor;
    }

    // Values that would overflow leave the prop as it was.
    const PlacedProp before = app->placed_props[1];
    const auto big = std::numeric_limits<float>::max();
    // Scaling 2.5 by the largest float overflows and is refused both times. The first move is
    // accepted, because adding 11 to the largest float rounds back to that same finite value. The
    // second would double it to infinity and is refused.
    for (const AppCommand& command : {AppCommand{ac::EdScale{big}}, AppCommand{ac::EdScale{big}},
                                      AppCommand{ac::EdMove{big, 0, 0}}, AppCommand{ac::EdMove{big, 0, 0}}}) {
        run(*app, {command});
    }
    // Starts from an x already at the largest float, so this move overflows for certain and its
    // warning can be compared.
    const auto lines = run(*app, {ac::EdMove{big, 0, 0}});
    EXPECT_EQ(lines, std::vector<LogLine>{warn("editor: #1 valeur hors limites, prop inchangé")});
    EXPECT_TRUE(std::isfinite(app->placed_props[1].scale));
    EXPECT_TRUE(std::isfinite(app->placed_props[1].position.x));
    EXPECT_EQ(app->placed_props[1].yaw, before.yaw);
}

TEST(RunCommands, EditorDeleteClearsTheSelectionAndWithoutOneTheOperationsWarn) {
    auto app = editor_app();
    app->selected_prop = 1;
    EXPECT_EQ(run(*app, {ac::EdDelete{}}), std::vector<LogLine>{info("editor: #1 'tree' supprimé")});
    ASSERT_EQ(app->placed_props.size(), 2u);
    // The prop that was at index 2 has moved down to 1, the index just deleted, which is why the
    // selection has to be dropped.
    EXPECT_EQ(app->placed_props[1].name, "box");
    EXPECT_FALSE(app->selected_prop);

    const std::string plain = "editor: aucun prop sélectionné";
    const std::string hinted = "editor: aucun prop sélectionné (utilise `ed_pick` ou `ed_select <idx>`)";
    // A move gets the longer text with the hint, the others the plain one, and align stays silent.
    const std::pair<AppCommand, std::vector<LogLine>> cases[] = {
        {ac::EdMove{1, 1, 1}, {warn(hinted)}},
        {ac::EdScale{2}, {warn(plain)}},
        {ac::EdRotate{10}, {warn(plain)}},
        {ac::EdDelete{}, {warn(plain)}},
        {ac::EdAlign{}, {}},
    };
    for (const auto& [command, lines] : cases) EXPECT_EQ(run(*app, {command}), lines) << command.index();
    EXPECT_EQ(app->placed_props.size(), 2u);
}

TEST(RunCommands, AStaleSelectionChangesNothing) {
    auto app = editor_app();
    // With a terrain in place, the align warning below can come only from the index.
    app->terrain = std::make_shared<terrain::Heightmap>(testsupport::make_heightmap({}));
    // Three props have indices 0 to 2, so this selection names none of them.
    app->selected_prop = 3;
    const auto props = app->placed_props.size();
    // Only align reports a stale index. The other requests return without a line and without
    // clearing the selection.
    const std::pair<AppCommand, std::vector<LogLine>> cases[] = {
        {ac::EdMove{1, 1, 1}, {}},
        {ac::EdScale{2}, {}},
        {ac::EdRotate{10}, {}},
        {ac::EdDelete{}, {}},
        {ac::EdAlign{}, {warn("editor: pas de terrain (mode BSP ?) ou prop introuvable")}},
    };
    for (const auto& [command, lines] : cases) EXPECT_EQ(run(*app, {command}), lines) << command.index();
    EXPECT_EQ(app->placed_props.size(), props);
    EXPECT_EQ(app->selected_prop, 3u);
    for (const PlacedProp& prop : app->placed_props) {
        EXPECT_EQ(prop.scale, 1.0f);
        EXPECT_EQ(prop.yaw, 0.0f);
        EXPECT_EQ(prop.align, 0u);
    }
    EXPECT_EQ(app->placed_props[0].position, glm::vec3(1, 2, 3));
}

TEST(RunCommands, EdAlignTakesTheSlopeOfTheTerrainAndWarnsOnABspLevel) {
    auto app = editor_app();
    // Heights 10 per column and 5 per row, 8 units apart: a plane of slope (1.25, 0.625).
    testsupport::HeightmapSpec spec;
    // A step of 10 over 8 units gives 1.25 along x, and 5 over 8 gives 0.625 along y. The upward
    // normal of that plane points along (-1.25, -0.625, 1).
    spec.width = 4;
    spec.height = 4;
    spec.units_per_sample = 8.0f;
    for (std::uint16_t j = 0; j < 4; ++j) {
        for (std::uint16_t i = 0; i < 4; ++i)
            spec.samples.push_back(static_cast<std::uint16_t>(10 * i + 5 * j));
    }
    app->terrain = std::make_shared<terrain::Heightmap>(testsupport::make_heightmap(spec));
    // Lies between samples. On a plane the normal is the same everywhere, so the expected value
    // does not depend on how the field is interpolated.
    app->placed_props[0].position = {12.0f, 11.0f, 0.0f};
    app->selected_prop = 0;

    EXPECT_EQ(run(*app, {ac::EdAlign{}}), std::vector<LogLine>{info("editor: #0 terrain-align = true")});
    EXPECT_EQ(app->placed_props[0].align, 1u);
    const glm::vec3 want = glm::normalize(glm::vec3(-1.25f, -0.625f, 1.0f));
    const glm::vec3 got = app->placed_props[0].normal;
    // Compared within a tolerance, since the sampled normal and the expected one are rounded along
    // different paths.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-4f) << k;
    EXPECT_EQ(run(*app, {ac::EdAlign{}}), std::vector<LogLine>{info("editor: #0 terrain-align = false")});
    EXPECT_EQ(app->placed_props[0].align, 0u);

    app->terrain.reset();
    // An empty world with no terrain stands for a BSP level, which is enough to reach the warning.
    app->world.emplace();
    EXPECT_EQ(run(*app, {ac::EdAlign{}}),
              std::vector<LogLine>{warn("editor: pas de terrain (mode BSP ?) ou prop introuvable")});
    EXPECT_EQ(app->placed_props[0].align, 0u);
}

TEST(RunCommands, EdListAndEditorToggle) {
    auto app = editor_app();
    // Drops the box, leaving one aligned prop and one that is not.
    app->placed_props.resize(2);
    app->placed_props[0].scale = 2.0f;
    app->placed_props[0].yaw = 0.7853982f;
    app->placed_props[0].align = 1;
    // Checks the rounding in the list: -0.6 prints as -1 and 1234.6 as 1235.
    app->placed_props[1].position = {-0.6f, 1234.6f, 7.0f};
    // The second row ends in a space because the align mark after it is empty.
    EXPECT_EQ(run(*app, {ac::EdList{}}),
              (std::vector<LogLine>{info("editor: 2 props placés :"),
                                    info("  #000 rock pos=(1,2,3) scale=2.000 yaw=45.0° [align]"),
                                    info("  #001 tree pos=(-1,1235,7) scale=1.000 yaw=0.0° ")}));
    // Both toggles run in one batch, so the second sees the state set by the first and the editor
    // ends up off.
    EXPECT_EQ(run(*app, {ac::EditorToggle{}, ac::EditorToggle{}}),
              (std::vector<LogLine>{info("editor: ON (2 props placeables)"),
                                    info("editor: OFF (2 props placeables)")}));
    EXPECT_FALSE(app->editor_on);
}

// Pushes one request onto the queue the first time a given line is logged.
struct PushOnLine final : spdlog::sinks::base_sink<std::mutex> {
    PushOnLine(std::shared_ptr<CommandQueue> q, std::string t, AppCommand c)
        : queue(std::move(q)), trigger(std::move(t)), command(std::move(c)) {}
    std::shared_ptr<CommandQueue> queue;
    std::string trigger;
    AppCommand command;
    bool pushed = false;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is not a null-terminated string, so the view is built from its pointer and
        // size.
        if (!pushed && std::string_view(msg.payload.data(), msg.payload.size()) == trigger) {
            // Marked before the push, so a second line with the same text adds nothing.
            pushed = true;
            queue->push(command);
        }
    }
    // Nothing is buffered here, but the base class requires the override.
    void flush_() override {}
};

// The sink pushes "late" while the first frame is in the middle of its batch, as soon as clearbots
// logs its line. That frame must show only "one" and "two". The next frame runs "late" and then
// the quit queued after it.
TEST(RunCommands, TheFrameRunsTheQueueInOrderAndLaterRequestsWaitForTheNextFrame) {
    auto app = make_solo_app();
    EventLoop loop;
    LogCapture capture(LogLevel::Info);
    const auto sink = std::make_shared<PushOnLine>(app->command_queue, "clearbots: 0 bots retirés",
                                                   AppCommand{ac::Say{"late"}});
    common::add_log_sink(sink);

    app->commands->dispatch("say one");
    app->commands->dispatch("clearbots");
    app->commands->dispatch("say two");
    // A redraw request draws one frame, and that frame is what runs the queue here instead of a
    // direct call.
    app->window_event(loop, window_event::RedrawRequested{});
    ASSERT_EQ(app->chat_feed.size(), 2u);
    EXPECT_EQ(app->chat_feed[0].text, "one");
    EXPECT_EQ(app->chat_feed[1].text, "two");
    EXPECT_TRUE(sink->pushed);

    app->commands->dispatch("quit");
    // Dispatching only queues the request; the exit flag is raised when the next frame runs it.
    EXPECT_FALSE(loop.exiting());
    app->window_event(loop, window_event::RedrawRequested{});
    // Detached before the checks, since a failed assertion returns early and would leave the sink
    // registered for later tests.
    common::remove_log_sink(sink);
    ASSERT_EQ(app->chat_feed.size(), 3u);
    EXPECT_EQ(app->chat_feed[2].text, "late");
    EXPECT_TRUE(loop.exiting());
    EXPECT_TRUE(capture.contains(LogLevel::Info, "console: quit"));
}

}  // namespace
}  // namespace kr::engine
