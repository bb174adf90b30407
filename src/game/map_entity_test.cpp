/*
 * Feeds small hand-written entity texts through read_map_entities and checks the records, spawn
 * lists and log lines that come out. map_with builds a map with numbered models, and single_entity
 * wraps one set of pairs in braces and returns the one record read. The table-driven cases print
 * their input on failure, so a broken row can be found from the message.
 */
#include "game/map_entity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/log_capture.hpp"

namespace kr::game {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Each model gets bounds computed from its own index, so a lookup of the wrong model can't pass:
// model 2 has mins (2, -2, 20) and maxs (3, 0, 25).
bsp::Bsp map_with(std::string entity_text, std::size_t model_count = 0) {
    bsp::Bsp map;
    map.entity_text = std::move(entity_text);
    for (std::size_t i = 0; i < model_count; ++i) {
        const float f = static_cast<float>(i);
        map.models.push_back({glm::vec3(f, -f, 10 * f), glm::vec3(f + 1, 2 - f, 10 * f + 5), 0, 0, 0, 0});
    }
    return map;
}

// The count is checked with EXPECT, which doesn't stop the test, so an empty result returns a
// default entity instead of calling front() on an empty vector.
MapEntity single_entity(std::string pairs, std::size_t model_count = 0) {
    const MapEntities read = read_map_entities(map_with("{\n" + pairs + "\n}\n", model_count));
    EXPECT_EQ(read.entities.size(), 1u);
    return read.entities.empty() ? MapEntity{} : read.entities.front();
}

// Every row runs against three models, making "*2" the last valid name and "*3" the first one past
// the end. The final row is 2^64 + 1, which would wrap to the valid index 1 in 64-bit arithmetic
// if overflow went unnoticed. Each name is tried twice, directly and through a whole entity.
TEST(MapEntities, InlineModelBoundsComeOnlyFromAValidIndex) {
    struct Case {
        std::string_view model;
        std::optional<std::size_t> index;
    };
    const Case cases[] = {
        {"*0", 0},
        {"*2", 2},
        {"*+2", 2},
        {"*02", 2},
        {"*3", {}},
        {"*", {}},
        {"*+", {}},
        {"*-1", {}},
        {"*++1", {}},
        {"* 1", {}},
        {"*1 ", {}},
        {"*1a", {}},
        {"2", {}},
        {"", {}},
        {"*99999999999999999999999999", {}},
        {"*18446744073709551617", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inline_model_index(c.model, 3), c.index) << c.model;
        const MapEntity e =
            single_entity(fmt::format("\"classname\" \"func_door\" \"model\" \"{}\"", c.model), 3);
        // The model text must survive as written whether or not it names a model, including the
        // empty string, which is not the same as an absent key.
        ASSERT_EQ(e.model, std::string(c.model));
        if (c.index) {
            const float f = static_cast<float>(*c.index);
            EXPECT_EQ(e.bounds_mins, glm::vec3(f, -f, 10 * f)) << c.model;
            EXPECT_EQ(e.bounds_maxs, glm::vec3(f + 1, 2 - f, 10 * f + 5)) << c.model;
        } else {
            // Rejected names must leave the inverted infinite box, not zeros, which could pass for
            // real bounds.
            EXPECT_EQ(e.bounds_mins, glm::vec3(kInf)) << c.model;
            EXPECT_EQ(e.bounds_maxs, glm::vec3(-kInf)) << c.model;
        }
    }
}

// Origin and angle are judged separately. The origin row with a tab and four numbers shows that
// extra whitespace, a plus sign and a trailing fourth number are accepted, while the angle " 45"
// is refused for its leading space. In the repeated-key rows an unreadable first origin gives
// zero; the readable second one is not used as a fallback.
TEST(MapEntities, OriginAndAngleFallBackToZeroUnlessReadableAndFinite) {
    struct Case {
        std::string pairs;
        glm::vec3 origin;
        glm::vec3 angles;
    };
    const Case cases[] = {
        {R"("origin" "1 2 3" "angle" "90")", {1, 2, 3}, {0, 90, 0}},
        {R"("origin" "1 2" "angle" "east")", {0, 0, 0}, {0, 0, 0}},
        {R"("origin" "1e3  -2.5	+4 7")", {1000, -2.5f, 4}, {0, 0, 0}},
        {R"("origin" "nan 0 0" "angle" "nan")", {0, 0, 0}, {0, 0, 0}},
        {R"("origin" "0 inf 0" "angle" "-inf")", {0, 0, 0}, {0, 0, 0}},
        {R"("origin" "0 0 -Infinity" "angle" " 45")", {0, 0, 0}, {0, 0, 0}},
        {R"("origin" "1e39 0 0" "angle" "1e39")", {0, 0, 0}, {0, 0, 0}},  // rounds to inf
        {R"("origin" "4 5 6" "origin" "7 8 9" "angle" "-30" "angle" "60")", {4, 5, 6}, {0, -30, 0}},
        {R"("origin" "x 5 6" "origin" "7 8 9")", {0, 0, 0}, {0, 0, 0}},  // only the first pair counts
    };
    for (const auto& c : cases) {
        const MapEntity e = single_entity(c.pairs);
        EXPECT_EQ(e.origin, c.origin) << c.pairs;
        EXPECT_EQ(e.angles, c.angles) << c.pairs;
    }
}

// Mixes repeated reserved keys with near misses: "angles" and "Model" differ from "angle" and
// "model", so both must be kept as ordinary pairs.
TEST(MapEntities, FirstPairOfEachReservedKeyIsReadAndNoneLandInExtra) {
    const MapEntity e = single_entity(
        R"("classname" "weapon_railgun" "classname" "light" "angles" "0 90 0" "targetname" "" "target" "t1")"
        R"( "target" "t2" "origin" "1 2 3" "origin" "4 5 6" "wait" "1" "wait" "2" "angle" "5" "Model" "*1")");
    EXPECT_EQ(e.entity_class, (EntityClass{EntityClassKind::Weapon, "weapon_railgun"}));
    // An empty value is still a present one, so this must not be nullopt.
    EXPECT_EQ(e.targetname, std::string());
    EXPECT_EQ(e.target, std::string("t1"));
    EXPECT_EQ(e.model, std::nullopt);  // keys are case-sensitive
    // Both "wait" pairs are expected, in text order: `extra` keeps duplicates, so it can't be
    // replaced by a map keyed on name.
    const std::vector<std::pair<std::string, std::string>> extra = {
        {"angles", "0 90 0"}, {"wait", "1"}, {"wait", "2"}, {"Model", "*1"}};
    EXPECT_EQ(e.extra, extra);
}

// An entity with no pairs still takes up a slot, so the second one must have index 1.
TEST(MapEntities, EntityWithoutClassnameIsOtherWithEmptyName) {
    const MapEntities read = read_map_entities(map_with("{ }\n{ \"origin\" \"1 1 1\" }"));
    ASSERT_EQ(read.entities.size(), 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read.entities[i].entity_class, (EntityClass{EntityClassKind::Other, ""}));
        EXPECT_EQ(read.entities[i].index, i);
        EXPECT_EQ(read.entities[i].targetname, std::nullopt);
    }
    EXPECT_FALSE(read.player_start);
    EXPECT_TRUE(read.spawn_points.empty());
}

// The deathmatch entity at x = 10 comes before the info_player_start at x = 20 and therefore wins.
// The list of spawn points takes only the two deathmatch entities; the start and the intermission
// entity stay out of it.
TEST(MapEntities, PlayerStartIsTheFirstPlayerEntityOfEitherKind) {
    const std::string text = R"({ "classname" "worldspawn" })"
                             R"({ "classname" "info_player_deathmatch" "origin" "10 0 0" "angle" "90" })"
                             R"({ "classname" "info_player_start" "origin" "20 0 0" })"
                             R"({ "classname" "info_player_deathmatch" "origin" "30 0 0" })"
                             R"({ "classname" "info_player_intermission" "origin" "40 0 0" })";
    const MapEntities read = read_map_entities(map_with(text));
    ASSERT_TRUE(read.player_start);
    EXPECT_EQ(*read.player_start, (SpawnPoint{{10, 0, 0}, {0, 90, 0}}));
    EXPECT_EQ(read.spawn_points,
              (std::vector<SpawnPoint>{{{10, 0, 0}, {0, 90, 0}}, {{30, 0, 0}, {0, 0, 0}}}));

    // With the order reversed the info_player_start wins. The deathmatch entity has no origin but
    // still counts as a spawn point.
    const MapEntities start_first = read_map_entities(map_with(
        R"({ "classname" "info_player_start" "origin" "20 0 0" }{ "classname" "info_player_deathmatch" })"));
    EXPECT_EQ(start_first.player_start->origin, glm::vec3(20, 0, 0));
    EXPECT_EQ(start_first.spawn_points.size(), 1u);
}

// The spawn point is copied from the entity after bad numbers have been replaced, so both it and
// the player start must equal a default SpawnPoint.
TEST(MapEntities, NonFiniteOriginNeverReachesASpawnPoint) {
    const MapEntities read = read_map_entities(
        map_with(R"({ "classname" "info_player_deathmatch" "origin" "nan 0 0" "angle" "inf" })"));
    ASSERT_EQ(read.spawn_points.size(), 1u);
    EXPECT_EQ(read.spawn_points[0], SpawnPoint{});
    EXPECT_EQ(*read.player_start, SpawnPoint{});
}

// All 13 entities share one origin, so the final line shows the same position whichever is chosen
// as player start.
TEST(MapEntities, LogsCountsAndTheEightCommonestClassnames) {
    std::string text;
    // Ten classnames; "light" three times, "func_door" twice, the rest once each.
    for (const char* name : {"light", "light", "light", "func_door", "func_door", "a", "b", "c", "d", "e",
                             "f", "g", "info_player_deathmatch"})
        text += fmt::format("{{ \"classname\" \"{}\" \"origin\" \"1.5 -2 64\" }}\n", name);
    // Has to exist before the call whose lines it collects.
    testsupport::LogCapture capture;
    read_map_entities(map_with(text));
    // Ten names compete for eight lines. The names seen once are tied and listed alphabetically,
    // so "g" and "info_player_deathmatch" are the two cut off.
    const std::vector<std::string> want = {
        "world: 13 entities dans la BSP",
        "world entity: light                        ×3",
        "world entity: func_door                    ×2",
        "world entity: a                            ×1",
        "world entity: b                            ×1",
        "world entity: c                            ×1",
        "world entity: d                            ×1",
        "world entity: e                            ×1",
        "world entity: f                            ×1",
        "world: 1 spawn points DM, player_start = (1.5, -2, 64)",
    };
    EXPECT_EQ(capture.texts("kr_game::world"), want);

    // Empties the capture so the next comparison sees only the second call. An empty map logs no
    // classname lines, but both summary lines still appear, with zeros standing in for the absent
    // player start.
    capture.clear();
    read_map_entities(map_with(""));
    EXPECT_EQ(capture.texts("kr_game::world"),
              (std::vector<std::string>{"world: 0 entities dans la BSP",
                                        "world: 0 spawn points DM, player_start = (0, 0, 0)"}));
}

}  // namespace
}  // namespace kr::game
