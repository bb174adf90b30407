// App::load_map on BrushWorld maps with a windowless App: routing, failed loads, the player
// start, the command-line bots, the triggers and speakers, and the reset between levels; then
// the whole program under a display.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/level/level.hpp"
#include "engine/match/test_util.hpp"
#include "engine/window/event_loop.hpp"
#include "support/brush_world.hpp"
#include "support/image_writer.hpp"
#include "support/log_capture.hpp"
#include "support/md3_writer.hpp"
#include "support/pk3_writer.hpp"
#include "support/process.hpp"
#include "support/sound_writer.hpp"
#include "support/temp_tree.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testsupport::BrushWorld;
using testsupport::LogCapture;
using testsupport::TempTree;

// The arena (entity 1 its deathmatch point at (0, 0, 24), also the player start) with three
// more deathmatch points, entities 2 to 4.
BrushWorld arena_with_start() {
    // The four points bring the entity count to five with worldspawn, so an entity a test appends
    // to this world gets number 5 or higher. The speaker test relies on that for the numbers it
    // expects in the log.
    BrushWorld w = testsupport::arena();
    for (const char* origin : {"-200 0 24", "200 0 24", "0 200 24"})
        w.entity({{"classname", "info_player_deathmatch"}, {"origin", origin}});
    return w;
}

// Only the tree's data folder is mounted, so a file written as "data/maps/a.bsp" is loaded as
// "maps/a.bsp". The check is EXPECT_TRUE because gtest's ASSERT macros return nothing and do not
// compile in a function with a result.
std::shared_ptr<filesystem::Vfs> mount(const TempTree& tree) {
    auto vfs = std::make_shared<filesystem::Vfs>();
    EXPECT_TRUE(vfs->mount(tree.path("data")));
    return vfs;
}

std::unique_ptr<App> app_on(std::shared_ptr<filesystem::Vfs> vfs, std::uint8_t bots = 0,
                            NetModeRequest mode = net_request::Solo{}) {
    // Building the App loads no level: each test calls load_map itself, or sends the event that
    // opens the window and starts the level. The callback at the end finds no value for any name,
    // so nothing it could look up changes a result.
    auto app = std::make_unique<App>(std::move(vfs), 640, 480, std::string("maps/a.bsp"), std::move(mode),
                                     false, bots, false, std::nullopt, std::nullopt,
                                     [](const char*) { return std::optional<std::string>(); });
    return app;
}

// Compares only the start of a line and ignores its level, which suits lines with a varying tail
// and, above all, checks that a kind of line was not logged at all.
bool has_text_starting(const LogCapture& capture, std::string_view prefix) {
    for (const auto& text : capture.texts()) {
        if (text.starts_with(prefix)) return true;
    }
    return false;
}

// The file system is empty, so the name alone decides the route. A BSP name fails at the read and
// logs "load_map <path>: ", while a terrain name succeeds with no file; the result and the log
// together show which loader ran.
TEST(LoadMap, BrStemsGoToTheTerrainLoaderAndTheRestIsReadAsBsp) {
    auto app = app_on(std::make_shared<filesystem::Vfs>());
    struct Case {
        std::string_view path;
        bool terrain;
    };
    // The folder and the extension are both optional. What counts is that the stem begins with
    // "br_": "br" lacks the underscore and "xbr_a" has it in the wrong place.
    const Case cases[] = {
        {"maps/br_reunion.bsp", true}, {"br_reunion", true}, {"maps/br_reunion", true},
        {"maps/br.bsp", false},        {"xbr_a", false},
    };
    for (const auto& c : cases) {
        LogCapture capture(LogLevel::Info);
        const bool loaded = app->load_map(c.path);
        EXPECT_EQ(loaded, c.terrain) << c.path;
        // Only a BSP load reads the path.
        EXPECT_EQ(has_text_starting(capture, fmt::format("load_map {}: ", c.path)), !c.terrain) << c.path;
    }
}

// Splits the reset in two: the fields set inside the loop are dropped before the map file is known
// to be good, while the world, bots and pickups go only once a new level has been read and parsed.
// Moving a field from one part to the other breaks this test.
TEST(LoadMap, AFailedLoadKeepsTheLevelButNotWhatTheResetDrops) {
    TempTree tree;
    tree.write("data/maps/a.bsp", arena_with_start().bytes());
    tree.write("data/maps/bad.bsp", "IBSP but nothing else");
    const auto vfs = mount(tree);
    auto app = app_on(vfs);
    ASSERT_TRUE(app->load_map("maps/a.bsp"));
    app->add_bot("stays", std::nullopt);
    // Put in by hand, since a load without a renderer makes no pickups.
    app->pickups.emplace_back();

    // The first path fails at the read and the second at the parse, the two places where a BSP
    // load can stop before it replaces the world.
    for (const std::string path : {"maps/missing.bsp", "maps/bad.bsp"}) {
        // Set anew for each path, because the failed load before has already cleared them.
        app->terrain = std::make_shared<terrain::Heightmap>(testsupport::make_heightmap({}));
        app->zone.emplace();
        app->placed_props.emplace_back();
        app->match_result = killer::Player{};
        app->screen_flash_until = 5.0f;
        app->next_lightning_at = 7.0f;
        const auto* world_before = &*app->world;
        const std::size_t entities = app->world->entities.size();

        LogCapture capture(LogLevel::Info);
        EXPECT_FALSE(app->load_map(path)) << path;
        // The expected message comes from repeating the step that failed, the read or the parse,
        // so the test follows the wording of those errors instead of fixing it here.
        const auto bytes = vfs->read(path);
        const std::string error =
            bytes ? fmt::format("parse_bsp {}: {}", path, bsp::parse_bsp(bytes.value()).error())
                  : fmt::format("load_map {}: {}", path, bytes.error());
        EXPECT_TRUE(capture.contains(LogLevel::Error, error)) << path;

        ASSERT_TRUE(app->world) << path;
        EXPECT_EQ(&*app->world, world_before) << path;
        EXPECT_EQ(app->world->entities.size(), entities) << path;
        EXPECT_EQ(app->pickups.size(), 1u) << path;
        ASSERT_EQ(app->bots.size(), 1u) << path;
        EXPECT_EQ(app->bots[0].state.name, "stays");
        EXPECT_FALSE(app->terrain) << path;
        EXPECT_FALSE(app->zone) << path;
        EXPECT_TRUE(app->placed_props.empty()) << path;
        EXPECT_FALSE(app->match_result) << path;
        EXPECT_EQ(app->screen_flash_until, 0.0f) << path;
        // Infinity is a time that game_time never reaches, so it stands for no lightning planned.
        EXPECT_EQ(app->next_lightning_at, std::numeric_limits<float>::infinity()) << path;
    }
}

TEST(LoadMap, ThePlayerStandsOnTheStartAndTheCommandLineBotsJoinTheFirstLevelOnly) {
    TempTree tree;
    tree.write("data/maps/a.bsp", arena_with_start().bytes());
    // One floor box and a worldspawn, with no entity a player or bot could start on.
    BrushWorld no_start;
    no_start.box({-64, -64, -16}, {64, 64, 0});
    no_start.entity({{"classname", "worldspawn"}});
    tree.write("data/maps/no_start.bsp", no_start.bytes());
    auto app = app_on(mount(tree), 3);
    ASSERT_TRUE(app->cvars->set("bot_skill", "5"));  // the given skill 3 wins
    // Nonzero motion, shake and flash values make sure that the zeros checked below come from the
    // load. The time of 4 shows that deadlines are counted from the moment of loading and not from
    // 0.
    app->game_time = 4.0f;
    app->player_move.velocity = glm::vec3(1, 2, 3);
    app->player_move.dash_time = 0.5f;
    app->shake = 2.0f;
    app->hurt_flash_until = 9.0f;

    LogCapture capture(LogLevel::Info);
    ASSERT_TRUE(app->load_map("maps/a.bsp"));
    EXPECT_TRUE(capture.contains(LogLevel::Info, "spawn joueur à [0.0, 0.0, 24.0]"));
    EXPECT_EQ(app->player_move.origin, glm::vec3(0, 0, 24));  // the first start, not raised
    EXPECT_EQ(app->player_move.velocity, glm::vec3(0.0f));
    EXPECT_EQ(app->player_move.dash_time, 0.0f);
    EXPECT_EQ(app->player_move.on_ground, 1);
    // Protection lasts 2 from the load: 4 + 2 = 6. The match starts 3 after it: 4 + 3 = 7.
    EXPECT_EQ(app->spawn_protection_until, 6.0f);
    EXPECT_EQ(app->shake, 0.0f);
    EXPECT_EQ(app->hurt_flash_until, 0.0f);
    EXPECT_EQ(app->match_start, 7.0f);

    ASSERT_EQ(app->bots.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(app->bots[i].state.name, fmt::format("bot0{}", i + 1));
        // The state counts skills from 0, so skill 3 is held as 2.
        EXPECT_EQ(app->bots[i].state.skill, 2);  // skill 3
    }
    // The request is used up by this load. That is why the next level gets no bots from the
    // command line, even though it drops the ones already playing.
    EXPECT_EQ(app->initial_bots, 0);
    EXPECT_TRUE(
        capture.contains(LogLevel::Info, "spawn initial : 3 bot(s) demandés, 3 effectivement présents"));
    // The entity text length is taken from a second, identical arena, so a change to the fixture
    // does not need a new number here.
    EXPECT_TRUE(capture.contains(
        LogLevel::Info, "map `maps/a.bsp` chargée : 9 verts, 1 surfaces, " +
                            std::to_string(arena_with_start().map().entity_text.size()) + " entities text"));
    // No renderer: no pickups and no pickup line.
    EXPECT_FALSE(has_text_starting(capture, "pickups:"));

    // A map without a start leaves the player where he is; the bots of the previous level go.
    app->player_move.origin = glm::vec3(5, 6, 7);
    // The checks that follow look for lines that must be absent, and the first load has logged
    // both of them.
    capture.clear();
    ASSERT_TRUE(app->load_map("maps/no_start.bsp"));
    EXPECT_EQ(app->player_move.origin, glm::vec3(5, 6, 7));
    EXPECT_FALSE(has_text_starting(capture, "spawn joueur"));
    EXPECT_TRUE(app->bots.empty());
    EXPECT_FALSE(has_text_starting(capture, "spawn initial"));

    // A listen server makes its own bots.
    auto host = app_on(mount(tree), 3,
                       net_request::Server{SocketAddress(asio::ip::address_v4::loopback(), 0), 8,
                                           GameType::FreeForAll, true});
    // The same request for three bots as above, but with the server mode the load adds none to
    // this list.
    ASSERT_TRUE(host->load_map("maps/a.bsp"));
    EXPECT_TRUE(host->bots.empty());
}

// The quad item would be a candidate for a pickup, so an empty list shows that the missing
// renderer decides. The entry added by hand shows that the old list is cleared even when no new
// one is built.
TEST(LoadMap, WithoutARendererItemsMakeNoPickups) {
    TempTree tree;
    BrushWorld w = arena_with_start();
    w.entity({{"classname", "item_quad"}, {"origin", "0 0 8"}});
    tree.write("data/maps/a.bsp", w.bytes());
    auto app = app_on(mount(tree));
    app->pickups.emplace_back();  // from the previous level
    LogCapture capture(LogLevel::Info);
    ASSERT_TRUE(app->load_map("maps/a.bsp"));
    EXPECT_TRUE(app->pickups.empty());
    EXPECT_FALSE(has_text_starting(capture, "pickups:"));
}

// The first map fills the trigger lists, the test then gives the match and player fields values
// that differ from a fresh level, and the second map, which has no triggers, must bring all of
// them back. A field added to the per-level state belongs in both halves.
TEST(LoadMap, TheNextLoadClearsEveryPieceOfThePreviousLevel) {
    TempTree tree;
    BrushWorld a = arena_with_start();
    a.trigger("trigger_hurt", {{-600, -600, -600}, {-500, -500, -500}}, {{"dmg", "20"}});
    // The box has its centre at (116, 116, 8) and the target is at (116, 116, 408), so the jump
    // goes straight up by 400.
    a.trigger("trigger_push", {{100, 100, 0}, {132, 132, 16}}, {{"target", "top"}});
    // Shares its target with the jump pad: one target_position serves both triggers.
    a.trigger("trigger_teleport", {{-100, 100, 0}, {-68, 132, 16}}, {{"target", "top"}});
    a.entity({{"classname", "target_position"}, {"targetname", "top"}, {"origin", "116 116 408"}});
    tree.write("data/maps/a.bsp", a.bytes());
    tree.write("data/maps/b.bsp", arena_with_start().bytes());
    auto app = app_on(mount(tree));

    LogCapture capture(LogLevel::Info);
    ASSERT_TRUE(app->load_map("maps/a.bsp"));
    EXPECT_TRUE(capture.contains(
        LogLevel::Info, "world: 1 jump pad(s), 1 téléporteur(s), 1 hurt zone(s), 0 speaker(s) loopés"));
    ASSERT_EQ(app->hurt_zones.size(), 1u);
    EXPECT_EQ(app->hurt_zones[0].damage, 20);
    ASSERT_EQ(app->jump_pads.size(), 1u);
    // The launch speed is the one that just reaches the target: sqrt(2 * 800 * 400) = 800.
    EXPECT_NEAR(app->jump_pads[0].launch_velocity.z, 800.0f, 1e-3f);  // default gravity, 400 up

    app->add_bot("x", std::nullopt);
    app->projectiles.emplace_back();
    app->recent_explosions.push_back({glm::vec3(1.0f), 9.0f});
    app->particles.emplace_back();
    app->match_result = killer::Bot{"x"};
    app->frags = 4;
    app->deaths = 2;
    app->shots_fired = 10;
    app->first_blood = true;
    // 0 is a valid index, so "none" has to be an empty optional. A reset that only wrote 0 would
    // fail the checks below.
    app->last_jump_pad = 0;
    app->last_teleport = 0;
    // Together with respawn_at and the killer this makes a dead player waiting to return. The next
    // level must start him alive, with none of it left.
    app->health.current = 0;
    app->respawn_at = 12.0f;
    app->death_killer = killer::World{};
    app->death_cause = "LAVA";
    app->air = 1.0f;
    app->last_frag_at = 3.0f;
    app->rail_hit_streak = true;
    app->game_time = 10.0f;

    ASSERT_TRUE(app->load_map("maps/b.bsp"));
    EXPECT_TRUE(app->hurt_zones.empty());
    EXPECT_TRUE(app->jump_pads.empty());
    EXPECT_TRUE(app->teleports.empty());
    EXPECT_TRUE(app->bots.empty());
    EXPECT_TRUE(app->projectiles.empty());
    EXPECT_TRUE(app->recent_explosions.empty());
    EXPECT_TRUE(app->particles.empty());
    EXPECT_FALSE(app->match_result);
    EXPECT_EQ(app->frags, 0u);
    EXPECT_EQ(app->deaths, 0u);
    EXPECT_EQ(app->shots_fired, 0u);
    EXPECT_FALSE(app->first_blood);
    EXPECT_FALSE(app->last_jump_pad);
    EXPECT_FALSE(app->last_teleport);
    // Compared with the maximum and not with a number, so the test holds whatever the full health
    // is.
    EXPECT_EQ(app->health.current, app->health.max);
    EXPECT_FALSE(app->respawn_at);
    EXPECT_FALSE(app->death_killer);
    EXPECT_TRUE(app->death_cause.empty());
    EXPECT_EQ(app->air, 12.0f);
    // Minus infinity puts the last frag infinitely far back, so at no game time does it count as
    // recent.
    EXPECT_EQ(app->last_frag_at, -std::numeric_limits<float>::infinity());
    EXPECT_FALSE(app->rail_hit_streak);
    // Both clocks start 3 after the load at 10.
    EXPECT_EQ(app->match_start, 13.0f);
    EXPECT_EQ(app->match_clock_origin, 13.0f);

    // A new bot never takes the id of one that left.
    app->add_bot("y", std::nullopt);
    // Bot x used up id 1, and the counter goes on across the load although the list was emptied.
    // Starting again at 1 could let something that still refers to x reach y. at() throws on an
    // empty list, where [] would be undefined behaviour.
    EXPECT_EQ(app->bots.at(0).id, 2u);
}

TEST(LoadMap, ATerrainLevelAfterAnArenaKeepsOnlyItsBotsRevivedOnTheIsland) {
    TempTree tree;
    BrushWorld a = arena_with_start();
    a.trigger("trigger_hurt", {{-600, -600, -600}, {-500, -500, -500}}, {{"dmg", "20"}});
    tree.write("data/maps/a.bsp", a.bytes());
    auto app = app_on(mount(tree));
    ASSERT_TRUE(app->load_map("maps/a.bsp"));
    // Without a zone here, the later check for an empty list would prove nothing.
    ASSERT_EQ(app->hurt_zones.size(), 1u);
    app->add_bot("x", std::nullopt);
    // More damage than the bot has health, so alive() further down can only hold if the bot was
    // revived.
    app->bots[0].health.take_damage(500);
    app->match_result = killer::Bot{"x"};
    app->health.current = 0;
    app->respawn_at = 3.0f;
    app->placed_props.emplace_back();
    app->game_time = 10.0f;

    ASSERT_TRUE(app->load_map("maps/br_reunion.bsp"));
    EXPECT_FALSE(app->world);
    EXPECT_TRUE(app->hurt_zones.empty());
    EXPECT_FALSE(app->match_result);
    EXPECT_EQ(app->health.current, app->health.max);
    EXPECT_FALSE(app->respawn_at);
    EXPECT_TRUE(app->placed_props.empty());
    ASSERT_EQ(app->bots.size(), 1u);
    const game::ArenaBot& bot = app->bots[0];
    EXPECT_TRUE(bot.alive());
    EXPECT_EQ(bot.state.name, "x");
    // The expected place is computed by the spawn function itself for the same terrain and game
    // time, which keeps the test free of fixed coordinates.
    EXPECT_EQ(bot.move.origin, terrain_bot_spawn(*app->terrain, 1, app->game_time).position);
}

// Four looped speakers cover a short name, a full path, a missing file and an undecodable one. A
// bad speaker costs a warning and never the level.
TEST(LoadMap, LoopedSpeakersPlayUntilTheNextLoad) {
    TempTree tree;
    tree.write("data/sound/hum.wav", testsupport::write_sine(testsupport::SoundFormat::Wav));
    tree.write("data/sound/bad.wav", "RIFF, but not really");
    BrushWorld a = arena_with_start();
    // Entities 5 to 8.
    a.entity(
        {{"classname", "target_speaker"}, {"noise", "hum.wav"}, {"spawnflags", "1"}, {"origin", "1 2 3"}});
    // A noise without the "sound/" folder gets it added, so this speaker and the one before name
    // the same file: two loops, but one sound in the bank.
    a.entity({{"classname", "target_speaker"}, {"noise", "sound/hum.wav"}, {"spawnflags", "1"}});
    a.entity({{"classname", "target_speaker"}, {"noise", "gone.wav"}, {"spawnflags", "1"}});
    a.entity({{"classname", "target_speaker"}, {"noise", "sound/bad.wav"}, {"spawnflags", "1"}});
    tree.write("data/maps/a.bsp", a.bytes());
    tree.write("data/maps/b.bsp", arena_with_start().bytes());
    const auto vfs = mount(tree);
    auto app = app_on(vfs);

    // Without a sound system the speakers are skipped silently.
    {
        // The start of a loop is logged at Debug. A capture at Info would miss that line, and the
        // check for its absence would pass for no reason.
        LogCapture capture(LogLevel::Debug);
        ASSERT_TRUE(app->load_map("maps/a.bsp"));
        EXPECT_FALSE(has_text_starting(capture, "speaker #"));
        EXPECT_TRUE(app->speaker_loops.empty());
    }

    app->sound = sound::SoundSystem::create(64, {.loopback = true}).value();
    LogCapture capture(LogLevel::Debug);
    // Loads the same map in the same App, so the sound system is the only difference from the
    // block above.
    ASSERT_TRUE(app->load_map("maps/a.bsp"));
    EXPECT_EQ(app->speaker_loops.size(), 2u);
    EXPECT_EQ(app->sound->loop_count(), 2u);
    EXPECT_EQ(app->sound->bank_size(), 1u);  // one sound under one path
    EXPECT_TRUE(
        capture.contains(LogLevel::Debug, "speaker #5: loop 'sound/hum.wav' démarré @ [1.0, 2.0, 3.0]"));
    // The warning shows the noise as the map spells it, while the read that failed used the path
    // with the folder added.
    EXPECT_TRUE(capture.contains(LogLevel::Warn, fmt::format("speaker #7: noise 'gone.wav' introuvable: {}",
                                                             vfs->read("sound/gone.wav").error())));
    EXPECT_TRUE(capture.contains(LogLevel::Warn,
                                 "speaker #8: chargement 'sound/bad.wav' KO: parse: audio: décodage de "
                                 "'sound/bad.wav' échoué: Format not "
                                 "recognised."));
    // Only speakers that really started are counted: 2 of the 4 in the map.
    EXPECT_TRUE(capture.contains(
        LogLevel::Info, "world: 0 jump pad(s), 0 téléporteur(s), 0 hurt zone(s), 2 speaker(s) loopés"));

    ASSERT_TRUE(app->load_map("maps/b.bsp"));
    EXPECT_TRUE(app->speaker_loops.empty());
    // Checked in the sound system as well as in the App, since dropping the App's list alone could
    // leave the loops playing.
    EXPECT_EQ(app->sound->loop_count(), 0u);
}

TEST(LoadMap, TheWorldspawnMusicPlays) {
    TempTree tree;
    tree.write("data/music/theme.ogg", testsupport::write_sine(testsupport::SoundFormat::Ogg));
    tree.write("data/music/bad.ogg", "OggS, but not really");
    struct Case {
        std::string music;
        bool playing;
        LogLevel level;
        std::string line;  // {} is the read error
    };
    // The last line has no placeholder and stops after "KO: ", so the decoder's own message is
    // left unchecked.
    const Case cases[] = {
        {"music/theme.ogg", true, LogLevel::Info, "music: 'music/theme.ogg' lancée"},
        {"music/gone.ogg", false, LogLevel::Warn, "music 'music/gone.ogg' introuvable: {}"},
        {"music/bad.ogg", false, LogLevel::Warn, "music 'music/bad.ogg' KO: "},
    };
    // All maps are written before the tree is mounted for the loads in the second loop.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        BrushWorld w;
        w.box({-64, -64, -16}, {64, 64, 0});
        // The first worldspawn with the key counts.
        w.entity({{"classname", "worldspawn"}});
        w.entity({{"classname", "worldspawn"}, {"music", cases[i].music}});
        // A good track after the one under test. If a missing or broken file made the loader go on
        // to the next worldspawn, this one would play and the two failing cases would show it.
        w.entity({{"classname", "worldspawn"}, {"music", "music/theme.ogg"}});
        tree.write(fmt::format("data/maps/m{}.bsp", i), w.bytes());
    }
    const auto vfs = mount(tree);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // A new App for each case, so that music started by the first cannot pass for music of the
        // next.
        auto app = app_on(vfs);
        app->sound = sound::SoundSystem::create(64, {.loopback = true}).value();
        LogCapture capture(LogLevel::Info);
        ASSERT_TRUE(app->load_map(fmt::format("maps/m{}.bsp", i)));
        app->sound->feed_music_for_test();
        EXPECT_EQ(app->sound->music_playing(), c.playing) << c.music;
        // Only a line ending in the placeholder is formatted. fmt::runtime is needed because the
        // format string is not known at compile time.
        const std::string want =
            c.line.ends_with("{}") ? fmt::format(fmt::runtime(c.line), vfs->read(c.music).error()) : c.line;
        bool found = false;
        // Level and text must match in the same line, which has_text_starting cannot check because
        // it sees only the text.
        for (const auto& line : capture.lines()) {
            found = found || (line.level == c.level && line.text.starts_with(want));
        }
        EXPECT_TRUE(found) << want;
    }
}

// --- The whole program ----------------------------------------------------------------------

TEST(KrforgeLevel, TheStartMapLoadsWithItsBots) {
    // The program opens a window, which needs a display; without one the test is skipped instead
    // of failing.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempTree tree;
    BrushWorld w = arena_with_start();
    // The pack below holds this weapon's model, which gives exactly "1 chargés, 0 manquants" in
    // the pickup line.
    w.entity({{"classname", "weapon_railgun"}, {"origin", "0 64 8"}});
    testsupport::Md3Spec railgun;
    railgun.surfaces.push_back({});
    const auto result = testsupport::run_small_game(
        KR_KRFORGE, tree,
        testsupport::Pk3Writer()
            .add("maps/fixture.bsp", w.bytes())
            .add("models/weapons2/railgun/railgun.md3", testsupport::write_md3(railgun)),
        {"--map", "maps/fixture.bsp", "--bots", "2"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // Each line is searched for on its own, so their order in the output is not checked.
    for (const std::string_view line : {
             "map `maps/fixture.bsp` chargée",
             "pickups: 1 chargés, 0 manquants",
             "addbot: 'bot01' spawné à ",
             "spawn initial : 2 bot(s) demandés, 2 effectivement présents",
         }) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    }
    // Three rig requests (the level's and each bot's) without a character folder: one report.
    const auto count = [&](std::string_view text) {
        // Each search resumes one character after the last match.
        std::size_t n = 0;
        for (std::size_t at = result.out.find(text); at != std::string::npos;
             at = result.out.find(text, at + 1))
            ++n;
        return n;
    };
    // The pack has one .md3 but none under models/players/, so the report takes its shorter form.
    // The first failed search sets rig_miss, and the later requests in load_player_rig return
    // before they search or report again.
    EXPECT_EQ(count("player rig: VFS ne contient AUCUN .md3 sous models/players/"), 1u) << result.out;
    EXPECT_EQ(count("spawné SANS rig MD3"), 2u) << result.out;
}

// The sky shader "textures/sky/test" and its far box "env/test": six 4 x 4 blue faces.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> skybox_files() {
    const std::string script = "textures/sky/test { surfaceparm sky\n skyparms env/test - - }\n";
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files{
        {"scripts/sky.shader", {script.begin(), script.end()}}};
    std::vector<std::uint8_t> blue;
    // 16 pixels of four bytes each, opaque blue: the 64 bytes of a 4 x 4 image.
    for (int i = 0; i < 16; ++i) blue.insert(blue.end(), {0, 0, 255, 255});
    // A cubemap needs all six faces. "_rt" is also the one named in the error when a whole set is
    // missing, as the last test expects.
    for (const char* suffix : {"_rt", "_lf", "_up", "_dn", "_ft", "_bk"})
        files.emplace_back(fmt::format("env/test{}.tga", suffix), testsupport::write_tga(4, 4, blue));
    return files;
}

// A level without a sky of its own gets the procedural sky, not the previous level's skybox.
TEST(LevelGpu, TheNextLevelDoesNotKeepThePreviousSkybox) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempTree tree;
    BrushWorld with_sky = arena_with_start();
    with_sky.shader("textures/sky/test", 0, 0x4);
    tree.write("data/maps/a.bsp", with_sky.bytes());
    tree.write("data/maps/b.bsp", arena_with_start().bytes());
    for (const auto& [path, bytes] : skybox_files()) tree.write("data/" + path, bytes);
    auto app = app_on(mount(tree));
    ASSERT_TRUE(app->cvars->set("r_fullscreen", "0"));
    // Takes the default forced cubemap out of play, so that each map's own shader decides the sky.
    ASSERT_TRUE(app->cvars->set("r_skybox", ""));
    EventLoop loop;
    app->dispatch_event(loop, loop_event::Resumed{});  // opens the window, loads maps/a.bsp
    ASSERT_TRUE(app->renderer);
    // The first sky must really be there; otherwise the final check would pass with nothing to
    // clear.
    ASSERT_TRUE(app->renderer->sky.cubemap);
    EXPECT_EQ(app->renderer->sky.cubemap->name, "env/test");
    // Starts after the first level has loaded, so the line looked for can only come from the
    // second.
    LogCapture capture(LogLevel::Info);
    ASSERT_TRUE(app->load_map("maps/b.bsp"));
    EXPECT_TRUE(capture.contains(LogLevel::Info, "sky: aucune cubemap déclarée — ciel procédural"));
    EXPECT_FALSE(app->renderer->sky.cubemap);
}

// The default r_skybox names a cubemap the data lacks: the map's own sky shader is tried next
// and its far box becomes the sky.
TEST(KrforgeLevel, TheMapSkyShaderGivesTheSkyboxWhenTheForcedOneFails) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempTree tree;
    BrushWorld w = arena_with_start();
    w.shader("textures/sky/test", 0, 0x4);
    testsupport::Pk3Writer pk3;
    pk3.add("maps/fixture.bsp", w.bytes());
    for (const auto& [path, bytes] : skybox_files()) pk3.add(path, bytes);
    // The folder given with --base is the one above basekr, so the pack has to lie one level
    // further down.
    pk3.write(tree.path("base/basekr/pak0.pk3"));
    tree.write("cfg/kr-forge/krconfig.cfg", "seta r_fullscreen \"0\"\n");
    testsupport::EnvChanges env = testsupport::isolated_game_env(tree.root());
    env["KR_AUTOSHOT"] = "0";
    const auto result =
        testsupport::run_process(KR_KRFORGE,
                                 {"--map", "maps/fixture.bsp", "--bots", "0", "--base",
                                  tree.path("base").string(), "--width", "64", "--height", "48"},
                                 env, tree.root().string());
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // The lines follow the fallback step by step: the forced cubemap is tried, fails on its first
    // face, the map's shader names another, and that one is put to use.
    for (const std::string_view line : {
             "sky: cubemap forcée via r_skybox = 'env/skybox_clouds'",
             "sky cubemap 'env/skybox_clouds' KO: renderer: cubemap: face 'env/skybox_clouds_rt' KO: ",
             "sky shader 'textures/sky/test' → cubemap 'env/test'",
             "sky cubemap: 'env/test' activée",
         }) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    }
    // The search must end at the map's own box and not go on to the procedural sky.
    EXPECT_EQ(result.out.find("fallback procédural"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace kr::engine
