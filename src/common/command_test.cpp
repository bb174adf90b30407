/*
 * Checks the console from the tokenizer up to the built-in commands. The tokenizer runs through a
 * table of lines, the registry is tried with local handlers, and the built-ins run in a fixture
 * that gives each test fresh registries, unconnected hooks and a log capture. Built-in results are
 * read back from cvar values, from what the hooks recorded and from captured log lines, because
 * dispatch only tells whether a command was found.
 */
#include "common/command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace kr::common {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::LogCapture;
using testsupport::LogLine;

TEST(TokenizeCommandLine, SplitsQuotesAndComments) {
    struct Case {
        std::string_view line;
        CommandTokens want;
    };
    // In the row with a backslash, the quote after it closes the token, since there are no
    // escapes: that leaves a\, then the bare b, then a last quote that opens an empty, unclosed
    // token. A carriage return only separates tokens, while a line feed ends the line. When adding
    // rows, note that a hex escape swallows any hex digits that follow it, so a letter from a to f
    // cannot come directly after one.
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"set name \"a b\"", {"set", "name", "a b"}},
        {"  set   name  x  ", {"set", "name", "x"}},
        {"// a comment", {}},
        {"   //comment", {}},
        {"echo hi // rest", {"echo", "hi"}},
        {"echo hi// rest", {"echo", "hi"}},
        {"echo a/b /c", {"echo", "a/b", "/c"}},
        {"echo \"a // b\" c", {"echo", "a // b", "c"}},
        {"abc\"def\"", {"abc", "def"}},
        {"\"abc\"def", {"abc", "def"}},
        {"echo \"\"", {"echo", ""}},
        {"\"\"\"\"", {"", ""}},
        {"echo \"unclosed quote", {"echo", "unclosed quote"}},
        {"echo \"", {"echo", ""}},
        {"echo \"a\\\"b\"", {"echo", "a\\", "b", ""}},
        {"one\ntwo", {"one"}},
        {"one \n two", {"one"}},
        {"\necho", {}},
        {"echo \"a\nb\" c", {"echo", "a\nb", "c"}},
        {"a\rb", {"a", "b"}},
        {"x\xC2\xA0y\xE3\x80\x80z", {"x", "y", "z"}},
        {"\xC3\xA9t\xC3\xA9 \xE6\xBC\xA2", {"\xC3\xA9t\xC3\xA9", "\xE6\xBC\xA2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenize_command_line(c.line), c.want) << c.line;
}

TEST(CommandRegistry, NamesAreLowerCasedAndTokensPassAsTyped) {
    CommandRegistry commands;
    std::vector<CommandTokens> calls;
    // The name mixes case and holds a non-ASCII letter, so lower-casing by ASCII rules alone would
    // fail the lookups below.
    commands.register_command("Give\xC3\x89", [&](const CommandTokens& tokens) { calls.push_back(tokens); });
    EXPECT_TRUE(commands.contains("give\xC3\xA9"));
    EXPECT_TRUE(commands.contains("GIVE\xC3\x89"));
    EXPECT_THAT(commands.sorted_names(), ElementsAre("give\xC3\xA9"));
    EXPECT_TRUE(commands.dispatch("GIVE\xC3\x89 Quad \"2 s\""));
    // Only the lookup key is lower-cased; token 0 reaches the handler in the typed upper case.
    EXPECT_THAT(calls, ElementsAre(CommandTokens{"GIVE\xC3\x89", "Quad", "2 s"}));

    EXPECT_FALSE(commands.dispatch(""));
    EXPECT_FALSE(commands.dispatch("   "));
    // A registered name behind a comment mark yields no token, so nothing runs.
    EXPECT_FALSE(commands.dispatch("// giveé"));
    EXPECT_FALSE(commands.dispatch("nosuch"));
    EXPECT_EQ(calls.size(), 1u);

    // This spelling folds to the same key, so the handler is replaced and the name count stays at
    // one.
    commands.register_command("GIVEé", [&](const CommandTokens&) { calls.push_back({"replaced"}); });
    EXPECT_TRUE(commands.dispatch("giveé"));
    EXPECT_EQ(calls.back(), CommandTokens{"replaced"});
    EXPECT_EQ(commands.sorted_names().size(), 1u);
}

// Both inner calls take the registry's lock, the first one exclusively, so this test would hang or
// fail if dispatch held the lock while running a handler.
TEST(CommandRegistry, HandlersMayRegisterAndDispatch) {
    auto commands = std::make_shared<CommandRegistry>();
    int inner_calls = 0;
    // A raw pointer is captured because a shared one, stored inside the registry, would make the
    // registry own itself.
    commands->register_command("outer", [&, raw = commands.get()](const CommandTokens&) {
        raw->register_command("inner", [&](const CommandTokens&) { ++inner_calls; });
        EXPECT_TRUE(raw->dispatch("inner"));
    });
    EXPECT_TRUE(commands->dispatch("outer"));
    EXPECT_EQ(inner_calls, 1);
}

class BuiltinCommandsTest : public ::testing::Test {
protected:
    // The members below have their initializers run before this body, so the registries and hooks
    // exist by now. The hooks are left unconnected; tests that need them call connect_hooks.
    BuiltinCommandsTest() {
        cvars->register_cvar("sensitivity", "5.0", CvarFlags::ARCHIVE);
        // The INIT flag makes this the cvar whose set and reset are refused.
        cvars->register_cvar("version", "kr-forge 1.0", CvarFlags::INIT);
        register_builtin_commands(commands, cvars, quit_hook, map_hook);
    }

    void connect_hooks() {
        quit_hook->connect([this] { ++quits; });
        map_hook->connect([this](const std::string& name) { maps.push_back(name); });
    }

    // Texts under the console target only; tests that also care about level, or about silence from
    // every target, use log.lines() instead.
    std::vector<std::string> console_texts() const { return log.texts("kr_common::console"); }

    std::shared_ptr<CvarRegistry> cvars = std::make_shared<CvarRegistry>();
    std::shared_ptr<CommandRegistry> commands = std::make_shared<CommandRegistry>();
    std::shared_ptr<QuitHook> quit_hook = std::make_shared<QuitHook>();
    std::shared_ptr<MapHook> map_hook = std::make_shared<MapHook>();
    int quits = 0;
    std::vector<std::string> maps;
    LogCapture log;
};

TEST_F(BuiltinCommandsTest, CmdlistNamesTheEightBuiltins) {
    EXPECT_TRUE(commands->dispatch("cmdlist"));
    // Byte order puts cmdlist before cvarlist and set before seta, its longer form.
    EXPECT_THAT(console_texts(),
                ElementsAre("cmdlist", "cvarlist", "echo", "map", "quit", "reset", "set", "seta"));
}

TEST_F(BuiltinCommandsTest, HooksReceiveQuitAndTheMapName) {
    // Connecting after registration works because the handlers hold the hook, not the callback.
    connect_hooks();
    // The command name ignores case, the map name keeps its own, and the surplus token is dropped.
    EXPECT_TRUE(commands->dispatch("MAP Arena1 extra"));
    EXPECT_TRUE(commands->dispatch("quit now"));
    EXPECT_THAT(maps, ElementsAre("Arena1"));
    EXPECT_EQ(quits, 1);
    EXPECT_THAT(console_texts(), IsEmpty());
}

TEST_F(BuiltinCommandsTest, MisuseAndUnconnectedHooksWarn) {
    const struct {
        std::string_view line;
        std::string_view warning;
    } cases[] = {
        {"quit", "console: 'quit' non connecté au moteur"},
        {"map q3dm17", "console: 'map' non connecté au moteur"},
        {"map", "usage: map <mapname>"},
        {"set sensitivity", "usage: set <cvar> <value>"},
        {"seta", "usage: seta <cvar> <value>"},
        {"reset", "usage: reset <cvar>"},
    };
    for (const auto& c : cases) {
        // Without this, warnings from earlier rows would pile up and the match on exactly one line
        // would fail.
        log.clear();
        EXPECT_TRUE(commands->dispatch(c.line));
        EXPECT_THAT(log.lines(),
                    ElementsAre(LogLine{LogLevel::Warn, "kr_common::console", std::string(c.warning)}))
            << c.line;
    }
    // The set without a value must stop at the usage warning and leave the default in place.
    EXPECT_EQ(cvars->get_string("sensitivity"), "5.0");
}

TEST_F(BuiltinCommandsTest, SetSetaAndResetChangeCvarsSilently) {
    EXPECT_TRUE(commands->dispatch("set sensitivity 2 5"));
    EXPECT_EQ(cvars->get_string("sensitivity"), "2 5");
    EXPECT_TRUE(commands->dispatch("set Sensitivity 9"));  // names as typed: another cvar
    EXPECT_EQ(cvars->get_string("sensitivity"), "2 5");
    // A cvar first made by set is marked as user created, whereas seta below creates one with
    // ARCHIVE.
    EXPECT_EQ(cvars->get("Sensitivity")->flags, CvarFlags::USER_CREATED);

    EXPECT_TRUE(commands->dispatch("seta sensitivity 3"));
    EXPECT_TRUE(commands->dispatch("set sensitivity 8"));
    EXPECT_TRUE(commands->dispatch("reset sensitivity"));
    // The cvar started at 5.0; seta made 3 the value to return to, so reset goes from 8 to 3.
    EXPECT_EQ(cvars->get_string("sensitivity"), "3");

    EXPECT_TRUE(commands->dispatch("seta cl_new \"a b\" c"));
    const auto created = cvars->get("cl_new");
    // Joining drops the quotes: the tokens a b and c become one value with single blanks.
    EXPECT_EQ(created->value, "a b c");
    EXPECT_EQ(created->flags, CvarFlags::ARCHIVE);

    EXPECT_TRUE(commands->dispatch("set version 1"));
    EXPECT_TRUE(commands->dispatch("reset version"));
    EXPECT_TRUE(commands->dispatch("reset nosuch"));
    EXPECT_EQ(cvars->get_string("version"), "kr-forge 1.0");
    // The log is never cleared here, so this covers every command above, including the refused and
    // unknown ones.
    EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(BuiltinCommandsTest, EchoJoinsItsArguments) {
    EXPECT_TRUE(commands->dispatch("echo"));
    // Blanks between tokens shrink to one. A bare echo still logs one empty line.
    EXPECT_TRUE(commands->dispatch("echo  hello   \"big world\""));
    EXPECT_THAT(log.lines(), ElementsAre(LogLine{LogLevel::Info, "kr_common::console", ""},
                                         LogLine{LogLevel::Info, "kr_common::console", "hello big world"}));
}

TEST_F(BuiltinCommandsTest, CvarlistPadsNamesToTwentyFourCharacters) {
    ASSERT_TRUE(cvars->set("a_name_of_thirty_characters_xy", "1"));
    ASSERT_TRUE(cvars->set("\xE6\xBC\xA2\xE5\xAD\x97", "wide"));
    ASSERT_TRUE(cvars->set("quote", "say \"hi\""));
    EXPECT_TRUE(commands->dispatch("cvarlist"));
    // The format adds one blank after the padding, so even the 30-character name stays apart from
    // its value. The last name has two characters in six bytes and gets 22 blanks; padding by
    // bytes would give 18. It sorts last because its bytes lie above ASCII. Quotes inside a value
    // are printed unescaped.
    EXPECT_THAT(console_texts(),
                ElementsAre("a_name_of_thirty_characters_xy \"1\"", "quote                    \"say \"hi\"\"",
                            "sensitivity              \"5.0\"", "version                  \"kr-forge 1.0\"",
                            "\xE6\xBC\xA2\xE5\xAD\x97" + std::string(22, ' ') + " \"wide\""));
}

TEST_F(BuiltinCommandsTest, RegistryIsFreedWithItsLastOutsideHandle) {
    const std::weak_ptr<CommandRegistry> weak = commands;
    // This drops the fixture's only strong handle; had the cmdlist handler captured a shared
    // pointer, the registry would survive.
    commands.reset();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace kr::common
