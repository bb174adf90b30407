/*
 * Pins the config text format from both sides: the exact text write_config produces, and what
 * load_config makes of good, odd and broken lines. The tests build small registries, load text
 * into them, and then check the error messages, the applied count and the resulting cvars. The
 * round-trip tests join the two halves by writing one registry, loading the text into an empty one
 * and writing that again. Line numbers in the expected errors count from 1 and include blank and
 * comment lines.
 */
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/cvar.hpp"
#include "common/text.hpp"

namespace kr::common {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Spelled out again here, so a change to the header in the writer fails these tests.
constexpr std::string_view kHeader =
    "// kr-forge generated config — edit with care.\n"
    "// Cvars flagged ARCHIVE are persisted at exit.\n";

// The order is by byte value: "s" is a prefix and comes first, and "s_volume" precedes
// "sensitivity" because '_' (0x5F) is below 'e' (0x65).
TEST(WriteConfig, ArchivedCvarsInNameOrderWithEscapedValues) {
    CvarRegistry cvars;
    cvars.register_cvar("sensitivity", "5.0", CvarFlags::ARCHIVE);
    cvars.register_cvar("s_volume", "0.8", CvarFlags::ARCHIVE);
    // Holds each of the four escaped characters, plus a tab and a "//" that must come out
    // unchanged inside the quotes.
    cvars.register_cvar("s", "a\"b\\c\nd\re\tf // g", CvarFlags::ARCHIVE);
    // Neither this cvar nor the INIT one below carries ARCHIVE, so both stay out of the text.
    cvars.register_cvar("cl_running", "1", 0);
    cvars.register_cvar("version", "kr-forge 1.0", CvarFlags::INIT);
    EXPECT_EQ(cvars.write_config(), std::string(kHeader) +
                                        "seta s \"a\\\"b\\\\c\\nd\\re\tf // g\"\n"
                                        "seta s_volume \"0.8\"\n"
                                        "seta sensitivity \"5.0\"\n");
    // With nothing to archive the header is still written.
    EXPECT_EQ(CvarRegistry().write_config(), kHeader);
}

// One line against a registry that knows `sensitivity` (ARCHIVE, "5.0") and `version` (INIT).
TEST(LoadConfig, LineSyntax) {
    struct Case {
        std::string_view text;
        std::string_view name;                  // the cvar to look at afterwards
        std::optional<std::string_view> value;  // its value; none when it must not exist
        std::vector<std::string> errors;
        std::size_t applied;
    };
    // Set words are case-sensitive, so `SET` and `Seta` lines are ignored without an error.
    // Assigning the present value, as in `set sensitivity 5.0`, still counts as applied. In
    // `1\r\r\n` the line splitter drops one CR and trimming drops the other, while a CR inside
    // quotes is kept.
    const Case cases[] = {
        {"", "sensitivity", "5.0", {}, 0},
        {"// just a note\n\n   \nbind x y\n", "sensitivity", "5.0", {}, 0},
        {"SET sensitivity 1\nSeta sensitivity 2\nset_x sensitivity 3\n", "sensitivity", "5.0", {}, 0},
        {"seta\n", "sensitivity", "5.0", {"L1: parse error: seta without name"}, 0},
        {"\n\nseta foo \"bar\n", "foo", std::nullopt, {"L3: parse error: unterminated string after foo"}, 0},
        {"set foo \"\n", "foo", std::nullopt, {"L1: parse error: unterminated string after foo"}, 0},
        {"set foo \"ab\\\n", "foo", std::nullopt, {"L1: parse error: unterminated string after foo"}, 0},
        {"set sensitivity a b c", "sensitivity", "a b c", {}, 1},
        {"set sensitivity x // a note", "sensitivity", "x", {}, 1},
        {"set sensitivity x// a note", "sensitivity", "x", {}, 1},
        {"seta sensitivity \"x // y\"", "sensitivity", "x // y", {}, 1},
        {"seta sensitivity \"a\\\"b\" // note", "sensitivity", "a\"b", {}, 1},
        {"seta sensitivity \"a\\\\\" // note", "sensitivity", "a\\", {}, 1},
        {"seta sensitivity \"a\\tb\"", "sensitivity", "a\\tb", {}, 1},
        {"seta sensitivity \"a\\nb\\rc\"", "sensitivity", "a\nb\rc", {}, 1},
        {"seta sensitivity \"quoted\" trailing words", "sensitivity", "quoted", {}, 1},
        {"seta sensitivity \"\"", "sensitivity", "", {}, 1},
        {"seta sensitivity", "sensitivity", "", {}, 1},
        {"sets sensitivity 6\nsetu sensitivity 7\n", "sensitivity", "7", {}, 2},
        {"set sensitivity 5.0", "sensitivity", "5.0", {}, 1},
        // Unquoted values keep their quotes and backslashes.
        {"set sensitivity a\"b\\n", "sensitivity", "a\"b\\n", {}, 1},
        // A quote before the first "//" opens a string that hides every later "//".
        {"set sensitivity a\"b // c\" // d", "sensitivity", "a\"b // c\" // d", {}, 1},
        {"set sensitivity \"a // b",
         "sensitivity",
         "5.0",
         {"L1: parse error: unterminated string after sensitivity"},
         0},
        // Unicode white space separates and trims; CR before LF is dropped.
        {"\xC2\xA0set\xE2\x80\x83sensitivity\t 9\xE3\x80\x80\r\n", "sensitivity", "9", {}, 1},
        {"set sensitivity 1\r\r\n", "sensitivity", "1", {}, 1},
        {"set sensitivity \"1\r\"\r\n", "sensitivity", "1\r", {}, 1},
        {"set version 2\n", "version", "kr-forge 1.0", {"L1: version: cvar `version`: read-only (INIT)"}, 0},
    };
    for (const auto& c : cases) {
        // A fresh registry for each case keeps one case's assignments from reaching the next.
        CvarRegistry cvars;
        cvars.register_cvar("sensitivity", "5.0", CvarFlags::ARCHIVE);
        cvars.register_cvar("version", "kr-forge 1.0", CvarFlags::INIT);
        const ConfigLoadReport report = cvars.load_config(c.text);
        EXPECT_EQ(report.errors, c.errors) << c.text;
        EXPECT_EQ(report.applied, c.applied) << c.text;
        const auto value = cvars.get_string(c.name);
        if (c.value) {
            EXPECT_EQ(value, std::string(*c.value)) << c.text;
        } else {
            // An unterminated value must not leave a cvar behind: the line is rejected before
            // load_config looks up or inserts the name.
            EXPECT_EQ(value, std::nullopt) << c.text;
        }
    }
}

TEST(LoadConfig, BadLinesAreReportedAndTheRestStillApplies) {
    CvarRegistry cvars;
    cvars.register_cvar("sensitivity", "5.0", CvarFlags::ARCHIVE);
    cvars.register_cvar("s_volume", "0.8", CvarFlags::ARCHIVE);
    cvars.register_cvar("version", "kr-forge 1.0", CvarFlags::INIT);
    const ConfigLoadReport report = cvars.load_config(
        "// kr-forge generated config — edit with care.\n"
        "seta\n"
        "seta sensitivity \"2.5\"\n"
        "seta version \"hacked\"\n"
        "seta s_volume \"0.3\n"
        "seta s_volume \"0.8\"\n"
        "sets\n"
        "seta name \"player\"\n");
    EXPECT_THAT(report.errors, ElementsAre("L2: parse error: seta without name",
                                           "L4: version: cvar `version`: read-only (INIT)",
                                           "L5: parse error: unterminated string after s_volume",
                                           "L7: parse error: sets without name"));
    EXPECT_EQ(report.applied, 3u);
    EXPECT_EQ(cvars.get_float("sensitivity"), 2.5f);
    EXPECT_EQ(cvars.get_string("s_volume"), "0.8");
    EXPECT_EQ(cvars.get("s_volume")->modification_count, 0u);
    EXPECT_EQ(cvars.get_string("name"), "player");
    EXPECT_EQ(cvars.get_string("version"), "kr-forge 1.0");
}

// The value is refused but the ARCHIVE flag sticks, so the cvar's own value, not the one from the
// text, is what gets written.
TEST(LoadConfig, RefusedInitCvarBecomesArchivedAndIsWrittenBack) {
    CvarRegistry cvars;
    cvars.register_cvar("version", "kr-forge 1.0", CvarFlags::INIT);
    EXPECT_THAT(cvars.load_config("seta version \"old\"\n").errors,
                ElementsAre("L1: version: cvar `version`: read-only (INIT)"));
    const auto version = cvars.get("version");
    EXPECT_EQ(version->flags, CvarFlags::INIT | CvarFlags::ARCHIVE);
    EXPECT_EQ(version->value, "kr-forge 1.0");
    EXPECT_EQ(cvars.write_config(), std::string(kHeader) + "seta version \"kr-forge 1.0\"\n");
}

TEST(LoadConfig, UnknownNamesAreCreatedArchivedAndLatchIsBypassed) {
    CvarRegistry cvars;
    cvars.register_cvar("r_mode", "3", CvarFlags::LATCH);
    // On a LATCH cvar this only stores "5" as the pending value; the checks below find it still in
    // latched_value after the load.
    ASSERT_TRUE(cvars.set("r_mode", "5"));
    const ConfigLoadReport report = cvars.load_config("seta my_bind \"+attack\"\nseta r_mode 4\n");
    EXPECT_THAT(report.errors, IsEmpty());
    EXPECT_EQ(report.applied, 2u);
    const auto created = cvars.get("my_bind");
    // The raw number of ARCHIVE | USER_CREATED, which also pins the bit values themselves.
    EXPECT_EQ(created->flags, 0x81u);
    EXPECT_EQ(created->value, "+attack");
    EXPECT_EQ(created->reset_value, "+attack");
    EXPECT_EQ(created->modification_count, 0u);
    const auto latched = cvars.get("r_mode");
    EXPECT_EQ(latched->value, "4");
    EXPECT_EQ(latched->int_value, 4);
    // One modification in all, although both set and load_config assigned to this cvar.
    EXPECT_EQ(latched->modification_count, 1u);
    EXPECT_EQ(latched->latched_value, "5");
    EXPECT_EQ(latched->flags, CvarFlags::LATCH | CvarFlags::ARCHIVE);
}

// The text is `seta a b "v"`. The name ends at the first blank, and the remaining `b "v"` does not
// start with a quote, so it is taken literally, quotes included.
TEST(LoadConfig, NameWithBlankReadsBackAsAnotherName) {
    CvarRegistry written;
    written.register_cvar("a b", "v", CvarFlags::ARCHIVE);
    CvarRegistry restored;
    EXPECT_EQ(restored.load_config(written.write_config()).applied, 1u);
    EXPECT_EQ(restored.get_string("a"), "b \"v\"");
}

// Each value gets its own name by index (v0, v1, ...), so repeated values cannot collide and the
// applied count must equal the number of values.
void expect_round_trip(const std::vector<std::string>& values) {
    CvarRegistry written;
    for (std::size_t i = 0; i < values.size(); ++i) {
        written.register_cvar("v" + std::to_string(i), values[i], CvarFlags::ARCHIVE);
    }
    const std::string text = written.write_config();
    CvarRegistry restored;
    const ConfigLoadReport report = restored.load_config(text);
    EXPECT_THAT(report.errors, IsEmpty()) << text;
    EXPECT_EQ(report.applied, values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(restored.get_string("v" + std::to_string(i)), values[i]) << text;
    }
    // Writing the restored registry again shows that the cvars came back archived too, as
    // otherwise they would be left out.
    EXPECT_EQ(restored.write_config(), text);
}

TEST(ConfigRoundTrip, NastyValuesReadBackUnchanged) {
    // Aimed at places where escapes, comments and trimming meet. For example `x\// y` puts a
    // backslash right before the slashes, and a backslash followed by n must not turn into a line
    // feed.
    expect_round_trip({
        "",
        "\"",
        "\"\"",
        "\\",
        "\\\\",
        "\\\"",
        "ends with backslash\\",
        "//",
        "a // b",
        "\"//\"",
        "x\\// y",
        "line\nfeed",
        "\n",
        "carriage\rreturn",
        "\r\n",
        "\ttab\t",
        "\xC2\xA0nbsp\xC2\xA0",
        "  leading and trailing  ",
        " ",
        "\xE3\x80\x80ideographic space",
        "\\n is not a line feed",
        "\"quoted\" // \"comment\"",
        "set x y",
        "\xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80",
    });
}

// Values built from characters the format treats specially, plus arbitrary scalar values.
TEST(ConfigRoundTrip, RandomUtf8ValuesReadBackUnchanged) {
    // The fixed seed gives the same engine sequence on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    // Besides the escaped characters this has '/' to form "//", 'n' and 'r' to follow a backslash,
    // and Unicode blanks that trimming could eat.
    const char32_t specials[] = {U'"', U'\\', U'/', U'\n',  U'\r',  U'\t',  U' ', U'n',
                                 U'r', 0xA0,  0x85, 0x2028, 0x3000, 0xFEFF, 0x0B, 0x0C};
    // Zero is allowed, so empty values can occur.
    std::uniform_int_distribution<int> length_dist(0, 24);
    std::uniform_int_distribution<int> kind_dist(0, 3);
    std::uniform_int_distribution<std::size_t> special_dist(0, std::size(specials) - 1);
    // Starts at 1, which keeps NUL out of the values.
    std::uniform_int_distribution<std::uint32_t> scalar_dist(1, 0x10FFFF);
    std::vector<std::string> values;
    for (int n = 0; n < 300; ++n) {
        std::string value;
        for (int len = length_dist(rng); len > 0; --len) {
            char32_t c = 0;
            switch (kind_dist(rng)) {
                case 0:
                    c = specials[special_dist(rng)];
                    break;
                case 1:
                    // 0x20 plus 0 to 0x5E gives 0x20 to 0x7E, the printable ASCII range.
                    c = static_cast<char32_t>(0x20 + scalar_dist(rng) % 0x5F);
                    break;
                // Takes both kinds 2 and 3, so about half of the characters are arbitrary scalars.
                default:
                    do {
                        // Draws again on a surrogate, which has no valid UTF-8 form and would fail
                        // the utf8_append check below.
                        c = scalar_dist(rng);
                    } while (c >= 0xD800 && c <= 0xDFFF);
                    break;
            }
            ASSERT_TRUE(utf8_append(value, c));
        }
        values.push_back(std::move(value));
    }
    expect_round_trip(values);
}

}  // namespace
}  // namespace kr::common
