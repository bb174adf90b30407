/*
 * Checks how cvar text turns into numbers and how the registry treats its flags, defaults and
 * change counts. The parsing and constructor tests need no registry. The others share a fixture
 * that registers one ARCHIVE, one INIT and one LATCH cvar, rebuilt for each test, so changes made
 * in one test don't reach the next. They write through set, reset or register_cvar and then read
 * copies back through the getters.
 */
#include "common/cvar.hpp"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr::common {
namespace {

using ::testing::ElementsAre;

// Covers both routes to the integer: text that parses whole as an i32, and text that falls back to
// the float.
TEST(ParseCvarNumbers, FloatAndIntegerForms) {
    const float inf = std::numeric_limits<float>::infinity();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::string_view text;
        float want_float;
        std::int32_t want_int;
    };
    // "2147483647" keeps its exact integer although its float rounds up to 2147483648. "1e50"
    // overflows to infinity and so clamps to the i32 maximum. Spaces, hex and doubled signs make
    // the whole text invalid, which gives 0 for both numbers.
    const Case cases[] = {
        {"0.022", 0.022f, 0},
        {"1.9", 1.9f, 1},
        {"-1.9", -1.9f, -1},
        {"1e3", 1000.0f, 1000},
        {"3000000000", 3.0e9f, kMax},
        {"-3000000000", -3.0e9f, kMin},
        {"2147483647", 2147483647.0f, kMax},
        {"-2147483648", -2147483648.0f, kMin},
        {"2147483648", 2147483648.0f, kMax},
        {"abc", 0.0f, 0},
        {"+5", 5.0f, 5},
        {"-0", -0.0f, 0},
        {"", 0.0f, 0},
        {"1e50", inf, kMax},
        {"-1e50", -inf, kMin},
        {"-inf", -inf, kMin},
        {"nan(1)", 0.0f, 0},
        {" 1", 0.0f, 0},
        {"1 ", 0.0f, 0},
        {"0x10", 0.0f, 0},
        {"+-5", 0.0f, 0},
        {"++5", 0.0f, 0},
        {"+", 0.0f, 0},
        {"2.7", 2.7f, 2},
        {"-2.7", -2.7f, -2},
    };
    for (const auto& c : cases) {
        // The parentheses around the braced value keep the macro from splitting it at its comma.
        EXPECT_EQ(parse_cvar_numbers(c.text), (CvarNumbers{c.want_float, c.want_int})) << c.text;
    }
    // NaN never equals itself, so it can't go in the table, whose rows are compared with ==.
    const CvarNumbers nan = parse_cvar_numbers("NaN");
    EXPECT_TRUE(std::isnan(nan.float_value));
    EXPECT_EQ(nan.int_value, 0);
}

TEST(Cvar, NewTakesValueAsDefaultAndParsesIt) {
    const Cvar cvar("sensitivity", "5.5", CvarFlags::ARCHIVE);
    EXPECT_EQ(cvar.name, "sensitivity");
    EXPECT_EQ(cvar.value, "5.5");
    EXPECT_EQ(cvar.reset_value, "5.5");
    EXPECT_EQ(cvar.latched_value, std::nullopt);
    EXPECT_EQ(cvar.flags, CvarFlags::ARCHIVE);
    EXPECT_EQ(cvar.modification_count, 0u);
    EXPECT_EQ(cvar.float_value, 5.5f);
    EXPECT_EQ(cvar.int_value, 5);
}

class CvarRegistryTest : public ::testing::Test {
protected:
    // One cvar for each way set can behave: apply the value, refuse it, or only latch it.
    CvarRegistryTest() {
        cvars.register_cvar("sensitivity", "5.0", CvarFlags::ARCHIVE);
        cvars.register_cvar("version", "kr-forge 1.0", CvarFlags::INIT);
        cvars.register_cvar("r_mode", "3", CvarFlags::LATCH);
    }
    CvarRegistry cvars;
};

// The first value also becomes the reset text, and creation doesn't count as a modification.
TEST_F(CvarRegistryTest, SetOnUnknownNameCreatesIt) {
    ASSERT_TRUE(cvars.set("newvar", "1"));
    const auto cvar = cvars.get("newvar");
    ASSERT_TRUE(cvar);
    EXPECT_EQ(cvar->flags, CvarFlags::USER_CREATED);
    EXPECT_EQ(cvar->value, "1");
    EXPECT_EQ(cvar->reset_value, "1");
    EXPECT_EQ(cvar->modification_count, 0u);
    EXPECT_EQ(cvar->float_value, 1.0f);
    EXPECT_EQ(cvar->int_value, 1);
}

TEST_F(CvarRegistryTest, InitCvarRefusesEverySet) {
    const auto result = cvars.set("version", "2");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Cvar);
    EXPECT_EQ(to_string(result.error()), "cvar `version`: read-only (INIT)");
    EXPECT_EQ(cvars.get_string("version"), "kr-forge 1.0");
    // reset goes through set, so INIT blocks it too, even though the text it would restore is the
    // current value.
    EXPECT_FALSE(cvars.reset("version"));
}

// The count follows the text, not the number: "5.0" to "3" makes 1, repeating "3" adds nothing,
// and "3.0" makes 2.
TEST_F(CvarRegistryTest, ChangesCountOnlyWhenTheTextChanges) {
    ASSERT_TRUE(cvars.set("sensitivity", "3"));
    ASSERT_TRUE(cvars.set("sensitivity", "3"));
    EXPECT_EQ(cvars.get("sensitivity")->modification_count, 1u);
    // Same number, different text: still a change.
    ASSERT_TRUE(cvars.set("sensitivity", "3.0"));
    const auto cvar = cvars.get("sensitivity");
    EXPECT_EQ(cvar->modification_count, 2u);
    EXPECT_EQ(cvar->float_value, 3.0f);
    EXPECT_EQ(cvar->int_value, 3);
}

// The second set overwrites the latched "4" with "3". The current value never moves, so its number
// stays 3 and its count 0.
TEST_F(CvarRegistryTest, LatchedCvarKeepsItsValue) {
    ASSERT_TRUE(cvars.set("r_mode", "4"));
    ASSERT_TRUE(cvars.set("r_mode", "3"));  // equal to the value: still latched
    const auto cvar = cvars.get("r_mode");
    EXPECT_EQ(cvar->value, "3");
    EXPECT_EQ(cvar->int_value, 3);
    EXPECT_EQ(cvar->modification_count, 0u);
    EXPECT_EQ(cvar->latched_value, "3");
}

TEST_F(CvarRegistryTest, RegisterAgainReplacesOnlyTheDefault) {
    ASSERT_TRUE(cvars.set("sensitivity", "7"));
    // Registering again adds the new flag to ARCHIVE and swaps the reset text, but leaves the "7"
    // and its count of 1. The reset below then shows that the new default is the one used.
    const Cvar again = cvars.register_cvar("sensitivity", "3", CvarFlags::USER_CREATED);
    EXPECT_EQ(again.value, "7");
    EXPECT_EQ(again.reset_value, "3");
    EXPECT_EQ(again.flags, CvarFlags::ARCHIVE | CvarFlags::USER_CREATED);
    EXPECT_EQ(again.modification_count, 1u);
    ASSERT_TRUE(cvars.reset("sensitivity"));
    EXPECT_EQ(cvars.get_string("sensitivity"), "3");
    EXPECT_EQ(cvars.get_float("sensitivity"), 3.0f);
}

TEST_F(CvarRegistryTest, ResetOfUnknownNameFails) {
    const auto result = cvars.reset("nosuch");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), EngineError::cvar("nosuch", "not found"));
    // A failed reset must not leave the name behind, as a plain set would.
    EXPECT_FALSE(cvars.get("nosuch"));
}

// Text that isn't a number reads as 0, while a missing name reads as nullopt, so callers can tell
// the two apart.
TEST_F(CvarRegistryTest, GettersReadTheDerivedForms) {
    ASSERT_TRUE(cvars.set("sensitivity", "2.7"));
    EXPECT_EQ(cvars.get_int("sensitivity"), 2);
    ASSERT_TRUE(cvars.set("sensitivity", ""));
    EXPECT_EQ(cvars.get_float("sensitivity"), 0.0f);
    EXPECT_EQ(cvars.get_string("sensitivity"), "");
    EXPECT_EQ(cvars.get_float("missing"), std::nullopt);
    EXPECT_EQ(cvars.get_int("missing"), std::nullopt);
    EXPECT_EQ(cvars.get_string("missing"), std::nullopt);
}

TEST_F(CvarRegistryTest, NamesAreExactAndSortedByBytes) {
    ASSERT_TRUE(cvars.set("Sensitivity", "1"));
    ASSERT_TRUE(cvars.set("sensitivity_x", "1"));
    ASSERT_TRUE(cvars.set("\xC3\xA9t\xC3\xA9", "1"));
    EXPECT_EQ(cvars.get_string("sensitivity"), "5.0");
    EXPECT_EQ(cvars.get_string("Sensitivity"), "1");
    // Bytes compare as unsigned: 'S' (0x53) sorts before 'r' (0x72), and the name starting with
    // 0xC3 comes after all ASCII names. A name that is a prefix of another comes first.
    EXPECT_THAT(cvars.sorted_names(), ElementsAre("Sensitivity", "r_mode", "sensitivity", "sensitivity_x",
                                                  "version", "\xC3\xA9t\xC3\xA9"));
}

}  // namespace
}  // namespace kr::common
