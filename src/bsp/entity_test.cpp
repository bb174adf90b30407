/*
 * Entity text is parsed from literals and compared with the key/value pairs it should give, then
 * single values are read back as strings and vectors. The grammar cases show how the parser goes
 * on after stray or missing characters, and the number cases which pieces of a value count.
 * Nothing here reads a map file.
 */
#include "bsp/entity.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kr::bsp {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Reduces entities to plain lists of pairs, so that the tables can be written as nested braces.
std::vector<Pairs> pairs_of(const std::vector<BspEntity>& entities) {
    std::vector<Pairs> out;
    for (const auto& e : entities) out.push_back(e.pairs);
    return out;
}

TEST(ParseEntities, FollowsTheGroupAndQuoteGrammar) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<Pairs> want;
    };
    // Whatever follows a key is consumed even when it is no quote. In the "key then brace" case
    // the first brace is eaten in the value's place, so "b" is read next and only the second brace
    // closes the entity. With the zero-width space, that character is eaten after "a", "1" then
    // becomes a key, and the closing brace is eaten in its value's place, so no pair results.
    const Case cases[] = {
        {"empty text", "", {}},
        {"two entities",
         "{\n\"classname\" \"worldspawn\"\n}\n{\n\"origin\" \"1 2 3\"\n}",
         {{{"classname", "worldspawn"}}, {{"origin", "1 2 3"}}}},
        {"empty entity kept", "{}{ }", {{}, {}}},
        {"text outside entities ignored, quotes included",
         "junk \"k\" \"v\" {\"a\" \"1\"} between \"x\" \"y\" } {\"b\" \"2\"}",
         {{{"a", "1"}}, {{"b", "2"}}}},
        {"missing closing brace", "{\"a\" \"1\" \"b\" \"2\"", {{{"a", "1"}, {"b", "2"}}}},
        {"key then brace: key dropped, entity goes on",
         "{\"a\" } \"b\" \"2\" } {\"c\" \"3\"}",
         {{{"b", "2"}}, {{"c", "3"}}}},
        {"key then other character", "{\"a\" x \"b\" \"1\"}", {{{"b", "1"}}}},
        {"key at end of text", "{\"a\"", {{}}},
        {"key and blanks at end of text", "{\"a\"  \n", {{}}},
        {"value runs to the end", "{\"a\" \"runs on\n}", {{{"a", "runs on\n}"}}}},
        {"repeated keys kept in order", "{\"a\" \"1\" \"a\" \"2\"}", {{{"a", "1"}, {"a", "2"}}}},
        {"no-break space separates", "{\"a\"\u00a0\"1\"\u00a0}", {{{"a", "1"}}}},
        {"line separator and VT separate",
         "{\u2028\"a\"\u2028\"1\"\v\"b\"\v\"2\"}",
         {{{"a", "1"}, {"b", "2"}}}},
        {"zero-width space is not a separator", "{\"a\"\u200b\"1\"}", {{}}},
        {"braces and line breaks inside quotes", "{\"a}b\" \"c\n{d\"}", {{{"a}b", "c\n{d"}}}},
        {"empty key and value", "{\"\" \"\"}", {{{"", ""}}}},
        {"stray text and braces inside an entity", "{ x { \"a\" \"1\" y }", {{{"a", "1"}}}},
        {"non-ASCII keys and values", "{\"clé\" \"été ★\"}", {{{"clé", "été ★"}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(pairs_of(parse_entities(c.text)), c.want) << c.what;
}

TEST(ParseEntities, SurvivesInvalidUtf8) {
    // Reachable only past the map reader's check, but the parser must not care.
    const auto entities = parse_entities("{\"a\xff\" \"\xe2\x82\"}\xf0{");
    // The stray \xf0 must use up one byte only; if it took the next one too, the last brace would
    // be lost and with it the second entity, which opens at the end of the text and has no pairs.
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(entities[0].pairs, (Pairs{{"a\xff", "\xe2\x82"}}));
}

TEST(BspEntity, GetTakesTheFirstPairOfAKey) {
    const BspEntity e{{{"a", "1"}, {"A", "x"}, {"a", "2"}}};
    EXPECT_EQ(e.get("a"), "1");
    EXPECT_EQ(e.get("A"), "x");
    EXPECT_EQ(e.get("b"), std::nullopt);
}

TEST(EntityVec3, ReadsThreeNumbersOfTheFirstPair) {
    struct Case {
        std::string value;
        std::optional<glm::vec3> want;
    };
    // Reading stops after the third piece, so a fourth may be anything, but each of the three must
    // be a number as a whole: "3x" fails. Text without a listed separator stays one piece, as
    // "1,2,3" does. 1e40 is beyond the range of a float and gives infinity, and -1e-50 shrinks to
    // zero.
    const Case cases[] = {
        {"16 32 24", glm::vec3(16, 32, 24)},
        {"  1 \t 2\t\t3  ", glm::vec3(1, 2, 3)},
        {"1\r\n2\f3", glm::vec3(1, 2, 3)},
        {"1 2", std::nullopt},
        {"", std::nullopt},
        {"1 2 3 4", glm::vec3(1, 2, 3)},
        {"1 2 3 junk", glm::vec3(1, 2, 3)},
        {"1 x 3", std::nullopt},
        {"1 2 3x", std::nullopt},
        {"1e3 -2.5 +.5", glm::vec3(1000, -2.5f, 0.5f)},
        {"1\v2 3 4", std::nullopt},  // VT is not a separator
        {"1,2,3", std::nullopt},
        {"1\u00a02 3 4", std::nullopt},  // nor is NBSP here
        {"0.1 1e40 -1e-50", glm::vec3(0.1f, INFINITY, -0.0f)},
    };
    for (const Case& c : cases) {
        const BspEntity e{{{"origin", c.value}}};
        EXPECT_EQ(entity_vec3(e, "origin"), c.want) << testing::PrintToString(c.value);
    }

    // The first "origin" decides even though it is no vector; the usable second one is not tried.
    const BspEntity repeated{{{"origin", "x"}, {"origin", "4 5 6"}, {"angles", "0 90 0"}}};
    EXPECT_EQ(entity_vec3(repeated, "origin"), std::nullopt);
    EXPECT_EQ(entity_vec3(repeated, "angles"), glm::vec3(0, 90, 0));
    EXPECT_EQ(entity_vec3(repeated, "Angles"), std::nullopt);
    EXPECT_EQ(entity_vec3(repeated, "missing"), std::nullopt);

    // NaN is not equal to itself, so this value cannot go through the table's comparison and is
    // checked axis by axis.
    const auto special = entity_vec3(BspEntity{{{"v", "inf -INFINITY NaN"}}}, "v");
    ASSERT_TRUE(special.has_value());
    EXPECT_EQ(special->x, INFINITY);
    EXPECT_EQ(special->y, -INFINITY);
    EXPECT_TRUE(std::isnan(special->z));
}

}  // namespace
}  // namespace kr::bsp
