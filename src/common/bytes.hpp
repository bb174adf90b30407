#pragma once
// Reading fixed-width fields out of little-endian file and message bytes, viewing records as
// bytes, and appending fields to an output buffer. The caller checks that `at + sizeof(T)` lies
// within the bytes; the machines we build for are little-endian.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace kr::common {

static_assert(std::endian::native == std::endian::little);

template <class T>
requires std::is_trivially_copyable_v<T> T read_le(std::span<const std::uint8_t> bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// The bytes of one trivially copyable value, or of a run of them, for uploads and writers.
template <class T>
requires std::is_trivially_copyable_v<T> std::span<const std::uint8_t> bytes_of(const T& value) {
    return {reinterpret_cast<const std::uint8_t*>(&value), sizeof(T)};
}
template <class T>
requires std::is_trivially_copyable_v<T> std::span<const std::uint8_t> bytes_of_span(
    std::span<const T> values) {
    return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()};
}

template <class T>
requires std::is_trivially_copyable_v<T> void append_le(std::vector<std::uint8_t>& out, T value) {
    // Byte by byte: encoders append thousands of small fields into a reserved buffer, where an
    // inlined push_back is several times cheaper than a range insert or a resize per field.
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (const std::uint8_t b : bytes) out.push_back(b);
}

}  // namespace kr::common
