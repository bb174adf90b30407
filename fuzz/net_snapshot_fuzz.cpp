// Snapshot decoding on arbitrary bytes: decode → encode → decode gives the same value, and the
// encoding repeats the bytes that were read (plus a names count when the names were missing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto snapshot = kr::net::Snapshot::decode(std::span(data, size));
    if (!snapshot) return 0;
    const auto bytes = snapshot.value().encode();
    if (!bytes) std::abort();
    const auto& out = bytes.value();
    const auto again = kr::net::Snapshot::decode(out);
    if (!again || !(again.value() == snapshot.value())) std::abort();
    // Without names the input ends where the encoding's names count (0) begins.
    const std::size_t read = out.size() <= size ? out.size() : size;
    if (out.size() > size + 1 || std::memcmp(out.data(), data, read) != 0) std::abort();
    if (out.size() == size + 1 && (out.back() != 0 || !snapshot.value().players_info.empty())) std::abort();
    return 0;
}
