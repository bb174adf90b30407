/*
 * Pins the client message's byte layout, its limits and the exact error texts, then the angle
 * conversion at its rounding edges. Packets are compared as whole values after a round trip, while
 * literal bytes fix the order and width of the fields, which a round trip alone would not catch if
 * both directions were wrong alike.
 */
#include "net/client_packet.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kr::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ClientPacket, RoundTripKeepsEveryFieldInWireOrder) {
    ClientPacket packet;
    packet.ack = 0xDEADBEEF;
    // Multi-byte values have distinct bytes, so a swapped field or byte order shows. The signed
    // extremes must appear as 0x81 for -127 and 0x80 for -128.
    packet.commands.push_back({.seq = 0x01020304,
                               .buttons = 0xF00F,
                               .pitch = 0x1122,
                               .yaw = 0x3344,
                               .roll = 0x5566,
                               .forward = -127,
                               .right = -128,
                               .up = 127,
                               .msec = 255,
                               .weapon = 0});
    for (std::uint32_t i = 1; i < ClientPacket::kMaxCommands; ++i) {
        packet.commands.push_back({.seq = 100 + i, .yaw = 49152, .forward = 1, .msec = 16, .weapon = 255});
    }
    const auto bytes = packet.encode();
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes.value().size(), 6u + 17u * 16u);
    // The 6-byte header plus the first 17-byte command.
    const Bytes head(bytes.value().begin(), bytes.value().begin() + 23);
    EXPECT_EQ(head, (Bytes{1,    0xEF, 0xBE, 0xAD, 0xDE, 16,   0x04, 0x03, 0x02, 0x01, 0x81, 0x80,
                           0x7F, 0x0F, 0xF0, 0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 255,  0}));
    const auto back = ClientPacket::decode(bytes.value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value(), packet);

    // Bytes after the last command change nothing.
    Bytes longer = bytes.value();
    longer.insert(longer.end(), {9, 9, 9});
    EXPECT_EQ(ClientPacket::decode(longer).value(), packet);
}

TEST(ClientPacket, EmptyPacketIsSixBytes) {
    const ClientPacket empty{.ack = 5, .commands = {}};
    EXPECT_EQ(empty.encode().value(), (Bytes{1, 5, 0, 0, 0, 0}));
    EXPECT_EQ(ClientPacket::decode(empty.encode().value()).value(), empty);
}

TEST(ClientPacket, Malformed) {
    // The announced count and the number of command bodies are independent, so a case can make
    // them disagree.
    auto with_count = [](std::uint8_t tag, std::uint8_t count, std::size_t commands) {
        Bytes out{tag, 0, 0, 0, 0, count};
        out.resize(out.size() + 17 * commands, 0);
        return out;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        std::string error;
    };
    // The short packet with tag 7 shows that length is checked before the tag. Count 17 comes with
    // all 17 bodies, so only the limit can refuse it.
    const Case cases[] = {
        {"5 bytes", {1, 0, 0, 0, 0}, "ClientPacket: header tronqué"},
        {"5 bytes of another tag", {7, 0, 0, 0, 0}, "ClientPacket: header tronqué"},
        {"6 bytes announcing 1", with_count(1, 1, 0), "UserCmd: tronqué"},
        {"one byte short",
         [&] {
             auto b = with_count(1, 2, 2);
             // 39 bytes remain: the first command reads fully and the second finds 16 of its 17
             // bytes.
             b.pop_back();
             return b;
         }(),
         "UserCmd: tronqué"},
        {"count 17 with 17 commands", with_count(1, 17, 17), "ClientPacket: count 17 > max"},
        {"tag 2", with_count(2, 0, 0), "ClientPacket: tag 2 != 1"},
    };
    for (const auto& c : cases) {
        const auto got = ClientPacket::decode(c.bytes);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(to_string(got.error()), "network: " + c.error) << c.what;
    }
    // The largest allowed count, with no byte to spare.
    EXPECT_TRUE(ClientPacket::decode(with_count(1, 16, 16)));

    ClientPacket seventeen;
    seventeen.commands.resize(17);
    const auto refused = seventeen.encode();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "ClientPacket: trop d'UserCmd (17 > 16)");
}

TEST(Angles, ToWireAndBack) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float degrees;
        std::uint16_t wire;
        float back;
    };
    // One unit is 360 / 65536 = 0.0054931640625 degrees. -720.5 leaves -0.5, becomes 359.5 and
    // rounds to 65445, which reads back as 359.50012.
    const Case cases[] = {
        {-90.0f, 49152, 270.0f},
        {359.999f, 0, 0.0f},  // rounds to a full turn
        {180.0f, 32768, 180.0f},
        {720.0f, 0, 0.0f},
        {-720.5f, 65445, 359.50012f},
        {0.0054931640625f, 1, 0.0054931640625f},
        {0.00274658203125f, 1, 0.0054931640625f},  // half a unit rounds away from zero
        {std::nanf(""), 0, 0.0f},
        {kInf, 0, 0.0f},
        {-kInf, 0, 0.0f},
        {1e30f, 21845, 119.99817f},  // 1e30f is 120 past a whole number of turns
    };
    for (const auto& c : cases) {
        EXPECT_EQ(angle_to_wire(c.degrees), c.wire) << c.degrees;
        // The tolerance is far below one unit, so a result off by one unit fails.
        EXPECT_NEAR(angle_from_wire(c.wire), c.back, 1e-4f) << c.degrees;
    }
    EXPECT_EQ(angle_from_wire(65535), 65535.0f * 360.0f / 65536.0f);
}

}  // namespace
}  // namespace kr::net
