/*
 * Pins the byte layout of out-of-band packets in both directions, the exact parse error texts, the
 * accepted decimal forms and the printed connection states. Most tests walk a table of cases, and
 * each table case prints its label, command or text on a mismatch so the failing row can be found.
 */
#include "net/oob.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/handshake.hpp"
#include "support/net_fixtures.hpp"

namespace kr::net {
namespace {

using namespace std::literals;

// As used here, bytes yields the text as it stands, while oob puts the four-byte magic in front.
constexpr auto bytes = testsupport::text_bytes;
constexpr auto oob = testsupport::oob_datagram;

TEST(OobMessage, ParseCases) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> datagram;
        std::optional<OobMessage> want;  // none: "error" below
        std::string error;
    };
    // The binary row needs the sv suffix: its payload starts with a zero byte, where a plain C
    // string would end. Expected errors carry the "network: " prefix that to_string puts before
    // the message.
    const Case cases[] = {
        {"magic alone", oob(""), OobMessage{"", {}}, ""},
        {"connect and a space", oob("connect "), OobMessage{"connect", {}}, ""},
        {"say keeps every space", oob("say  hello  world "), OobMessage{"say", bytes(" hello  world ")}, ""},
        {"no payload", oob("getchallenge"), OobMessage{"getchallenge", {}}, ""},
        {"binary payload", oob("x \x00\xFF"sv), OobMessage{"x", {0x00, 0xFF}}, ""},
        {"non-ASCII UTF-8 command passes", oob("caf\xC3\xA9 1"), OobMessage{"caf\xC3\xA9", bytes("1")}, ""},
        {"3 bytes", bytes("\xFF\xFF\xFF"), std::nullopt, "network: OOB: magic manquant"},
        {"wrong prefix", bytes("\xFF\xFF\xFF\xFEgetinfo"), std::nullopt, "network: OOB: magic manquant"},
        {"empty", {}, std::nullopt, "network: OOB: magic manquant"},
        {"non-UTF-8 command", oob("get\xC3info x"), std::nullopt, "network: OOB: commande non-ASCII"},
    };
    for (const auto& c : cases) {
        const auto got = OobMessage::parse(c.datagram);
        if (c.want) {
            // ASSERT leaves the test before value() is read from a failed result. The streamed
            // text is evaluated only on failure, so error() is not touched on success.
            ASSERT_TRUE(got) << c.what << ": " << to_string(got.error());
            EXPECT_EQ(got.value(), *c.want) << c.what;
        } else {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(to_string(got.error()), c.error) << c.what;
        }
    }
}

TEST(OobMessage, EncodeCases) {
    struct Case {
        OobMessage message;
        std::vector<std::uint8_t> want;
    };
    // In the "say" row the first of the two spaces is the separator and the second belongs to the
    // payload. The last row shows that an empty command with no payload is the magic alone.
    const Case cases[] = {
        {{"connectResponse", {}}, oob("connectResponse")},
        {{"print", bytes("Bad challenge.")}, oob("print Bad challenge.")},
        {{"say", bytes(" a  b ")}, oob("say  a  b ")},
        {{"", {}}, oob("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message.encode(), c.want) << c.message.command;
        // Parsing the expected bytes must restore the message. That holds for these rows because
        // no command has a space; "connect " would not fit here, as its trailing space is lost on
        // encoding.
        const auto back = OobMessage::parse(c.want);
        ASSERT_TRUE(back);
        EXPECT_EQ(back.value(), c.message) << c.message.command;
    }
}

TEST(OobMessage, IsOob) {
    EXPECT_TRUE(is_oob(oob("")));
    EXPECT_FALSE(is_oob(bytes("\xFF\xFF\xFF")));
    // Long enough this time, so the content and not the size makes it fail.
    EXPECT_FALSE(is_oob(bytes("\x01\x00\x00\x80rest")));
}

TEST(ParseDecimalU32, TheHandshakeRule) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> want;
    };
    // The rows 4294967295 and 4294967296 sit on either side of the u32 limit. The "\xFF" row is
    // split into two literals because a hex escape takes every hex digit after it and would
    // swallow the 12.
    const Case cases[] = {
        {"42", 42u},
        {"  +42 ", 42u},
        {"\t\u00A042\u3000", 42u},  // Unicode white space on both ends
        {"007", 7u},
        {"0", 0u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"++4", std::nullopt},
        {"-1", std::nullopt},
        {"1e3", std::nullopt},
        {" 4 2", std::nullopt},
        {"4a", std::nullopt},
        {"0x10", std::nullopt},
        {"\xFF"
         "12",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal_u32(c.text), c.want) << '"' << c.text << '"';
}

// All four names are compared as one string, so a failure shows the whole set.
TEST(ConnState, TextForm) {
    EXPECT_EQ(fmt::format("{} {} {} {}", ConnState::Disconnected, ConnState::Challenging,
                          ConnState::Connecting, ConnState::Connected),
              "Disconnected Challenging Connecting Connected");
}

}  // namespace
}  // namespace kr::net
