#pragma once
// Where the network code gets unpredictable bytes: OpenSSL's generator, behind a callable so
// tests can make it fail or repeat.
#include <cstdint>
#include <functional>
#include <span>

namespace kr::net {

// Fills the bytes; false when no good randomness is available (nothing may be used then).
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

// RAND_bytes.
bool system_random(std::span<std::uint8_t> out);

}  // namespace kr::net
