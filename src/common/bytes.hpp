#pragma once
// Reading fixed-width fields out of little-endian file and message bytes. The caller checks
// that `at + sizeof(T)` lies within the bytes; the machines we build for are little-endian.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace kr::common {

static_assert(std::endian::native == std::endian::little);

template <class T>
requires std::is_trivially_copyable_v<T> T read_le(std::span<const std::uint8_t> bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

}  // namespace kr::common
