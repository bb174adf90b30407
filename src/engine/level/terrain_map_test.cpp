// Terrain levels: where the player starts, the load on a windowless App (the island when the
// level's files are missing), and the whole program drawing the island without any game data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/level/level.hpp"
#include "engine/match/test_util.hpp"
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

TEST(LoadTerrainMap, WithoutItsFilesTheIslandIsInstalledAndThePlayerStandsOnIt) {
    auto app = testing_match::make_solo_app();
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
        {"--map", "br_reunion", "--base", tree.path("base").string(), "--width", "64", "--height", "48"}, env,
        tree.root().string());
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("terrain-gpu: pipeline créé, terrain 2400×2200 = 1330 chunks max"),
              std::string::npos)
        << result.out;

    // The screenshot (BGRA from the top row): the lower half is the island's sand and green,
    // where the clear colour would be blue above all.
    const auto shot = read_all(tree.path("cfg/kr-forge/screenshots/shot-0001.tga"));
    ASSERT_GE(shot.size(), 18u + 64 * 48 * 4) << result.out;
    std::size_t ground = 0;
    for (std::size_t y = 24; y < 48; ++y)
        for (std::size_t x = 0; x < 64; ++x) {
            const std::uint8_t* p = shot.data() + 18 + (y * 64 + x) * 4;
            if (p[2] > p[0] && p[1] > p[0]) ++ground;  // red and green over blue
        }
    EXPECT_GT(ground, 64u * 24u * 9 / 10);
}

}  // namespace
}  // namespace kr::engine
