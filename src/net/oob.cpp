/*
 * Splits out-of-band datagrams into a command and a payload, builds them back, and reads decimal
 * numbers from text. The first space after the magic is the only separator, so parsing and
 * encoding agree as long as a command holds no space. Malformed input comes back as an error or an
 * empty optional.
 */
#include "net/oob.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>

#include "common/bytes.hpp"
#include "common/text.hpp"

namespace kr::net {
namespace {

constexpr std::size_t kMagicSize = 4;

}  // namespace

bool is_oob(std::span<const std::uint8_t> datagram) {
    // The size is tested first because the read needs four bytes.
    return datagram.size() >= kMagicSize && common::read_le<std::uint32_t>(datagram, 0) == kOobMagic;
}

Result<OobMessage> OobMessage::parse(std::span<const std::uint8_t> datagram) {
    if (!is_oob(datagram)) return common::EngineError::network("OOB: magic manquant");
    const auto rest = datagram.subspan(kMagicSize);
    // Later spaces belong to the payload: "say  hi" gives the payload " hi". With no space, find
    // returns the end and all the rest is the command.
    const auto space = std::find(rest.begin(), rest.end(), std::uint8_t{' '});
    const auto command = rest.first(static_cast<std::size_t>(space - rest.begin()));
    // This call yields a true value on bad input, the opposite sense of is_valid_utf8 below. The
    // payload is not checked.
    if (common::validate_utf8(command)) return common::EngineError::network("OOB: commande non-ASCII");
    OobMessage out;
    out.command.assign(command.begin(), command.end());
    if (space != rest.end()) out.payload.assign(space + 1, rest.end());
    return out;
}

std::vector<std::uint8_t> OobMessage::encode() const { return encode_oob(command, payload); }

std::vector<std::uint8_t> encode_oob(std::string_view command, std::span<const std::uint8_t> payload) {
    // A space inside the command would move the payload boundary on the other side.
    assert(command.find(' ') == std::string_view::npos);
    std::vector<std::uint8_t> out;
    out.reserve(kMagicSize + command.size() + 1 + payload.size());
    out.assign(kMagicSize, 0xFF);
    out.insert(out.end(), command.begin(), command.end());
    // With no payload the space goes too, so "connect " parses but is encoded back as "connect".
    if (!payload.empty()) {
        out.push_back(' ');
        out.insert(out.end(), payload.begin(), payload.end());
    }
    return out;
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
    if (!common::is_valid_utf8(text)) return std::nullopt;
    text = common::trim_unicode(text);
    // One sign only: "++4" becomes "+4" here and fails the digit test.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // from_chars would also take a leading '-' and stop early at anything else.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // With only digits left, overflow is what fails here: 4294967296 is one too large.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace kr::net
