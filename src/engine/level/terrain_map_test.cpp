// Terrain levels: where the player starts, the load on a windowless App (the island when the
// level's files are missing), and the whole program drawing the island without any game data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/level/level.hpp"
#include "engine/match/test_util.hpp"
#include "support/glb_writer.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/temp_tree.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;

// 201 x 201 samples 10 units apart from (-1000, -1000), flat at height 0.
terrain::Heightmap plain(std::vector<terrain::Poi> pois) {
    testsupport::HeightmapSpec spec;
    spec.width = spec.height = 201;
    spec.units_per_sample = 10.0f;
    spec.origin_x = spec.origin_y = -1000.0f;
    terrain::Heightmap map = testsupport::make_heightmap(spec);
    map.meta.pois = std::move(pois);
    return map;
}

terrain::Poi place(const char* name, float x, float y, std::uint8_t tier) {
    return {name, terrain::PoiKind::Town, x, y, 100.0f, tier};
}

TEST(TerrainSpawn, ThePlayerStartsAtAMajorPlaceFacingTheMapCentre) {
    const struct {
        const char* what;
        std::vector<terrain::Poi> pois;
        float time;
        glm::vec3 position;
        float yaw;
    } cases[] = {
        // The map centre is (5, 5): half the samples times the cell size from the origin.
        {"the first place of tier 3 at time 0",
         {place("minor", 500, 0, 2), place("east", 505, 5, 3), place("north", 5, 505, 4)},
         0.0f,
         {505, 5, 80},
         180.0f},
        {"the clock's bits pick among them",
         {place("east", 505, 5, 3), place("north", 5, 505, 4)},
         std::bit_cast<float>(std::uint32_t{3}),
         {5, 505, 80},
         -90.0f},
        {"no major place: the centre, yaw 0", {place("minor", 500, 0, 2)}, 0.0f, {5, 5, 80}, 0.0f},
    };
    for (const auto& c : cases) {
        const TerrainSpawn spawn = terrain_player_spawn(plain(c.pois), c.time);
        EXPECT_NEAR(spawn.position.x, c.position.x, 1e-3f) << c.what;
        EXPECT_NEAR(spawn.position.y, c.position.y, 1e-3f) << c.what;
        EXPECT_NEAR(spawn.position.z, c.position.z, 1e-3f) << c.what;
        EXPECT_NEAR(spawn.yaw, c.yaw, 1e-3f) << c.what;
    }
}

TEST(TerrainZone, SixPhasesStartingAtTheMeanOfThePlacesOfTier2) {
    const terrain::BrZone zone =
        terrain_zone({place("a", 100, 0, 2), place("b", 300, 40, 4), place("minor", -9000, -9000, 1)});
    const std::vector<terrain::ZonePhase> phases = {
        {240, 18000, 12000, 2, 2}, {180, 12000, 6000, 5, 3}, {120, 6000, 3000, 10, 3},
        {90, 3000, 1200, 20, 4},   {60, 1200, 400, 50, 4},   {30, 400, 50, 100, 4},
    };
    EXPECT_EQ(zone.phases, phases);
    EXPECT_EQ(zone.current, 0u);
    EXPECT_EQ(zone.elapsed, 0.0f);
    EXPECT_EQ(zone.start_center, glm::vec3(200, 20, 0));
    // The end is one of the two places of tier 2 or more.
    EXPECT_TRUE(zone.end_center == glm::vec3(100, 0, 0) || zone.end_center == glm::vec3(300, 40, 0));
    // Without such places the zone is centred on the origin.
    EXPECT_EQ(terrain_zone({place("minor", 50, 50, 1)}).start_center, glm::vec3(0.0f));
}

TEST(BrPickupPlaces, TierSetsAroundThePlacesWithPowerupsOnlyWithoutBots) {
    // The island's places on a flat plain: the quad is the only powerup, one at each tier-4 place.
    std::size_t tier[5] = {};
    for (const terrain::Poi& poi : terrain::default_pois()) ++tier[std::min<std::size_t>(poi.tier, 4)];
    ASSERT_EQ(tier[4], 8u);
    const struct {
        const char* name;
        bool bots;
        std::size_t want;
    } cases[] = {
        {"br_reunion", false, 8},
        {"br_reunion", true, 4 * tier[2] + 4 * tier[3] + 5 * tier[4]},
        {"ReUnion", false, 0},
        {"ReUnion", true, 4 * tier[2] + 4 * tier[3] + 4 * tier[4]},
    };
    for (const auto& c : cases) {
        terrain::Heightmap map = plain(terrain::default_pois());
        map.meta.name = c.name;
        const std::vector<BrPickupPlace> items = br_pickup_places(map, c.bots);
        EXPECT_EQ(items.size(), c.want) << c.name << " bots " << c.bots;
        for (const BrPickupPlace& item : items) {
            EXPECT_EQ(item.spec.respawn_delay, 9999.0f) << item.model;
            if (!c.bots) {
                EXPECT_EQ(item.model, "models/powerups/instant/quad.md3");
            }
            if (item.spec.kind == game::PickupKind::Powerup) {
                EXPECT_EQ(item.spec.powerup_seconds, 30.0f);
            }
        }
    }

    // Place k's set on a circle of radius sin(k)·30 + 100, 30 units above the ground.
    terrain::Heightmap map = plain({place("minor", 0, 0, 1), place("major", 100, 0, 4)});
    const std::vector<BrPickupPlace> items = br_pickup_places(map, true);
    ASSERT_EQ(items.size(), 5u);
    const float r = std::sin(1.0f) * 30.0f + 100.0f;
    EXPECT_EQ(items[0].model, "models/powerups/instant/quad.md3");
    EXPECT_NEAR(items[0].position.x, 100.0f + r, 1e-3f);
    EXPECT_NEAR(items[0].position.y, 0.0f, 1e-3f);
    EXPECT_NEAR(items[0].position.z, 30.0f, 1e-3f);
    EXPECT_EQ(items[2].model, "models/weapons2/railgun/railgun.md3");
    EXPECT_EQ(items[2].spec.kind, game::PickupKind::Weapon);
    EXPECT_EQ(items[2].spec.sub_kind, game::value_of(game::Weapon::Railgun));
    EXPECT_NEAR(items[2].position.x, 100.0f + r * std::cos(0.4f * 6.2831855f), 1e-3f);
    EXPECT_NEAR(items[2].position.y, r * std::sin(0.4f * 6.2831855f), 1e-3f);
    EXPECT_EQ(items[1].spec.cap, 200);  // the mega health
}

TEST(LandmarkBeacons, FourAboveEachPlaceOfTier4InItsKindsColour) {
    terrain::Heightmap map = plain({{"c", terrain::PoiKind::City, 0, 0, 1, 4},
                                    {"b", terrain::PoiKind::Beach, 100, 0, 1, 4},
                                    {"f", terrain::PoiKind::Forest, 200, 0, 1, 4},
                                    {"v", terrain::PoiKind::Volcano, 300, 0, 1, 3}});
    const std::vector<LightRequest> beacons = landmark_beacons(map, 5.0f);
    ASSERT_EQ(beacons.size(), 12u);
    const struct {
        std::size_t index;
        glm::vec3 position;
        glm::vec3 colour;
        float intensity;
    } cases[] = {
        {0, {0, 0, 100}, {1.0f, 0.85f, 0.3f}, 4.0f},
        {3, {0, 0, 700}, {1.0f, 0.85f, 0.3f}, 4.0f},
        {5, {100, 0, 300}, {0.4f, 0.85f, 1.0f}, 3.5f},
        {10, {200, 0, 500}, {1.0f, 0.85f, 0.3f}, 3.5f},
    };
    for (const auto& c : cases) {
        const LightRequest& light = beacons[c.index];
        EXPECT_EQ(light.position, c.position) << c.index;
        EXPECT_EQ(light.colour, c.colour) << c.index;
        EXPECT_EQ(light.intensity, c.intensity) << c.index;
        EXPECT_EQ(light.radius, 300.0f) << c.index;
        EXPECT_EQ(light.spawn_time, 5.0f) << c.index;
        EXPECT_EQ(light.life, 9999.0f) << c.index;
    }
    // The island: eight places of tier 4.
    EXPECT_EQ(landmark_beacons(plain(terrain::default_pois()), 0.0f).size(), 32u);
}

TEST(PropLightRequests, EachPropTurnsAndScalesItsModelsLights) {
    PlacedProp statue;
    statue.name = "statue";
    statue.position = {10, 20, 30};
    PlacedProp rock;
    rock.name = "rock";
    rock.position = {100, 200, 300};
    rock.yaw = 1.5707964f;  // a quarter turn
    rock.scale = 2.0f;
    PlacedProp medkit = rock;
    medkit.name = "medkit";
    const std::vector<PlacedProp> props = {statue, rock, medkit};
    const std::map<std::string, std::vector<model::GlbLight>> lights = {
        {"rock",
         {{{1, 2, 3}, {1, 0, 0}, 200.0f, 100.0f},
          {{0, 0, 0}, {0, 1, 0}, 1.0f, 0.0f},
          {{0, 0, 0}, {0, 0, 1}, 1e6f, 1000.0f}}},
        {"statue", {{{0, 5, 0}, {1, 1, 1}, 100.0f, 10.0f}}},
        {"medkit", {{{0, 0, 0}, {1, 1, 1}, 100.0f, 10.0f}}},  // not a lit prop
        {"grass_proc", {}},
    };
    const std::vector<LightRequest> out = prop_light_requests(props, lights, 7.0f);
    ASSERT_EQ(out.size(), 4u);
    const struct {
        glm::vec3 position;
        float radius;
        float intensity;
        glm::vec3 colour;
    } want[] = {
        // Rock lights first: model x becomes world y, model z world x, model y the height.
        {{100 + 2 * 3, 200 + 2 * 1, 300 + 2 * 2}, 200, 2, {1, 0, 0}},
        {{100, 200, 300}, 300, 0.5f, {0, 1, 0}},
        {{100, 200, 300}, 800, 5, {0, 0, 1}},
        {{10, 20, 35}, 50, 1, {1, 1, 1}},
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_NEAR(out[i].position.x, want[i].position.x, 1e-3f) << i;
        EXPECT_NEAR(out[i].position.y, want[i].position.y, 1e-3f) << i;
        EXPECT_NEAR(out[i].position.z, want[i].position.z, 1e-3f) << i;
        EXPECT_EQ(out[i].radius, want[i].radius) << i;
        EXPECT_EQ(out[i].intensity, want[i].intensity) << i;
        EXPECT_EQ(out[i].colour, want[i].colour) << i;
        EXPECT_EQ(out[i].spawn_time, 7.0f) << i;
        EXPECT_EQ(out[i].life, 9999.0f) << i;
    }
}

std::unique_ptr<App> island_app(const char* br_bots, std::uint8_t initial_bots) {
    auto app = testing_match::make_solo_app();
    EXPECT_TRUE(app->cvars->set("br_bots", br_bots));
    app->initial_bots = initial_bots;
    return app;
}

bool at_terrain_place(const App& app, std::size_t n) {
    const game::ArenaBot& bot = app.bots[n];
    return bot.move.origin == terrain_bot_spawn(*app.terrain, n + 1, app.game_time).position &&
           bot.state.position == bot.move.origin && bot.alive() && !bot.death_time && bot.dead == 0;
}

TEST(LoadTerrainMap, WithoutItsFilesTheIslandIsInstalledAndThePlayerStandsOnIt) {
    auto app = island_app("0", 3);
    app->world.emplace();
    testsupport::LogCapture log(LogLevel::Info);
    EXPECT_TRUE(app->load_map("maps/br_nowhere.bsp"));
    bool warned = false;
    for (const auto& line : log.lines())
        warned = warned || (line.level == LogLevel::Warn &&
                            line.text.starts_with("BR: load_from_files('assets/maps/br_nowhere') échec : ") &&
                            line.text.find(" — fallback terrain synthétique (") != std::string::npos);
    EXPECT_TRUE(warned);
    ASSERT_TRUE(app->terrain);
    EXPECT_EQ(app->terrain->meta.name, "br_reunion");
    EXPECT_EQ(app->terrain->width, 2400u);
    EXPECT_FALSE(app->world);
    // Saint-Denis, the island's first place of tier 3 or more.
    const TerrainSpawn spawn = terrain_player_spawn(*app->terrain, 0.0f);
    EXPECT_NEAR(spawn.position.x, -3655.3755f, 1e-3f);
    EXPECT_EQ(app->player_move.origin, spawn.position);
    EXPECT_EQ(app->player_move.angles, glm::vec3(0.0f, spawn.yaw, 0.0f));
    EXPECT_EQ(app->spawn_protection_until, 2.0f);

    // br_bots 0: no zone and no bots, the command-line ones given up.
    EXPECT_TRUE(log.contains(LogLevel::Info, "BR: ring initialisé — phase 0, 32 POI sur la carte"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "BR: réunion vide (br_bots = 0) — pas de spawn de bots"));
    EXPECT_FALSE(app->zone);
    EXPECT_TRUE(app->bots.empty());
    EXPECT_EQ(app->initial_bots, 0u);
    // Without a renderer nothing is scattered and no pickup is made; the generic set ran.
    EXPECT_TRUE(app->placed_props.empty());
    EXPECT_TRUE(app->pickups.empty());
    for (const auto& text : log.texts()) EXPECT_FALSE(text.starts_with("BR pickups:")) << text;
}

TEST(LoadTerrainMap, TheIslandsBotsJoinOnceAndComeBackAliveOnTheNextLoadAndARestart) {
    auto app = island_app("1", 3);
    {
        testsupport::LogCapture log(LogLevel::Info);
        app->load_map("br_reunion");
        EXPECT_TRUE(log.contains(LogLevel::Info, "BR: spawn initial 3 bot(s) demandés, 3 effectifs"));
        // The Réunion set registers its two meshes even without a renderer.
        EXPECT_TRUE(log.contains(LogLevel::Info,
                                 "grass_proc: mesh procédural généré (12 verts, 18 idx, radius 29.15)"));
        EXPECT_TRUE(log.contains(LogLevel::Info,
                                 "rock_proc: mesh procédural généré (60 verts, 60 idx, radius 45.73)"));
    }
    EXPECT_TRUE(app->prop_lights.at("grass_proc").empty());
    EXPECT_TRUE(app->prop_lights.at("rock_proc").empty());
    ASSERT_EQ(app->bots.size(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(app->bots[n].state.name, fmt::format("brbot{:02}", n + 1));
        EXPECT_EQ(app->bots[n].state.skill, game::bot_tier_for_skill(3));
        EXPECT_TRUE(at_terrain_place(*app, n)) << n;
    }
    ASSERT_TRUE(app->zone);
    EXPECT_EQ(app->zone->phases.size(), 6u);
    EXPECT_EQ(app->initial_bots, 0u);

    // The match goes on: a bot dies, another wanders off, the zone closes in.
    const auto play = [&app] {
        app->game_time += 40.0f;
        app->bots[0].health.take_damage(500);
        app->bots[0].dead = 1;
        app->bots[0].death_time = app->game_time;
        app->bots[1].move.origin += glm::vec3(900.0f);
        app->bots[2].frags = 4;
        app->zone->current = 3;
        app->health.current = 0;
        app->match_result = killer::Bot{"brbot02"};
    };
    const std::vector<std::uint32_t> ids = {app->bots[0].id, app->bots[1].id, app->bots[2].id};

    // A second load spawns none and brings the three back at this level's places.
    play();
    app->load_map("br_reunion");
    ASSERT_EQ(app->bots.size(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(app->bots[n].id, ids[n]);
        EXPECT_TRUE(at_terrain_place(*app, n)) << n;
        EXPECT_EQ(app->bots[n].frags, 0u);
        EXPECT_EQ(app->bots[n].spawn_protection_until, app->game_time + 2.0f);
    }
    EXPECT_EQ(app->zone->current, 0u);
    EXPECT_FALSE(app->match_result);
    EXPECT_EQ(app->health.current, app->health.max);

    // A restart does the same without reloading.
    play();
    app->restart_match();
    for (std::size_t n = 0; n < 3; ++n) EXPECT_TRUE(at_terrain_place(*app, n)) << n;
    EXPECT_EQ(app->zone->current, 0u);
    EXPECT_FALSE(app->match_result);
    EXPECT_EQ(app->health.current, app->health.max);
    const TerrainSpawn spawn = terrain_player_spawn(*app->terrain, app->game_time);
    EXPECT_EQ(app->player_move.origin, spawn.position);
    EXPECT_EQ(app->player_move.angles, glm::vec3(0.0f, spawn.yaw, 0.0f));
    EXPECT_EQ(app->spawn_protection_until, app->game_time + 2.0f);
}

// The three files of a 32 x 32 terrain level under assets/maps, every sample at `value` (z from
// -200 to 1228, water at 4), with the given places.
void write_terrain_level(const testsupport::TempTree& tree, std::string_view name, std::uint16_t value,
                         const nlohmann::json& pois) {
    nlohmann::json meta = testsupport::terrain_meta_json(32, 32);
    meta["pois"] = pois;
    tree.write(fmt::format("assets/maps/{}.terrain.json", name), meta.dump());
    const std::vector<std::uint16_t> samples(32 * 32, value);
    tree.write(fmt::format("assets/maps/{}.r16", name), testsupport::encode_r16(samples));
}

std::size_t count_named(const std::vector<PlacedProp>& props, std::string_view name) {
    std::size_t n = 0;
    for (const PlacedProp& prop : props) n += prop.name == name;
    return n;
}

// A real renderer: the models registered, the scatters placed, their lights and the beacons
// kept as level lights, the terrain handed over; the next level starts without those lights.
TEST(LoadTerrainMapGpu, TheRendererGetsTheDecorationItsLightsAndTheTerrain) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    testsupport::TempTree tree;
    tree.write("assets/models/rock.glb",
               testsupport::prop_glb({.vertices = 3, .spacing = 4.0f, .lights = 1}));
    tree.write("assets/models/statue.glb",
               testsupport::prop_glb({.vertices = 3, .spacing = 4.0f, .lights = 2}));
    tree.write("assets/models/statue_femme.glb", testsupport::prop_glb({.vertices = 3, .spacing = 4.0f}));
    // About 300 units high, a city of tier 4, a town of tier 3 and a beach of tier 2.
    write_terrain_level(tree, "br_hills", 22946, nlohmann::json::parse(R"([
        {"name": "ville", "kind": "City", "x": 50, "y": 100, "radius": 50, "tier": 4},
        {"name": "bourg", "kind": "Town", "x": 150, "y": 100, "radius": 50, "tier": 3},
        {"name": "plage", "kind": "Beach", "x": 100, "y": 200, "radius": 50, "tier": 2}])"));
    // At height 0, under the water line's margin.
    write_terrain_level(tree, "br_drowned", 9178, nlohmann::json::array());
    const testsupport::WorkingFolder here(tree.root());

    auto window =
        gpu::Window::create({.title = "kr-terrain-test", .width = 32, .height = 24, .hidden = true}, {});
    ASSERT_TRUE(window);
    auto made = renderer::Renderer::create(window.value());
    ASSERT_TRUE(made);
    auto app = island_app("1", 0);
    app->renderer.emplace(std::move(made).value());

    testsupport::LogCapture log(LogLevel::Info);
    app->load_map("br_hills");
    EXPECT_TRUE(log.contains(LogLevel::Info, "BR: terrain `br_hills` chargé depuis disque (32×32 samples)"));
    const std::size_t rocks = count_named(app->placed_props, "rock");
    EXPECT_GT(rocks, 0u);
    EXPECT_TRUE(log.contains(LogLevel::Info, fmt::format("BR: {} rochers disséminés sur le terrain", rocks)));
    EXPECT_EQ(count_named(app->placed_props, "statue"), 2u);
    EXPECT_EQ(count_named(app->placed_props, "statue_femme"), 1u);
    EXPECT_EQ(app->placed_props.size(), rocks + 3);
    for (const PlacedProp& prop : app->placed_props) EXPECT_TRUE(prop.generated) << prop.name;
    // One light per rock, two per statue, four beacons over the city.
    EXPECT_EQ(app->renderer->dlights.level.size(), rocks + 2 * 2 + 4);
    EXPECT_TRUE(app->renderer->dlights.timed.empty());
    // Without MD3 drawing every item model is missing: four, four and five around the places.
    EXPECT_TRUE(log.contains(LogLevel::Info, "BR pickups: 0 placés sur 3 POI (13 assets manquants)"));
    EXPECT_TRUE(app->renderer->terrain);
    EXPECT_TRUE(app->zone);

    log.clear();
    app->load_map("br_drowned");
    EXPECT_TRUE(log.contains(LogLevel::Info, "BR: 0 rochers disséminés sur le terrain"));
    EXPECT_TRUE(app->placed_props.empty());
    EXPECT_TRUE(app->renderer->dlights.level.empty());
    app->renderer.reset();
}

std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(KrforgeLevel, TheBuiltInIslandShowsWithoutAnyGameData) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    testsupport::TempTree tree;
    tree.write("base/.keep", "");
    tree.write("cfg/kr-forge/krconfig.cfg", "seta r_fullscreen \"0\"\n");
    testsupport::EnvChanges env = testsupport::isolated_game_env(tree.root());
    env["KR_AUTOSHOT"] = "3";
    const auto result = testsupport::run_process(
        KR_KRFORGE,
        {"--map", "br_reunion", "--base", tree.path("base").string(), "--width", "640", "--height", "480"},
        env, tree.root().string());
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("terrain-gpu: pipeline créé, terrain 2400×2200 = 1330 chunks max"),
              std::string::npos)
        << result.out;

    // The screenshot (BGRA from the top row): the lower half is the island's sand and green,
    // where the clear colour would be blue above all. The part looked at lies below the
    // crosshair, between the HUD's radar and its weapon panel, left of the minimap (x >= 380).
    const auto shot = read_all(tree.path("cfg/kr-forge/screenshots/shot-0001.tga"));
    ASSERT_GE(shot.size(), 18u + 640 * 480 * 4) << result.out;
    std::size_t ground = 0;
    for (std::size_t y = 260; y < 380; ++y)
        for (std::size_t x = 160; x < 380; ++x) {
            const std::uint8_t* p = shot.data() + 18 + (y * 640 + x) * 4;
            if (p[2] > p[0] && p[1] > p[0]) ++ground;  // red and green over blue
        }
    EXPECT_GT(ground, 220u * 120u * 9 / 10);
}

TEST(KrforgeLevel, TheIslandsCommandLineBotsJoinWhenBrBotsIsOn) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    testsupport::TempTree tree;
    tree.write("base/.keep", "");
    tree.write("cfg/kr-forge/krconfig.cfg", "seta r_fullscreen \"0\"\nseta br_bots \"1\"\n");
    testsupport::EnvChanges env = testsupport::isolated_game_env(tree.root());
    env["KR_AUTOSHOT"] = "1";
    const auto result =
        testsupport::run_process(KR_KRFORGE,
                                 {"--map", "br_reunion", "--bots", "2", "--base", tree.path("base").string(),
                                  "--width", "64", "--height", "48"},
                                 env, tree.root().string());
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    for (const std::string_view line : {
             "BR: ring initialisé — phase 0, 32 POI sur la carte",
             "BR: spawn initial 2 bot(s) demandés, 2 effectifs",
             "addbot: 'brbot02' spawné à ",
         }) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    }
}

}  // namespace
}  // namespace kr::engine
