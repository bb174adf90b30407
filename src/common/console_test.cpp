/*
 * Drives the console the way a player would, character by character, and checks what ends up in
 * the input line, the history, the scroll-back, the log and the registries. ConsoleRig supplies a
 * console over filled registries, and most tests build a new one for each case so that no state
 * carries over. Echoed lines start with "] ", followed by whatever the line printed. Output of
 * commands such as echo is expected in the log but not in the scroll-back.
 */
#include "common/console.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "support/log_capture.hpp"

namespace kr::common {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The registries an App would hand the console: the built-ins and a few sound cvars.
struct ConsoleRig {
    ConsoleRig() {
        // Four names sharing "s_", two of them also "s_mus", give completion something to narrow
        // down.
        for (const char* name : {"s_volume", "s_sfxvolume", "s_musicvolume", "s_musicpath"}) {
            cvars->register_cvar(name, "0.8", CvarFlags::ARCHIVE);
        }
        cvars->register_cvar("sensitivity", "5.0", CvarFlags::ARCHIVE);
        cvars->register_cvar("version", "kr-forge 1.0", CvarFlags::INIT);
        // Brings in the commands the tests rely on, among them echo, set, seta and cvarlist.
        register_builtin_commands(commands, cvars, std::make_shared<QuitHook>(), std::make_shared<MapHook>());
    }

    // Decodes the text and feeds it through insert_char, so control characters are dropped on the
    // way: "  \t" arrives as two blanks.
    void type(std::string_view text) {
        std::size_t pos = 0;
        while (pos < text.size()) console.insert_char(utf8_next(text, pos));
    }
    void submit_line(std::string_view text) {
        type(text);
        console.submit();
    }
    // Copies the deque into a vector, so it can be compared with the expected lists directly.
    std::vector<std::string> lines() const {
        return {console.scrollback().begin(), console.scrollback().end()};
    }

    // Both registries must be declared before console, since members are initialised in this order
    // and console is built from them.
    std::shared_ptr<CvarRegistry> cvars = std::make_shared<CvarRegistry>();
    std::shared_ptr<CommandRegistry> commands = std::make_shared<CommandRegistry>();
    Console console{cvars, commands};
};

TEST(Console, SubmittedLinesRunAsCommandsQueriesOrAssignments) {
    struct Case {
        std::string_view typed;
        std::vector<std::string> printed;
        std::vector<std::string> command_output = {};  // logged after the printed lines, not printed
    };
    // A name in capitals reaches the lower-case cvar and is printed in lower case. A line holding
    // just a comment is echoed but runs nothing, while a blank one is not even echoed.
    const Case cases[] = {
        {"sensitivity", {"] sensitivity", "\"sensitivity\" is \"5.0\""}},
        {"SENSITIVITY 3", {"] SENSITIVITY 3", "sensitivity = 3"}},
        {"s_volume  0.5   1 // half", {"] s_volume  0.5   1 // half", "s_volume = 0.5 1"}},
        {"version 2", {"] version 2", "erreur: cvar `version`: read-only (INIT)"}},
        {"nosuchthing", {"] nosuchthing", "unknown command: nosuchthing"}},
        {"NoSuchThing now", {"] NoSuchThing now", "unknown command: nosuchthing"}},
        {"Upper_Case", {"] Upper_Case", "unknown command: upper_case"}},
        {"ECHO hello", {"] ECHO hello"}, {"hello"}},
        {"echo", {"] echo"}, {""}},  // commands win over a cvar of the same name
        {"// just a note", {"] // just a note"}},
        {"  ", {}},
    };
    for (const auto& c : cases) {
        ConsoleRig rig;
        // Lookups use the lower-cased word, so typing `Upper_Case` asks for upper_case, which is
        // not this cvar.
        rig.cvars->register_cvar("Upper_Case", "1", 0);
        // Its value must never show up: `echo` alone runs the command, which logs an empty line.
        rig.cvars->register_cvar("echo", "shadowed", 0);
        testsupport::LogCapture log;
        rig.submit_line(c.typed);
        EXPECT_EQ(rig.lines(), c.printed) << c.typed;
        EXPECT_EQ(rig.console.input(), "");
        std::vector<std::string> logged;
        for (const auto& line : log.lines()) {
            // Compares Info lines only, the level print is expected to log at.
            if (line.level == LogLevel::Info) logged.push_back(line.text);
        }
        // Every printed line is also logged; command output reaches the log only.
        std::vector<std::string> want_logged = c.printed;
        want_logged.insert(want_logged.end(), c.command_output.begin(), c.command_output.end());
        EXPECT_EQ(logged, want_logged) << c.typed;
    }
}

TEST(Console, AssignmentsReachTheRegistry) {
    ConsoleRig rig;
    rig.submit_line("SENSITIVITY 3");
    rig.submit_line("version 2");
    // The quoted part is one token with its blank kept and its quotes removed; the join then adds
    // one blank before x.
    rig.submit_line("s_musicpath \"C:/My Music\" x");
    EXPECT_EQ(rig.cvars->get_float("sensitivity"), 3.0f);
    EXPECT_EQ(rig.cvars->get_string("version"), "kr-forge 1.0");
    EXPECT_EQ(rig.cvars->get_string("s_musicpath"), "C:/My Music x");
}

// The second `echo a` is echoed but not stored, while the last one is stored because `  echo b  `
// lies between. Entries keep their outer blanks as typed.
TEST(Console, HistoryKeepsDistinctSubmittedLines) {
    ConsoleRig rig;
    rig.submit_line("echo a");
    rig.submit_line("echo a");
    rig.submit_line("  \t");
    rig.submit_line("  echo b  ");
    rig.submit_line("echo a");
    EXPECT_THAT(rig.console.history(), ElementsAre("echo a", "  echo b  ", "echo a"));
    EXPECT_THAT(rig.lines(), ElementsAre("] echo a", "] echo a", "]   echo b  ", "] echo a"));

    // A blank submit leaves the browsing cursor alone; a real one clears it.
    rig.console.history_older();
    // Three entries: the first step goes to index 2, the second to index 1.
    rig.console.history_older();
    EXPECT_EQ(rig.console.history_cursor(), 1u);
    while (!rig.console.input().empty()) rig.console.backspace();
    rig.type("  ");
    rig.console.submit();
    EXPECT_EQ(rig.console.history_cursor(), 1u);
    rig.submit_line("echo c");
    EXPECT_EQ(rig.console.history_cursor(), std::nullopt);
}

TEST(Console, HistoryAndScrollbackAreBounded) {
    ConsoleRig rig;
    // One more than the limit, so "echo 0" is the entry that drops out.
    for (int i = 0; i < 65; ++i) rig.submit_line(fmt::format("echo {}", i));
    ASSERT_EQ(rig.console.history().size(), Console::kHistoryLimit);
    EXPECT_EQ(rig.console.history().front(), "echo 1");
    EXPECT_EQ(rig.console.history().back(), "echo 64");

    for (int i = 0; i < 513; ++i) rig.console.print(fmt::format("line {}", i));
    ASSERT_EQ(rig.console.scrollback().size(), Console::kScrollbackLimit);
    EXPECT_EQ(rig.console.scrollback().front(), "line 1");
    EXPECT_EQ(rig.console.scrollback().back(), "line 512");
}

TEST(Console, HistoryBrowsing) {
    struct Case {
        std::vector<std::string> history;
        std::string keys;  // '^' older, 'v' newer
        std::string want_input;
        std::optional<std::size_t> want_cursor;
    };
    const std::vector<std::string> three = {"echo a", "echo b", "echo c"};
    // Traced for `^^vv^`: the cursor goes 2, 1, 2, then off the end with an empty input, and the
    // last step starts again at 2. With an empty history, or a newer step while not browsing, the
    // typed text stays.
    const Case cases[] = {
        {{}, "^", "typed", std::nullopt}, {three, "v", "typed", std::nullopt}, {three, "^", "echo c", 2},
        {three, "^^", "echo b", 1},       {three, "^^^^^", "echo a", 0},       {three, "^^^v", "echo b", 1},
        {three, "^v", "", std::nullopt},  {three, "^vv", "", std::nullopt},    {three, "^^vv^", "echo c", 2},
    };
    for (const auto& c : cases) {
        ConsoleRig rig;
        for (const auto& line : c.history) rig.submit_line(line);
        // Typed after the history is filled, to show that browsing overwrites it and does not
        // bring it back.
        rig.type("typed");
        for (const char key : c.keys) {
            if (key == '^') {
                rig.console.history_older();
            } else {
                rig.console.history_newer();
            }
        }
        EXPECT_EQ(rig.console.input(), c.want_input) << c.keys;
        EXPECT_EQ(rig.console.history_cursor(), c.want_cursor) << c.keys;
    }
}

TEST(Console, TabCompletion) {
    struct Case {
        std::string_view input;
        std::vector<std::string> extra_cvars;
        std::string want_input;
        std::vector<std::string> printed;
    };
    // With "se" the three names share no more than "se", so the input stays and only the list is
    // printed. "set" is itself a match but seta keeps it from being unique. "r_m" takes over the
    // spelling of the first sorted name, R_Mode, since capitals sort before small letters. The two
    // accented names differ only in the second byte of their last letter, so completion stops at
    // "caf". A no-break space counts as white space and blocks completion.
    const Case cases[] = {
        {"s_", {}, "s_", {"4 matches:", "  s_musicpath", "  s_musicvolume", "  s_sfxvolume", "  s_volume"}},
        {"s_m", {}, "s_music", {"2 matches:", "  s_musicpath", "  s_musicvolume"}},
        {"cvarl", {}, "cvarlist ", {}},
        {"S_V", {}, "s_volume ", {}},
        {"se", {}, "se", {"3 matches:", "  sensitivity", "  set", "  seta"}},
        {"set", {}, "set", {"2 matches:", "  set", "  seta"}},
        {"seta", {}, "seta ", {}},
        {"ech", {"echo"}, "echo ", {}},  // a cvar and a command of one name count once
        {"r_m", {"R_Mode", "r_modelist"}, "R_Mode", {"2 matches:", "  R_Mode", "  r_modelist"}},
        {"ca", {"caf\xC3\xA9", "caf\xC3\xA8"}, "caf", {"2 matches:", "  caf\xC3\xA8", "  caf\xC3\xA9"}},
        {"\xC3\x89",
         {"\xC3\x89t\xC3\xA9_a", "\xC3\x89t\xC3\xA9_b"},
         "\xC3\x89t\xC3\xA9_",
         {"2 matches:", "  \xC3\x89t\xC3\xA9_a", "  \xC3\x89t\xC3\xA9_b"}},
        {"zzz", {}, "zzz", {}},
        {"", {}, "", {}},
        {"s_ v", {}, "s_ v", {}},
        {"s_\xC2\xA0", {}, "s_\xC2\xA0", {}},
    };
    for (const auto& c : cases) {
        ConsoleRig rig;
        // Registered after the built-ins, so one case can give a cvar the name of an existing
        // command.
        for (const auto& name : c.extra_cvars) rig.cvars->register_cvar(name, "", 0);
        rig.type(c.input);
        rig.console.complete();
        EXPECT_EQ(rig.console.input(), c.want_input) << c.input;
        EXPECT_EQ(rig.lines(), c.printed) << c.input;
    }
}

TEST(Console, TabListsTwentyFourMatchesAndCountsTheRest) {
    ConsoleRig rig;
    std::vector<std::string> want = {"30 matches:"};
    for (int i = 0; i < 30; ++i) {
        // Two digits with a leading zero make name order equal to number order, so the 24 listed
        // are 00 to 23 and 30 - 24 = 6 remain.
        const std::string name = fmt::format("dummy_{:02}", i);
        rig.cvars->register_cvar(name, "0", 0);
        if (i < 24) want.push_back("  " + name);
    }
    want.push_back("  ... (6 more)");
    rig.type("DUM");
    rig.console.complete();
    // The names part at their first digit, so the prefix ends after the underscore; the typed
    // capitals give way to the registered spelling.
    EXPECT_EQ(rig.console.input(), "dummy_");
    EXPECT_THAT(rig.lines(), ElementsAreArray(want));
}

TEST(Console, InsertCharSkipsControlsAndBackspaceRemovesWholeCharacters) {
    struct Case {
        char32_t c;
        std::string_view want;
    };
    // Sits on the edges of the rejected ranges: 0x1F against the blank, 0x7F to 0x9F against 0xA0,
    // both ends of the surrogates, and the first value past 0x10FFFF.
    const Case inserts[] = {
        {U'a', "a"},
        {U'\t', ""},
        {U'\n', ""},
        {0x1F, ""},
        {0x7F, ""},
        {0x85, ""},
        {0x9F, ""},
        {0xA0, "\xC2\xA0"},
        {U'é', "\xC3\xA9"},
        {0xD800, ""},
        {0xDFFF, ""},
        {0x110000, ""},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {U' ', " "},
    };
    for (const auto& c : inserts) {
        ConsoleRig rig;
        rig.console.insert_char(c.c);
        // Printed as a number, since several of these characters have no visible form.
        EXPECT_EQ(rig.console.input(), c.want) << static_cast<std::uint32_t>(c.c);
    }

    ConsoleRig rig;
    // Characters of one, two, three and four bytes, so each sequence length is erased once.
    rig.type("a\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80");
    // Five steps for four characters; the last one checks that backspace on an empty line does
    // nothing.
    const std::string_view after_each[] = {"a\xC3\xA9\xE6\xBC\xA2", "a\xC3\xA9", "a", "", ""};
    for (const auto want : after_each) {
        rig.console.backspace();
        EXPECT_EQ(rig.console.input(), want);
    }
}

}  // namespace
}  // namespace kr::common
