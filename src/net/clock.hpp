#pragma once
// The network code reads every "now" through a Clock, so tests can drive expiry and rate limits
// with a manual clock instead of waiting.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

#include "common/numeric.hpp"

namespace kr::net {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline std::chrono::steady_clock::time_point monotonic_now() { return std::chrono::steady_clock::now(); }

// Whole milliseconds of a duration, saturated to u32; a negative one gives 0.
inline std::uint32_t millis_u32(std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return common::saturating_int_cast<std::uint32_t>(std::max<std::int64_t>(ms, 0));
}

}  // namespace kr::net
