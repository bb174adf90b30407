// ClientPacket decoding on arbitrary bytes: accepted input re-encodes to its first 6 + 17 n bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/client_packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto packet = kr::net::ClientPacket::decode(std::span(data, size));
    if (!packet) return 0;
    const auto bytes = packet.value().encode();
    if (!bytes) std::abort();
    const auto& out = bytes.value();
    if (out.size() != 6 + 17 * packet.value().commands.size() || out.size() > size) std::abort();
    if (std::memcmp(out.data(), data, out.size()) != 0) std::abort();
    return 0;
}
