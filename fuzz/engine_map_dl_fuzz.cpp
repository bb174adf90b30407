// The map downloader's in-memory checks on arbitrary bodies: the magic, the ZIP parse and the
// IBSP search never crash, and an accepted archive still holds the exact body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/net/map_download.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> body(data, data + size);
    if (!kr::engine::verify_body(body, std::nullopt)) return 0;
    if (size < 4 || std::memcmp(data, "PK\x03\x04", 4) != 0) std::abort();
    auto archive = kr::engine::open_map_archive(std::move(body), "fuzz.pk3");
    if (!archive) return 0;
    const auto kept = archive.value()->bytes();
    if (kept.size() != size || (size > 0 && std::memcmp(kept.data(), data, size) != 0)) std::abort();
    return 0;
}
