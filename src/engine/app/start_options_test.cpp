/*
 * Runs tables of texts through the two start-up parsers, covering accepted spellings and near
 * misses. The address table checks only success or failure; one address is also printed back.
 */
#include "engine/app/start_options.hpp"

#include <gtest/gtest.h>

namespace kr::engine {
namespace {

TEST(GameTypeParse, MatchesAsciiLowerCasedNames) {
    struct Case {
        const char* text;
        GameType want;
    };
    // The match is exact after lower-casing: Team_DM is known, but team dm with a space falls back
    // to free-for-all.
    const Case cases[] = {
        {"TDM", GameType::TeamDeathmatch}, {"Team_DM", GameType::TeamDeathmatch}, {"team-dm", GameType::TeamDeathmatch},
        {"CAPTURE", GameType::CaptureTheFlag}, {"flag", GameType::CaptureTheFlag}, {"team dm", GameType::FreeForAll},
        {"deathmatch", GameType::FreeForAll}, {"", GameType::FreeForAll}, {"ffa", GameType::FreeForAll},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_game_type(c.text), c.want) << c.text;
}

TEST(SocketAddressParse, NumericOnly) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Port 0 and port 65535 are both accepted, while 65536, an empty port and a signed one are
    // not.
    const Case cases[] = {
        {"127.0.0.1:27960", true}, {"0.0.0.0:0", true}, {"[::]:27960", true}, {"[::1]:65535", true},
        {"300.1.1.1:27960", false}, {"01.2.3.4:1", false}, {"1.2.3:1", false}, {"localhost:27960", false},
        {"27960", false}, {"1.2.3.4:65536", false}, {"1.2.3.4:", false}, {"::1:80", false}, {"[::1]", false},
        {"1.2.3.4:+80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_socket_address(c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(to_string(parse_socket_address("[::]:27960").value()), "[::]:27960");
}

}  // namespace
}  // namespace kr::engine
