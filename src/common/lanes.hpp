#pragma once
// Four floats at once: a lane type the compiler keeps in one SIMD register, masks and selects,
// and sine, cosine, atan2, atan and asin over four lanes. The trigonometry works in double
// (two lanes a register) with polynomials good to about 1e-14, except sine and cosine within
// pi/4, which stay in float; each lane is within an ulp of the float libm gives: close enough
// to pose four bots where one was posed. Lanes
// that are not finite, or too large for the quick reduction, are handed to libm one by one,
// so NaN, infinities and huge angles come out exactly as libm has them.
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kr::common {

using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));  // a mask: -1 where true, 0 where false
using D2 = double __attribute__((vector_size(16)));
using I2 = std::int64_t __attribute__((vector_size(16)));

inline F4 splat(float v) { return F4{v, v, v, v}; }
inline I4 splat_mask(bool v) { return v ? I4{-1, -1, -1, -1} : I4{0, 0, 0, 0}; }

// Masks come from lane comparisons, whose integer lane type differs between compilers.
template <class Mask>
F4 select(Mask mask, F4 yes, F4 no) {
    const I4 m = std::bit_cast<I4>(mask);
    return std::bit_cast<F4>((std::bit_cast<I4>(yes) & m) | (std::bit_cast<I4>(no) & ~m));
}
template <class Mask>
D2 select(Mask mask, D2 yes, D2 no) {
    const I2 m = std::bit_cast<I2>(mask);
    return std::bit_cast<D2>((std::bit_cast<I2>(yes) & m) | (std::bit_cast<I2>(no) & ~m));
}
template <class Mask>
bool any(Mask lanes) {
#if defined(__SSE__)
    // Masks are whole lanes, so their sign bits say it all.
    return _mm_movemask_ps(std::bit_cast<__m128>(lanes)) != 0;
#else
    const I4 mask = std::bit_cast<I4>(lanes);
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

// Rows into columns: out[l][r] = in[r][l], four lanes of four rows.
inline void transpose(const F4 (&in)[4], F4 (&out)[4]) {
#if defined(__SSE__)
    __m128 r0 = std::bit_cast<__m128>(in[0]);
    __m128 r1 = std::bit_cast<__m128>(in[1]);
    __m128 r2 = std::bit_cast<__m128>(in[2]);
    __m128 r3 = std::bit_cast<__m128>(in[3]);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    out[0] = std::bit_cast<F4>(r0);
    out[1] = std::bit_cast<F4>(r1);
    out[2] = std::bit_cast<F4>(r2);
    out[3] = std::bit_cast<F4>(r3);
#else
    for (int l = 0; l < 4; ++l) out[l] = F4{in[0][l], in[1][l], in[2][l], in[3][l]};
#endif
}

inline F4 abs(F4 x) { return std::bit_cast<F4>(std::bit_cast<I4>(x) & 0x7fffffff); }
inline D2 abs(D2 x) { return std::bit_cast<D2>(std::bit_cast<I2>(x) & 0x7fffffffffffffffLL); }
// Lanes that are neither infinite nor NaN.
inline I4 finite(F4 x) { return std::bit_cast<I4>(abs(x) < splat(INFINITY)); }

// std::clamp per lane, NaN included (a NaN lane stays NaN).
inline F4 clamp(F4 v, F4 lo, F4 hi) { return select(v < lo, lo, select(hi < v, hi, v)); }
// std::fmin(x, limit) per lane: a NaN lane gives the limit.
inline F4 min_or(F4 x, F4 limit) { return select(x < limit, x, limit); }

inline F4 sqrt(F4 x) {
#if defined(__SSE__)
    return std::bit_cast<F4>(_mm_sqrt_ps(std::bit_cast<__m128>(x)));
#else
    F4 out;
    for (int l = 0; l < 4; ++l) out[l] = std::sqrt(x[l]);
    return out;
#endif
}

namespace lanes_detail {

inline D2 low_half(F4 x) { return D2{x[0], x[1]}; }
inline D2 high_half(F4 x) { return D2{x[2], x[3]}; }
inline F4 joined(D2 lo, D2 hi) {
    return F4{static_cast<float>(lo[0]), static_cast<float>(lo[1]), static_cast<float>(hi[0]),
              static_cast<float>(hi[1])};
}
// Quick reduction by pi/2 is exact enough below this (the quotient stays below 2^20, and
// pi/2's head has 31 bits, so quotient times head is exact).
constexpr double kReduceLimit = 1.0e6;

// sin and cos of r in [-pi/4, pi/4] by minimax polynomials (error below 3e-14 before the
// final rounding).
inline void sincos_near_zero(D2 r, D2& s, D2& c) {
    const D2 z = r * r;
    // Estrin's scheme: a shorter chain of dependent steps than Horner's.
    const D2 z2 = z * z;
    const D2 ps =
        (-1.6666666666663885933e-1 + 8.3333333310792230779e-3 * z) +
        z2 * ((-1.9841266916985965554e-4 + 2.7555990929565318647e-6 * z) + z2 * -2.4805636241834762561e-8);
    const D2 pc =
        (4.1666666666664678604e-2 - 1.3888888887277342899e-3 * z) +
        z2 * ((2.4801585210990515948e-5 - 2.7556369695573006221e-7 * z) + z2 * 2.0700600483433117729e-9);
    // As a product, so that sin(-0) stays -0.
    s = r * (1.0 + z * ps);
    c = (1.0 - 0.5 * z) + z * z * pc;
}

// sin and cos of |x| <= kReduceLimit: x - k pi/2 in two steps (Cody and Waite), then the
// quadrant put back. For |x| <= pi/4, k is 0 and r is x itself.
inline void sincos(D2 x, D2& s, D2& c) {
    constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
    constexpr double kPio2Head = 0x1.921fb544p+0;
    constexpr double kPio2Tail = 6.077100506506192e-11;
    constexpr double kRound = 0x1.8p52;  // adding and taking away rounds to a whole number
    const D2 shifted = x * kTwoOverPi + kRound;
    const D2 k = shifted - kRound;
    const I2 quadrant = std::bit_cast<I2>(shifted);
    const D2 r = (x - k * kPio2Head) - k * kPio2Tail;
    D2 sr;
    D2 cr;
    sincos_near_zero(r, sr, cr);
    // Whole masks and sign bits from the quadrant's low bits by subtraction and shifts: SSE2
    // has no 64-bit integer comparison.
    const I2 odd = I2{0, 0} - (quadrant & 1);
    const I2 sin_sign = (quadrant & 2) << 62;
    const I2 cos_sign = ((quadrant + 1) & 2) << 62;
    s = std::bit_cast<D2>(std::bit_cast<I2>(select(odd, cr, sr)) ^ sin_sign);
    c = std::bit_cast<D2>(std::bit_cast<I2>(select(odd, sr, cr)) ^ cos_sign);
}

// atan2 of finite y and x, not both zero: atan of the smaller over the larger magnitude,
// reduced about tan(pi/8), then the octant put back.
inline D2 atan2(D2 y, D2 x) {
    constexpr double kPi = 3.141592653589793;
    constexpr double kHalfPi = 1.5707963267948966;
    constexpr double kQuarterPi = 0.7853981633974483;
    constexpr double kTanEighthPi = 0.41421356237309503;
    const D2 ax = abs(x);
    const D2 ay = abs(y);
    const auto steep = ay > ax;
    const D2 num = select(steep, ax, ay);
    const D2 den = select(steep, ay, ax);
    // Past tan(pi/8), atan(a) = pi/4 + atan((a - 1) / (a + 1)), with a = num / den: one
    // division either way.
    const auto far = num > kTanEighthPi * den;
    const D2 u = select(far, num - den, num) / select(far, num + den, den);
    const D2 z = u * u;
    // Estrin's scheme, as for the sine.
    const D2 z2 = z * z;
    const D2 z4 = z2 * z2;
    const D2 p03 = (-3.3333333333330926096e-1 + 1.99999999977248869e-1 * z) +
                   z2 * (-1.428571393037856691e-1 + 1.111108964921105538e-1 * z);
    const D2 p47 = (-9.0902559526906562104e-2 + 7.6810452027429472637e-2 * z) +
                   z2 * (-6.5509073075630907133e-2 + 5.1688349359193618931e-2 * z);
    const D2 p = p03 + z4 * (p47 + z4 * -2.7232884060574881754e-2);
    D2 r = select(far, D2{kQuarterPi, kQuarterPi}, D2{0.0, 0.0}) + (u + u * z * p);
    r = select(steep, kHalfPi - r, r);
    // x = -0 counts as positive here, which gives the same pi/2 (y is not 0 then).
    r = select(x < 0.0, kPi - r, r);
    // The sign of y, zeros included.
    return std::bit_cast<D2>(std::bit_cast<I2>(r) |
                             (std::bit_cast<I2>(y) & static_cast<std::int64_t>(0x8000000000000000ULL)));
}

// sin and cos of x within pi/4, in float, four lanes a register. Taylor terms to x^9 and x^10
// leave well under 0.1 ulp; the small correction is added last to x for the sine, and the
// cosine takes 1 minus one small sum, so each lane is within an ulp of libm's float (checked
// for every float up to pi/4).
inline void sincos_near_zero(F4 x, F4& s, F4& c) {
    const F4 z = x * x;
    const F4 ps = -1.6666666666666666e-1f +
                  z * (8.3333333333333333e-3f + z * (-1.9841269841269841e-4f + z * 2.7557319223985891e-6f));
    s = x + x * (z * ps);
    // The sine has x's sign here; the sum alone would turn sin(-0) into +0.
    s = std::bit_cast<F4>(std::bit_cast<I4>(s) |
                          (std::bit_cast<I4>(x) & static_cast<std::int32_t>(0x80000000u)));
    const F4 pc = 4.1666666666666666e-2f +
                  z * (-1.3888888888888889e-3f + z * (2.4801587301587302e-5f + z * -2.7557319223985891e-7f));
    c = 1.0f - (0.5f * z - (z * z) * pc);
}

}  // namespace lanes_detail

inline void sincos(F4 x, F4& s, F4& c) {
    using namespace lanes_detail;
    // Most turns are by small angles: there the reduction leaves x as it is, and is skipped.
    // (The largest float below pi/4; NaN lanes take the long way, to libm.)
    if (!any(~(abs(x) <= splat(0.78539813f)))) {
        sincos_near_zero(x, s, c);
        return;
    }
    D2 s_lo, c_lo, s_hi, c_hi;
    lanes_detail::sincos(low_half(x), s_lo, c_lo);
    lanes_detail::sincos(high_half(x), s_hi, c_hi);
    s = joined(s_lo, s_hi);
    c = joined(c_lo, c_hi);
    const I4 slow = std::bit_cast<I4>(~(abs(x) <= splat(static_cast<float>(kReduceLimit))));
    if (any(slow)) {
        for (int l = 0; l < 4; ++l) {
            if (!slow[l]) continue;
            s[l] = std::sin(x[l]);
            c[l] = std::cos(x[l]);
        }
    }
}

inline F4 sin(F4 x) {
    F4 s, c;
    sincos(x, s, c);
    return s;
}

inline F4 atan2(F4 y, F4 x) {
    using namespace lanes_detail;
    const F4 out = joined(lanes_detail::atan2(low_half(y), low_half(x)),
                          lanes_detail::atan2(high_half(y), high_half(x)));
    // Zero over zero and the infinities follow libm's special cases.
    const I4 slow = ~finite(y) | ~finite(x) | std::bit_cast<I4>((y == 0.0f) & (x == 0.0f));
    if (!any(slow)) return out;
    F4 fixed = out;
    for (int l = 0; l < 4; ++l)
        if (slow[l]) fixed[l] = std::atan2(y[l], x[l]);
    return fixed;
}

inline F4 atan(F4 x) { return atan2(x, splat(1.0f)); }

// asin(x) = atan2(x, sqrt(1 - x^2)), the root taken in double from the exact (1 - x)(1 + x).
inline F4 asin(F4 x) {
    using namespace lanes_detail;
    const auto half = [](D2 v) {
        const D2 w = (1.0 - v) * (1.0 + v);
        return lanes_detail::atan2(v, D2{std::sqrt(w[0]), std::sqrt(w[1])});
    };
    const F4 out = joined(half(low_half(x)), half(high_half(x)));
    const I4 slow = std::bit_cast<I4>(~(abs(x) <= splat(1.0f)));
    if (!any(slow)) return out;
    F4 fixed = out;
    for (int l = 0; l < 4; ++l)
        if (slow[l]) fixed[l] = std::asin(x[l]);
    return fixed;
}

}  // namespace kr::common
