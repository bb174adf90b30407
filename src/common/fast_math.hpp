#pragma once
// Float math that libm does slowly, evaluated in double precision and inlined: atan2 (libm's
// float one costs more than its sine and cosine together, and posing a character takes two a
// frame) and the remainder of a division by a whole count (libm's fmodf is a loop over the
// bits). atan2 agrees with libm to one float ulp (a reduction to |u| <= 1/16 around a table
// of atan(k/8), then a short odd series); the remainder is exactly fmod's. Both treat NaN,
// infinities and signed zeros as libm does.
#include <array>
#include <cmath>
#include <cstdint>

namespace kr::common {

namespace trig_detail {

inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kQuarterPi = 0.7853981633974483;

// atan(k / 8) for k = 0..8.
inline constexpr std::array<double, 9> kAtanEighths = {
    0.0,
    0.12435499454676144,
    0.24497866312686414,
    0.35877067027057225,
    0.4636476090008061,
    0.5585993153435624,
    0.6435011087932844,
    0.7188299996216245,
    0.7853981633974483,
};

// atan(a) for a in [0, 1]: atan(a) = atan(c) + atan(u) with c = k/8 the nearest eighth and
// u = (a - c) / (1 + a c), |u| <= 1/16, where the series to u^9 is exact to ~1e-14.
inline double atan_unit(double a) {
    const int k = static_cast<int>(a * 8.0 + 0.5);
    const double c = static_cast<double>(k) * 0.125;
    const double u = (a - c) / (1.0 + a * c);
    const double u2 = u * u;
    const double series =
        u * (1.0 + u2 * (-1.0 / 3.0 + u2 * (1.0 / 5.0 + u2 * (-1.0 / 7.0 + u2 * (1.0 / 9.0)))));
    return kAtanEighths[static_cast<std::size_t>(k)] + series;
}

// atan2 of |y| and |x| (both non-negative, not NaN), in [0, pi/2].
inline double atan2_quadrant(double ay, double ax) {
    if (ay <= ax) {
        if (ax == 0.0) return 0.0;
        if (std::isinf(ay)) return kQuarterPi;
        return atan_unit(ay / ax);
    }
    if (std::isinf(ax)) return kQuarterPi;
    return kHalfPi - atan_unit(ax / ay);
}

}  // namespace trig_detail

inline float fast_atan2(float y, float x) {
    if (std::isnan(x) || std::isnan(y)) return x + y;
    double r =
        trig_detail::atan2_quadrant(std::fabs(static_cast<double>(y)), std::fabs(static_cast<double>(x)));
    if (std::signbit(x)) r = trig_detail::kPi - r;
    return static_cast<float>(std::copysign(r, static_cast<double>(y)));
}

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

}  // namespace kr::common
