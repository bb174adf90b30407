#pragma once
// The network code reads every "now" through a Clock, so tests can drive expiry and rate limits
// with a manual clock instead of waiting.
#include <chrono>
#include <functional>

namespace kr::net {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline std::chrono::steady_clock::time_point monotonic_now() { return std::chrono::steady_clock::now(); }

}  // namespace kr::net
