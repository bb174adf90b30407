/*
 * Checks the zone queries, the spawn choice, the built-in places and the JSON reader through their
 * public functions. Most tests walk a table of cases and print the input of a failing row. Each
 * test makes its own zone or list, so the tests share nothing but constants and small helpers and
 * can run in any order.
 */
#include "terrain/zone.hpp"

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kr::terrain {
namespace {

// Two phases: the first shrinks 100 → 50 over 10 s, the second 50 → 10 over 20 s.
BrZone two_phase_zone() {
    BrZone zone;
    // A row is duration, start radius, end radius, damage rate and target tier. The second phase
    // starts at the radius where the first ends, so the circle does not jump between them.
    zone.phases = {{10.0f, 100.0f, 50.0f, 2.0f, 3}, {20.0f, 50.0f, 10.0f, 4.0f, 4}};
    zone.start_center = {0.0f, 0.0f, 0.0f};
    zone.end_center = {100.0f, 0.0f, 0.0f};
    zone.elapsed = 5.0f;  // halfway: centre (50, 0), radius 75
    return zone;
}

TEST(BrZone, CentreRadiusAndDamageHalfwayThroughAPhase) {
    const BrZone zone = two_phase_zone();
    // An exact comparison works because progress is 5 / 10 = 0.5, and 0 · 0.5 + 100 · 0.5 has no
    // rounding.
    EXPECT_EQ(zone.center(), glm::vec3(50.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(zone.radius(), 75.0f);

    struct Case {
        float x, y;
        bool inside;
        float damage;  // for amount 1.5 at rate 2
    };
    // Distances run from the centre (50, 0). At x = 162.5 the distance is 112.5, so the point lies
    // 37.5 / 75 = 0.5 radii past the edge and the factor is 1.5. The limit of 3 is reached at
    // distance 225, two radii past the edge, so the last two rows agree.
    const Case cases[] = {
        {50.0f, 0.0f, true, 0.0f},            // centre
        {125.0f, 0.0f, true, 0.0f},           // exactly on the circle
        {50.0f, -75.0f, true, 0.0f},          // on the circle along y
        {200.0f, 0.0f, false, 1.5f * 2 * 2},  // one radius outside: factor 2
        {162.5f, 0.0f, false, 1.5f * 2 * 1.5f},
        {350.0f, 0.0f, false, 1.5f * 2 * 3},   // three radii out: factor 3
        {5000.0f, 0.0f, false, 1.5f * 2 * 3},  // the factor stays at 3
    };
    // Both queries are asked about the same point, which shows that they agree on the boundary.
    for (const Case& c : cases) {
        EXPECT_EQ(zone.contains(c.x, c.y), c.inside) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(zone.damage_outside(c.x, c.y, 1.5f), c.damage) << c.x << "," << c.y;
    }
}

TEST(BrZone, PastTheLastPhaseKeepsTheFinalCircleAndRate) {
    BrZone zone = two_phase_zone();
    // Equal to phases.size(), the first index at which no phase runs; elapsed is still 5 and no
    // longer counts.
    zone.current = 2;
    // Differs from end_center, so the check below shows which of the two is used. The point (30,
    // 80) is 40 away from here, three radii past the edge, and that excess is cut to 2.
    zone.start_center = {30.0f, 40.0f, 0.0f};
    EXPECT_EQ(zone.center(), zone.start_center);
    EXPECT_FLOAT_EQ(zone.radius(), 10.0f);
    // 20 units out at radius 10: factor 3, rate 4 of the last phase.
    EXPECT_FLOAT_EQ(zone.damage_outside(30.0f, 80.0f, 1.0f), 4.0f * 3.0f);
    // Not just the index right after the last phase: a larger one gives the same result.
    zone.current = 99;
    EXPECT_FLOAT_EQ(zone.radius(), 10.0f);
}

TEST(BrZone, NoPhasesMeansRadiusZeroAndNoDamage) {
    BrZone zone;
    zone.start_center = {7.0f, 8.0f, 0.0f};
    EXPECT_EQ(zone.radius(), 0.0f);
    EXPECT_EQ(zone.center(), zone.start_center);
    // At radius 0 the centre itself is still inside, as 0 <= 0.
    EXPECT_TRUE(zone.contains(7.0f, 8.0f));
    // The point is outside, but without a phase there is no rate to apply.
    EXPECT_EQ(zone.damage_outside(1000.0f, 0.0f, 5.0f), 0.0f);
}

TEST(BrZone, ProgressIsClampedAndAZeroDurationGivesNoNaN) {
    struct Case {
        float duration, elapsed, radius;
    };
    // The quotients are -0.5, 5, NaN and infinity; clamping makes them 0, 1, 0 and 1, hence radius
    // 100 or 50.
    const Case cases[] = {
        {10.0f, -5.0f, 100.0f},  // before the start
        {10.0f, 50.0f, 50.0f},   // past the end
        {0.0f, 0.0f, 100.0f},    // 0/0
        {0.0f, 1.0f, 50.0f},     // 1/0
    };
    for (const Case& c : cases) {
        // A fresh zone for each row, so that no override carries over to the next.
        BrZone zone = two_phase_zone();
        zone.phases[0].duration = c.duration;
        zone.elapsed = c.elapsed;
        EXPECT_FLOAT_EQ(zone.radius(), c.radius) << c.duration << " " << c.elapsed;
        // The centre uses the same progress, and a NaN there would spread through the weighted
        // sum.
        EXPECT_FALSE(std::isnan(zone.center().x));
    }
}

// The spawn choice reads just position and tier, so name, kind and radius can be the same for all
// places.
Poi place(float x, float y, std::uint8_t tier) { return {"p", PoiKind::Town, x, y, 100.0f, tier}; }

TEST(PickSpawnPoi, ChoosesAmongPlacesOfTheTierOrFallsBack) {
    // x and y repeat the place's number in the list, so the returned position tells which place
    // was chosen.
    const std::vector<Poi> places = {place(1, 1, 2), place(2, 2, 3), place(3, 3, 4), place(4, 4, 3),
                                     place(5, 5, 1)};
    // a = b = 0: the first place of the tier.
    EXPECT_EQ(pick_spawn_poi(places, 3, 0.0f, 0.0f), glm::vec3(2, 2, 0));
    // A single candidate, the third place.
    EXPECT_EQ(pick_spawn_poi(places, 4, 0.0f, 0.0f), glm::vec3(3, 3, 0));
    // a = 1, b = 0: v = 7.0, bit pattern 0x40E00000 = 1088421888, modulo 5 candidates = 3.
    EXPECT_EQ(pick_spawn_poi(places, 1, 1.0f, 0.0f), glm::vec3(4, 4, 0));
    // Nothing of tier 5: the mean of the tier-4 places.
    EXPECT_EQ(pick_spawn_poi(places, 5, 0.0f, 0.0f), glm::vec3(3, 3, 0));
    // Nothing of tier 4 nor 3 among these: (0, 0, 0), not 0/0.
    const std::vector<Poi> low = {place(1, 1, 1), place(2, 2, 0)};
    // Tier 4 falls back to tier 3, and the places here have tiers 1 and 0.
    EXPECT_EQ(pick_spawn_poi(low, 4, 0.0f, 0.0f), glm::vec3(0, 0, 0));
    // Tier 0 has no lower tier; the fallback must stay at 0 and still find nothing.
    EXPECT_EQ(pick_spawn_poi({}, 0, 0.0f, 0.0f), glm::vec3(0, 0, 0));
    EXPECT_EQ(pick_spawn_poi({}, 3, 1.0f, 2.0f), glm::vec3(0, 0, 0));
}

TEST(DefaultPois, HoldTheThirtyTwoBuiltInPlaces) {
    const std::vector<Poi> places = default_pois();
    // Stops the test on a wrong size, because the checks below index up to 31.
    ASSERT_EQ(places.size(), 32u);
    // Compares every member exactly, which works because the same literals are used on both sides.
    EXPECT_EQ(places[0], (Poi{"Saint-Denis", PoiKind::City, -3655.3755f, 10508.608f, 600.0f, 4}));
    // Checks at fixed indices pin the order of the list as well as its contents.
    EXPECT_EQ(places[7].name, "Saint-André");
    EXPECT_EQ(places[15].name, "Maïdo");
    EXPECT_EQ(places[13].kind, PoiKind::Volcano);
    EXPECT_EQ(places[19].x, 124.615074f);
    EXPECT_EQ(places[31], (Poi{"Trou de Fer", PoiKind::Peak, 1952.3027f, 1424.896f, 220.0f, 3}));
    // Counts the places of the highest tier in the list; moving a place into or out of tier 4
    // changes the candidates for a spawn at that tier.
    int major = 0;
    for (const Poi& p : places) major += p.tier == 4;
    EXPECT_EQ(major, 8);
}

struct PoiCase {
    std::string text;
    std::optional<Poi> want;  // the single place read, or none for an error
    std::string error = {};   // the error text, or its beginning when it ends with "…"
};

// The members without their braces, so that a case can append further keys before closing the
// object.
const std::string kTown = R"("name":"Bourg","kind":"Town","x":1.5,"y":-2,"radius":300,"tier":3)";
const Poi kBourg{"Bourg", PoiKind::Town, 1.5f, -2.0f, 300.0f, 3};

TEST(ParsePoi, ReadsPlacesStrictly) {
    // The first six rows give the same place: as an object, with its keys reordered, as an array
    // by position, with the kind as a one-key object, and with unknown keys, even repeated ones.
    // The others are errors. An integer is accepted for a float, as in "y":-2, but 3.0 is refused
    // for the integer tier.
    const PoiCase cases[] = {
        {"[{" + kTown + "}]", kBourg},
        {R"([{"tier":3,"radius":300,"y":-2,"x":1.5,"kind":"Town","name":"Bourg"}])", kBourg},
        {R"([["Bourg","Town",1.5,-2,300,3]])", kBourg},
        {R"([{"name":"Bourg","kind":{"Town":null},"x":1.5,"y":-2,"radius":300,"tier":3}])", kBourg},
        {"[{" + kTown + R"(,"extra":{"a":[1,2],"a":"again"}}])", kBourg},
        {"[{" + kTown + R"(,"extra":1,"extra":2}])", kBourg},
        {R"([{"name":"Bourg","kind":"Town","x":1.5,"y":-2,"radius":300}])", std::nullopt,
         "missing field `tier`"},
        {"[{" + kTown + R"(,"x":4}])", std::nullopt, "duplicate field `x`"},
        {R"([{"name":"Bourg","kind":"city","x":1.5,"y":-2,"radius":300,"tier":3}])", std::nullopt,
         "unknown variant `city`, expected one of `City`, `Town`, `Beach`, `Volcano`, `Peak`, `Cirque`, "
         "`Forest`, `Industrial`, `Airport`"},
        {R"([{"name":"Bourg","kind":{"Town":1},"x":1.5,"y":-2,"radius":300,"tier":3}])", std::nullopt,
         "invalid type: integer `1`, expected unit variant"},
        {R"([{"name":"Bourg","kind":7,"x":1.5,"y":-2,"radius":300,"tier":3}])", std::nullopt,
         "invalid type: integer `7`, expected enum PoiKind"},
        {R"([{"name":"Bourg","kind":"Town","x":1.5,"y":-2,"radius":300,"tier":3.0}])", std::nullopt,
         "invalid type: floating point `3.0`, expected u8"},
        {R"([{"name":"Bourg","kind":"Town","x":1.5,"y":-2,"radius":300,"tier":256}])", std::nullopt,
         "invalid value: integer `256`, expected u8"},
        {R"([{"name":"Bourg","kind":"Town","x":1.5,"y":-2,"radius":300,"tier":-1}])", std::nullopt,
         "invalid value: integer `-1`, expected u8"},
        {R"([{"name":5,"kind":"Town","x":1.5,"y":-2,"radius":300,"tier":3}])", std::nullopt,
         "invalid type: integer `5`, expected a string"},
        {R"([{"name":"Bourg","kind":"Town","x":"1","y":-2,"radius":300,"tier":3}])", std::nullopt,
         "invalid type: string \"1\", expected f32"},
        {R"([["Bourg","Town",1.5,-2,300]])", std::nullopt,
         "invalid length 5, expected struct Poi with 6 elements"},
        {R"([["Bourg","Town",1.5,-2,300,3,0]])", std::nullopt,
         "invalid length 7, expected struct Poi with 6 elements"},
        {R"(["Bourg"])", std::nullopt, "invalid type: string \"Bourg\", expected struct Poi"},
        {R"({"pois":[]})", std::nullopt, "invalid type: map, expected a sequence"},
        {"[{" + kTown + "}] x", std::nullopt,
         "[json.exception.parse_error.101] parse error at line 1, column…"},
        {R"([{"name":"a",)", std::nullopt, "[json.exception.parse_error.101] parse error at line 1, column…"},
        {"[\xFF]", std::nullopt,
         "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error "
         "while parsing value - invalid literal; last read: '[\xEF\xBF\xBD'"},
        {R"([{"name":"Bourg","kind":"Town","x":1e400,"y":-2,"radius":300,"tier":3}])", std::nullopt,
         "[json.exception.out_of_range.406] number overflow…"},
    };
    for (const PoiCase& c : cases) {
        const auto got = parse_poi(c.text);
        if (c.want) {
            // Has to stop the test, since value() is read next; the error text is evaluated just
            // when the check fails.
            ASSERT_TRUE(got.has_value()) << c.text << " → " << got.error().text;
            ASSERT_EQ(got.value().size(), 1u) << c.text;
            EXPECT_EQ(got.value()[0], *c.want) << c.text;
        } else {
            ASSERT_FALSE(got.has_value()) << c.text;
            const std::string& text = got.error().text;
            if (c.error.ends_with("…")) {
                // The ellipsis takes several bytes in UTF-8, so its length is measured instead of
                // taken as 1.
                const std::string prefix = c.error.substr(0, c.error.size() - std::string("…").size());
                EXPECT_TRUE(text.starts_with(prefix)) << c.text << " → " << text;
            } else {
                EXPECT_EQ(text, c.error) << c.text;
            }
        }
    }
}

TEST(ParsePoi, ReadsEveryKindNameAndKeepsListOrder) {
    std::string text = "[";
    // In enum order, so index k is both the expected PoiKind and the expected tier.
    const char* names[] = {"City",   "Town",   "Beach",      "Volcano", "Peak",
                           "Cirque", "Forest", "Industrial", "Airport"};
    for (int k = 0; k < 9; ++k) {
        if (k) text += ",";
        // The tier is the position in the list, so a swapped or lost place shows up even apart
        // from its kind.
        text += std::string(R"({"name":"p","kind":")") + names[k] + R"(","x":0,"y":0,"radius":1,"tier":)" +
                std::to_string(k) + "}";
    }
    text += "]";
    const auto got = parse_poi(text);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    ASSERT_EQ(got.value().size(), 9u);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(got.value()[k].kind, static_cast<PoiKind>(k));
        // Takes the name back through to_string, which covers both directions of the name table.
        EXPECT_EQ(to_string(got.value()[k].kind), names[k]);
        EXPECT_EQ(got.value()[k].tier, k);
    }
}

}  // namespace
}  // namespace kr::terrain

namespace kr::terrain {
namespace {

TEST(ParsePoi, DeepNestingIsAnErrorNotACrash) {
    // The outermost array is the list. Its one element is again an array with one element, so it
    // is read as a place by position and refused for its length. That this is the error, and not a
    // syntax error, shows that the parser got through the full depth.
    const std::string deep = "[" + std::string(100000, '[') + std::string(100000, ']') + "]";
    const auto got = parse_poi(deep);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, "invalid length 1, expected struct Poi with 6 elements");
}

}  // namespace
}  // namespace kr::terrain
