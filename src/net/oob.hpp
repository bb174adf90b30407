#pragma once
// Out-of-band packets: FF FF FF FF, a command word, then optionally one space and a payload of
// any bytes. They carry the server queries, "say" and the challenge handshake, outside any
// channel. Also the one decimal-number rule both handshake sides read challenges with.
//
//   KR_TRY(auto message, OobMessage::parse(datagram));
//   if (message.command == kGetChallenge) reply(OobMessage{kChallengeResponse, digits}.encode());
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kr::net {

inline constexpr std::uint32_t kOobMagic = 0xFFFFFFFF;

// Command words, compared byte for byte.
inline constexpr std::string_view kGetInfo = "getinfo";
inline constexpr std::string_view kInfoResponse = "infoResponse";
inline constexpr std::string_view kGetStatus = "getstatus";
inline constexpr std::string_view kStatusResponse = "statusResponse";
inline constexpr std::string_view kGetChallenge = "getchallenge";
inline constexpr std::string_view kChallengeResponse = "challengeResponse";
inline constexpr std::string_view kConnect = "connect";
inline constexpr std::string_view kConnectResponse = "connectResponse";
inline constexpr std::string_view kPrint = "print";
inline constexpr std::string_view kSay = "say";

// True when the datagram starts with the four 0xFF bytes: it never reaches a channel.
bool is_oob(std::span<const std::uint8_t> datagram);

struct OobMessage {
    std::string command;                // valid UTF-8, no space
    std::vector<std::uint8_t> payload;  // every byte after the first space

    // Errors: "OOB: magic manquant", "OOB: commande non-ASCII" (the command is not UTF-8).
    static Result<OobMessage> parse(std::span<const std::uint8_t> datagram);
    // Magic, command, and " payload" only when the payload is not empty.
    std::vector<std::uint8_t> encode() const;

    bool operator==(const OobMessage&) const = default;
};

// The datagram of a command and payload, as OobMessage::encode writes it, without the copies
// into a message first (the server's replies are built this way).
std::vector<std::uint8_t> encode_oob(std::string_view command, std::span<const std::uint8_t> payload);
inline std::vector<std::uint8_t> encode_oob(std::string_view command, std::string_view payload = {}) {
    return encode_oob(command,
                      std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

// A u32 written in decimal: Unicode white space trimmed from both ends, one optional leading
// "+", then digits only, at most 4294967295. None for anything else, invalid UTF-8 included.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

}  // namespace kr::net
