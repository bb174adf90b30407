// Out-of-band parsing on arbitrary bytes: a parsed message re-encodes and parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/oob.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = kr::net::OobMessage::parse(std::span(data, size));
    if (!message) return 0;
    const auto again = kr::net::OobMessage::parse(message.value().encode());
    if (!again || !(again.value() == message.value())) std::abort();
    const std::string_view payload(reinterpret_cast<const char*>(message.value().payload.data()),
                                   message.value().payload.size());
    (void)kr::net::parse_decimal_u32(payload);
    return 0;
}
