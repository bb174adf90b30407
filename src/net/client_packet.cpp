/*
 * Converts the client's message to little-endian bytes and back, and angles between degrees and
 * 16-bit units. The two command helpers must list the fields in the same order, and a change to
 * either also affects the wire size that encode reserves and decode checks.
 */
#include "net/client_packet.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "common/numeric.hpp"
#include "net/wire.hpp"

namespace kr::net {
namespace {

// Each field goes out at the width of its own type: 4 + 3 × 1 + 4 × 2 + 2 × 1 = 17 bytes. Changing
// a field's type changes the format.
void write_cmd(std::vector<std::uint8_t>& out, const UserCmd& cmd) {
    common::append_le(out, cmd.seq);
    common::append_le(out, cmd.forward);
    common::append_le(out, cmd.right);
    common::append_le(out, cmd.up);
    common::append_le(out, cmd.buttons);
    common::append_le(out, cmd.pitch);
    common::append_le(out, cmd.yaw);
    common::append_le(out, cmd.roll);
    common::append_le(out, cmd.msec);
    common::append_le(out, cmd.weapon);
}

// The caller must have checked that 17 bytes are left. Separate statements fix the read order,
// which differs from the order of declaration.
UserCmd read_cmd(ByteCursor& in) {
    UserCmd cmd;
    cmd.seq = in.read<std::uint32_t>();
    cmd.forward = in.read<std::int8_t>();
    cmd.right = in.read<std::int8_t>();
    cmd.up = in.read<std::int8_t>();
    cmd.buttons = in.read<std::uint16_t>();
    cmd.pitch = in.read<std::uint16_t>();
    cmd.yaw = in.read<std::uint16_t>();
    cmd.roll = in.read<std::uint16_t>();
    cmd.msec = in.read<std::uint8_t>();
    cmd.weapon = in.read<std::uint8_t>();
    return cmd;
}

}  // namespace

Result<std::vector<std::uint8_t>> ClientPacket::encode() const {
    // This limit also keeps the cast of the count to one byte lossless.
    if (commands.size() > kMaxCommands) {
        return common::EngineError::network(
            fmt::format("ClientPacket: trop d'UserCmd ({} > {})", commands.size(), kMaxCommands));
    }
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderSize + UserCmd::kWireSize * commands.size());
    common::append_le(out, kTag);
    common::append_le(out, ack);
    common::append_le(out, static_cast<std::uint8_t>(commands.size()));
    for (const auto& cmd : commands) write_cmd(out, cmd);
    return out;
}

Result<ClientPacket> ClientPacket::decode(std::span<const std::uint8_t> message) {
    if (message.size() < kHeaderSize) return common::EngineError::network("ClientPacket: header tronqué");
    ByteCursor in(message);
    const auto tag = in.read<std::uint8_t>();
    if (tag != kTag)
        return common::EngineError::network(fmt::format("ClientPacket: tag {} != {}", tag, kTag));
    ClientPacket out;
    out.ack = in.read<std::uint32_t>();
    const std::size_t count = in.read<std::uint8_t>();
    // Checked before the reserve, so the count can never ask for more than 16 commands' worth of
    // memory.
    if (count > kMaxCommands) {
        return common::EngineError::network(fmt::format("ClientPacket: count {} > max", count));
    }
    out.commands.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // One short command fails the whole packet; the commands already read are discarded with
        // `out`.
        if (in.left() < UserCmd::kWireSize) return common::EngineError::network("UserCmd: tronqué");
        out.commands.push_back(read_cmd(in));
    }
    return out;
}

std::uint16_t angle_to_wire(float degrees) {
    // fmod keeps the sign, so -90 stays -90 here and becomes 270 below.
    float turn = std::fmod(degrees, 360.0f);
    if (turn < 0) turn += 360.0f;
    // 270 degrees gives 49152. 359.999 rounds up to 65536, which the mask below turns into 0.
    const auto units = common::saturating_cast<std::int32_t>(std::round(turn / 360.0f * 65536.0f));
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(units) & 0xFFFFu);
}

float angle_from_wire(std::uint16_t value) { return static_cast<float>(value) * 360.0f / 65536.0f; }

}  // namespace kr::net
