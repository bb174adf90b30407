#pragma once
// Float math that libm does slowly, done inline: the remainder of a division by a whole count
// (libm's fmodf is a loop over the bits, and sampling an animation takes one per part and
// frame), exactly as fmod gives it, NaN, infinities and signed zeros included.
#include <cmath>
#include <cstdint>

namespace kr::common {

// fmod(x, span) for a whole span, exactly: the remainder is always a float. For |x| and span
// below 2^24, n = trunc(x / span) in double, corrected by one where the quotient rounded
// across a whole number, then x - n span, which double holds exactly (n span is a whole
// number below 2^48, and n != 0 only for |x| >= 1). Anything else goes to fmod, a loop over
// the bits.
inline float whole_remainder(float x, float span) {
    if (!(std::fabs(x) < 16777216.0f) || !(span >= 1.0f && span < 16777216.0f) ||
        static_cast<float>(static_cast<std::int32_t>(span)) != span)
        return std::fmod(x, span);
    const double dx = x;
    const double dy = span;
    const auto n = static_cast<double>(static_cast<std::int64_t>(dx / dy));
    double r = dx - n * dy;
    if (dx >= 0.0) {
        if (r < 0.0) r += dy;
        if (r >= dy) r -= dy;
    } else {
        if (r > 0.0) r -= dy;
        if (r <= -dy) r += dy;
    }
    // A whole multiple leaves a zero of the dividend's sign.
    return static_cast<float>(std::copysign(r, dx));
}

// std::fmin(x, limit) for a limit that is not NaN, inline (libm's is a call): a NaN x gives
// the limit.
inline float min_or(float x, float limit) { return x < limit ? x : limit; }

}  // namespace kr::common
