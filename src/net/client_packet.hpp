#pragma once
// The client's message (tag 1): the newest snapshot it took in and up to 16 unacknowledged
// UserCmds, oldest first. Also the binary-angle codec that every producer and consumer of
// commands uses (65536 units per turn).
//
// Wire: tag u8, ack u32, n u8, then n × 17 bytes: seq u32, forward i8, right i8, up i8,
// buttons u16, pitch u16, yaw u16, roll u16, msec u8, weapon u8.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace kr::net {

// One player command, in the order of its meaning (the wire order differs).
struct UserCmd {
    static constexpr std::uint16_t kButtonAttack = 1u << 0;
    static constexpr std::uint16_t kButtonJump = 1u << 1;
    static constexpr std::uint16_t kButtonCrouch = 1u << 2;
    static constexpr std::uint16_t kButtonWalk = 1u << 3;
    static constexpr std::size_t kWireSize = 17;

    std::uint32_t seq = 0;
    std::uint16_t buttons = 0;
    std::uint16_t pitch = 0;  // binary angles, see angle_to_wire
    std::uint16_t yaw = 0;
    std::uint16_t roll = 0;
    std::int8_t forward = 0;  // 127 full forward, -127 full back
    std::int8_t right = 0;
    std::int8_t up = 0;
    std::uint8_t msec = 0;    // duration in milliseconds
    std::uint8_t weapon = 0;  // weapon number (weapon_number), stored as sent

    bool operator==(const UserCmd&) const = default;
};

struct ClientPacket {
    static constexpr std::uint8_t kTag = 1;
    static constexpr std::size_t kMaxCommands = 16;
    static constexpr std::size_t kHeaderSize = 6;

    std::uint32_t ack = 0;  // server time of the newest snapshot taken in; 0 before the first
    std::vector<UserCmd> commands;

    // Exactly 6 + 17 n bytes. Error: "ClientPacket: trop d'UserCmd ({} > {})".
    Result<std::vector<std::uint8_t>> encode() const;
    // Trailing bytes are ignored. Errors: "ClientPacket: header tronqué", "ClientPacket: tag {}
    // != {}", "ClientPacket: count {} > max", "UserCmd: tronqué".
    static Result<ClientPacket> decode(std::span<const std::uint8_t> message);

    bool operator==(const ClientPacket&) const = default;
};

// Degrees to a binary angle: reduced to [0, 360), scaled to 65536 units per turn, rounded half
// away from zero and kept in 16 bits (so a value that rounds to a full turn is 0). NaN and
// infinities give 0.
std::uint16_t angle_to_wire(float degrees);
// A binary angle to degrees in [0, 360).
float angle_from_wire(std::uint16_t value);

}  // namespace kr::net
