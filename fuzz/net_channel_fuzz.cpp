// One receiving channel fed a datagram sequence: the input is cut into datagrams by 2-byte
// little-endian length prefixes. Delivered messages stay within the limit, sequences only rise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/channel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kr::net::NetChannel channel;
    std::uint32_t last = 0;
    std::size_t at = 0;
    while (size - at >= 2) {
        std::uint16_t length;
        std::memcpy(&length, data + at, 2);
        at += 2;
        const std::size_t take = std::min<std::size_t>(length, size - at);
        const auto got = channel.decode(std::span(data + at, take));
        at += take;
        if (!got || !got.value()) continue;
        if (got.value()->size() > kr::net::NetChannel::kMaxMessage) std::abort();
        if (channel.last_delivered() <= last) std::abort();
        last = channel.last_delivered();
    }
    return 0;
}
