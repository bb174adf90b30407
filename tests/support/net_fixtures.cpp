/*
 * Builds repeatable network test data: snapshots of any size, out-of-band datagrams and numbered
 * sender addresses. Values are derived from an element's index, so equal arguments give equal
 * snapshots and a mixed-up element shows. Awkward values are mixed in on purpose-built indices,
 * such as negative zero, a subnormal float and the limits of 16-bit integers.
 */
#include "support/net_fixtures.hpp"

#include <limits>
#include <string>

namespace kr::testsupport {
namespace {

using net::Vec3;

Vec3 vec(std::size_t i, float scale) {
    const float f = static_cast<float>(i);
    // Index 2 at scale 3.5 gives 7.25, -7.5, 0.002. Index 0 puts a negative zero in z, which
    // compares equal to 0, so only a check of the bits or sign notices its loss.
    return {f * scale + 0.25f, -f * scale - 0.5f, f == 0 ? -0.0f : f * 1e-3f};
}

net::ServerEvent event(std::size_t i) {
    using namespace net::server_event;
    const auto b = static_cast<std::uint8_t>(i);
    // The event type repeats every eight indices, while the explosion kind moves on once per
    // cycle: 1 at index 0, 2 at index 8, and back to 1 at index 32.
    switch (i % 8) {
        case 0:
            return Explosion{vec(i, 3.5f), static_cast<net::ExplosionKind>(1 + i / 8 % 4)};
        case 1:
            return PlayerKilled{b, static_cast<std::uint8_t>(b + 1), static_cast<std::uint8_t>(i % 11)};
        case 2:
            return RailTrail{vec(i, 1.5f), vec(i + 1, -2.0f), b};
        case 3:
            return MatchEnded{i % 2 ? MatchEnded::kDraw : b};
        case 4:
            return NewMatch{};
        case 5:
            // The smallest positive subnormal float, which is lost if values are flushed to zero.
            return LightningBeam{{std::numeric_limits<float>::denorm_min(), 0, 1}, vec(i, 7.0f), b};
        case 6:
            return Sound{static_cast<std::uint8_t>(1 + i % 5), vec(i, 0.125f)};
        default: {
            // One chat line of exactly 96 bytes, the others shorter.
            const std::string text = i == 7 ? std::string(96, 'w') : "gg " + std::to_string(i);
            return Chat{b, net::fixed_field<96>(text)};
        }
    }
}

}  // namespace

net::Snapshot make_snapshot(std::size_t players, std::size_t entities, std::size_t pickups,
                            std::size_t events) {
    net::Snapshot s;
    s.server_time = 123456;
    s.command_ack = 7890;
    s.slot = 3;
    for (std::size_t i = 0; i < players; ++i) {
        net::PlayerState p;
        p.slot = static_cast<std::uint8_t>(i);
        p.flags = static_cast<std::uint8_t>(i & 0x3F);
        // Health drops below zero from player 34 on, so large snapshots also hold negative values
        // here.
        p.health = static_cast<std::int16_t>(100 - 3 * static_cast<int>(i));
        p.armor = static_cast<std::int16_t>(-static_cast<int>(i));
        p.frags = static_cast<std::int16_t>(i * 2);
        // Player 0 gets the largest 16-bit value and player 1 the smallest.
        p.deaths = static_cast<std::int16_t>(i == 1 ? -32768 : 32767 - static_cast<int>(i));
        p.weapon = static_cast<std::uint8_t>(1 + i % 9);
        p.powerups = static_cast<std::uint8_t>(i % 64);
        p.team = static_cast<std::uint8_t>(i % 3);
        p.origin = vec(i, 64.0f);
        p.velocity = vec(i + 3, -320.0f);
        p.angles = {static_cast<float>(i) - 89.5f, static_cast<float>(i) * 5.625f, -0.0f};
        for (std::size_t w = 0; w < p.ammo.size(); ++w) p.ammo[w] = static_cast<std::int16_t>(i * 10 + w);
        s.players.push_back(p);

        net::PlayerInfo info;
        info.slot = p.slot;
        // "é" is two bytes: for slot 5 the 16-byte field ends with the first of them.
        info.name = net::fixed_field<16>(i == 5 ? "abcdefghijklmnoé" : "player" + std::to_string(i));
        s.players_info.push_back(info);
    }
    for (std::size_t i = 0; i < entities; ++i) {
        net::EntityState e;
        e.id = static_cast<std::uint32_t>(1000 + i);
        e.kind = static_cast<std::uint8_t>(1 + i % 5);
        // Owners run from 0 to 69, so from entity 64 on some name a slot that no player has, even
        // with 64 players.
        e.owner = static_cast<std::uint8_t>(i % 70);
        e.origin = vec(i, 12.0f);
        e.velocity = vec(i, -900.0f);
        s.entities.push_back(e);
    }
    for (std::size_t i = 0; i < pickups; ++i) s.pickups.push_back({static_cast<std::uint16_t>(i * 7), 0});
    for (std::size_t i = 0; i < events; ++i) s.events.push_back(event(i));
    return s;
}

// With 64 events each of the eight event types appears eight times, and the full-length chat line
// at index 7 is included.
net::Snapshot maximal_snapshot() { return make_snapshot(64, 256, 40, 64); }

std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> oob_datagram(std::string_view rest) {
    std::string text("\xFF\xFF\xFF\xFF");
    // Appended by length, so the rest may contain zero bytes. Keeping it out of the literal also
    // stops its characters from being read as part of the last hex escape.
    text.append(rest);
    return text_bytes(text);
}

net::SocketAddress spoofed_address(std::uint32_t n) {
    // The low four bits of n pick the port and the others the address, so 16 consecutive numbers
    // share one address: 35 gives 0x0A000002 with port 1027.
    return {asio::ip::address_v4(0x0A000000u | (n >> 4)), static_cast<unsigned short>(1024 + (n & 15))};
}

}  // namespace kr::testsupport
