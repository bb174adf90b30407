/*
 * Feeds argument lists to parse_cli and checks which alternative comes back: a Cli holding the
 * options, or a CliExit holding an exit code and the text for the two output streams. A helper
 * puts a program name in front of each list, so the tests spell out just the arguments they are
 * about. They cover the defaults, accepted and refused values, and the help and version exits.
 */
#include "engine/startup/cli.hpp"

#include <gtest/gtest.h>

namespace kr::engine {
namespace {

std::variant<Cli, CliExit> parse(std::vector<std::string> args) {
    // Slot 0 holds the program name, as in argv. The list is taken by value, so the insertion
    // leaves the caller's copy alone.
    args.insert(args.begin(), "krforge");
    return parse_cli(args);
}

TEST(ParseCli, NoArgumentsGivesTheDefaults) {
    const auto parsed = parse({});
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
    const Cli& cli = std::get<Cli>(parsed);
    EXPECT_EQ(cli.width, 1280u);
    EXPECT_EQ(cli.height, 720u);
    EXPECT_EQ(cli.bots, 3);
    EXPECT_EQ(cli.max_clients, 8);
    EXPECT_EQ(cli.gametype, "ffa");
    EXPECT_FALSE(cli.map || cli.base || cli.host || cli.connect || cli.team || cli.record || cli.play);
    EXPECT_FALSE(cli.dedicated || cli.vr || cli.spectate || cli.no_friendly_fire);
    EXPECT_TRUE(cli.mods.empty());
}

TEST(ParseCli, ValuesAndErrors) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    // The numeric rows sit on both sides of a limit: 255 fits in eight bits and 256 does not, and
    // 4294967295 is the largest 32-bit unsigned value. The byte \xff is not valid UTF-8: --map
    // refuses it, --base accepts it.
    const Case cases[] = {
        {{"--bots", "0", "--max-clients", "0"}, true},
        {{"--bots", "255"}, true},
        {{"--bots", "256"}, false},
        {{"--width", "4294967295"}, true},
        {{"--width", "4294967296"}, false},
        {{"--width", "0x10"}, false},
        {{"--width", " 5"}, false},
        {{"--width", "-1"}, false},
        {{"--mod", "a", "b"}, false},
        {{"--map", "a", "--map", "b"}, false},
        {{"--vr", "--vr"}, false},
        {{"--vr=false"}, false},
        {{"--unknown"}, false},
        {{"-m", "x"}, false},
        {{"--map", "\xff"}, false},
        {{"--base", "\xff"}, true},
        {{"--width"}, false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.args);
        // The failure message reads args[0] unguarded, so a row needs at least one argument.
        EXPECT_EQ(std::holds_alternative<Cli>(parsed), c.ok) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        if (auto* exit = std::get_if<CliExit>(&parsed)) {
            EXPECT_NE(exit->code, 0);
            EXPECT_NE(exit->err.find("Run with --help"), std::string::npos);
        }
    }
}

TEST(ParseCli, ParsedValues) {
    // A leading zero does not mean octal: 010 must give 10, not 8. The repeated --mod values must
    // keep their order, because build_vfs mounts them in that order.
    const auto parsed = parse({"--width", "010", "--mod", "a", "--mod", "b", "--mod", "c", "--team", "BLUE",
                               "--host", "0.0.0.0:27960", "--dedicated", "--play", "d.krrdm", "--height", "+9"});
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
    const Cli& cli = std::get<Cli>(parsed);
    EXPECT_EQ(cli.width, 10u);
    EXPECT_EQ(cli.height, 9u);
    EXPECT_EQ(cli.mods, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(cli.team, "BLUE");
    EXPECT_EQ(cli.host, "0.0.0.0:27960");
    EXPECT_TRUE(cli.dedicated);
    EXPECT_EQ(cli.play, std::filesystem::path("d.krrdm"));
}

TEST(ParseCli, HelpAndVersionEndSuccessfully) {
    const auto help = parse({"--help"});
    ASSERT_TRUE(std::holds_alternative<CliExit>(help));
    const auto& h = std::get<CliExit>(help);
    EXPECT_EQ(h.code, 0);
    EXPECT_NE(h.out.find("Nombre de bots à spawn au démarrage."), std::string::npos);
    EXPECT_NE(h.out.find("ils tournent côté autoritatif"), std::string::npos);
    EXPECT_NE(h.out.find("**Défaut = 3**"), std::string::npos);
    EXPECT_NE(h.out.find("WIDTH"), std::string::npos);
    EXPECT_NE(h.out.find("Korva 3 FORGE EDITION — "), std::string::npos);
    const auto version = parse({"--version"});
    ASSERT_TRUE(std::holds_alternative<CliExit>(version));
    EXPECT_EQ(std::get<CliExit>(version).code, 0);
    EXPECT_EQ(std::get<CliExit>(version).out, "krforge 0.9.3-dev\n");
}

}  // namespace
}  // namespace kr::engine
