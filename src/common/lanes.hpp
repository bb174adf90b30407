#pragma once
// Four or eight floats at once: lane types the compiler keeps in SIMD registers, masks and
// selects, and sine, cosine, atan2, atan and asin over the lanes. The trigonometry works in
// double (half the lanes a register) with polynomials good to about 1e-14, except sine and
// cosine within pi/4, which stay in float; each lane is within an ulp of the float libm gives:
// close enough to pose a group of bots where one was posed. Lanes that are not finite, or too
// large for the quick reduction, are handed to libm one by one, so NaN, infinities and huge
// angles come out exactly as libm has them.
//
// Everything is written once over the lane count and forced inline, so that code compiled for
// wider registers (eight floats) gets these helpers compiled for them too.
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define KR_LANES_INLINE [[gnu::always_inline]] inline

// Eight-float lanes pass by value through these helpers, forced inline; where no 256-bit
// registers are enabled that is only slower, and GCC's note on that ABI does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace kr::common {

template <class T, int N>
struct VectorOf {
    using type [[gnu::vector_size(sizeof(T) * N)]] = T;
};
template <int N>
using FloatLanes = typename VectorOf<float, N>::type;
template <int N>
using MaskLanes = typename VectorOf<std::int32_t, N>::type;  // -1 where true, 0 where false
template <int N>
using DoubleLanes = typename VectorOf<double, N>::type;

using F4 = FloatLanes<4>;
using I4 = MaskLanes<4>;
using D2 = DoubleLanes<2>;
using F8 = FloatLanes<8>;
using I8 = MaskLanes<8>;

template <class V>
inline constexpr bool is_float_lanes = std::is_same_v<V, F4> || std::is_same_v<V, F8>;
template <class V>
inline constexpr int lane_count = static_cast<int>(sizeof(V) / sizeof(std::declval<V>()[0]));
// The integer lanes of the same width as a float or double lane type.
template <class V>
using MaskOf =
    typename VectorOf<std::conditional_t<sizeof(std::declval<V>()[0]) == 8, std::int64_t, std::int32_t>,
                      lane_count<V>>::type;

template <class V = F4>
KR_LANES_INLINE V splat(float v) {
    return V{} + v;
}
template <class M = I4>
KR_LANES_INLINE M splat_mask(bool v) {
    return M{} + (v ? -1 : 0);
}

// Masks come from lane comparisons, whose integer lane type differs between compilers.
template <class Mask, class V>
KR_LANES_INLINE V select(Mask mask, V yes, V no) {
    using M = MaskOf<V>;
    const M m = std::bit_cast<M>(mask);
    return std::bit_cast<V>((std::bit_cast<M>(yes) & m) | (std::bit_cast<M>(no) & ~m));
}
template <class Mask>
KR_LANES_INLINE bool any(Mask lanes) {
    if constexpr (sizeof(Mask) == 32) {
        struct Halves {
            I4 low;
            I4 high;
        };
        const Halves h = std::bit_cast<Halves>(lanes);
        return any(h.low | h.high);
    } else {
#if defined(__SSE2__)
        // Masks are whole lanes, so their sign bits say it all.
        return _mm_movemask_ps(std::bit_cast<__m128>(lanes)) != 0;
#else
        const I4 mask = std::bit_cast<I4>(lanes);
        return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
    }
}

// Rows into columns: out[l][r] = in[r][l], four lanes of four rows.
KR_LANES_INLINE void transpose(const F4 (&in)[4], F4 (&out)[4]) {
#if defined(__SSE2__)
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

// The four lanes from `first` (0, or 4 of eight), and back; shuffles, not memory, so that
// nothing waits on a store of half a register.
template <class V>
KR_LANES_INLINE F4 quarter(V x, int first) {
    if constexpr (sizeof(V) == 16) {
        return std::bit_cast<F4>(x);
    } else {
        const F8 all = std::bit_cast<F8>(x);
        return first == 0 ? __builtin_shufflevector(all, all, 0, 1, 2, 3)
                          : __builtin_shufflevector(all, all, 4, 5, 6, 7);
    }
}
KR_LANES_INLINE F8 joined_quarters(F4 low, F4 high) {
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}
template <class V>
KR_LANES_INLINE void set_quarter(V& x, int first, F4 part) {
    if constexpr (sizeof(V) == 16) {
        x = std::bit_cast<V>(part);
    } else {
        x = std::bit_cast<V>(first == 0 ? joined_quarters(part, quarter(x, 4))
                                        : joined_quarters(quarter(x, 0), part));
    }
}

template <class V>
KR_LANES_INLINE V abs(V x) {
    using M = MaskOf<V>;
    if constexpr (sizeof(x[0]) == 8) {
        return std::bit_cast<V>(std::bit_cast<M>(x) & 0x7fffffffffffffffLL);
    } else {
        return std::bit_cast<V>(std::bit_cast<M>(x) & 0x7fffffff);
    }
}
// Lanes that are neither infinite nor NaN.
template <class V>
KR_LANES_INLINE MaskOf<V> finite(V x) {
    return std::bit_cast<MaskOf<V>>(abs(x) < splat<V>(INFINITY));
}

// std::clamp per lane, NaN included (a NaN lane stays NaN).
template <class V>
KR_LANES_INLINE V clamp(V v, V lo, V hi) {
    return select(v < lo, lo, select(hi < v, hi, v));
}
// std::fmin(x, limit) per lane: a NaN lane gives the limit.
template <class V>
KR_LANES_INLINE V min_or(V x, V limit) {
    return select(x < limit, x, limit);
}

template <class V>
KR_LANES_INLINE V sqrt(V x) {
    V out;
#if defined(__SSE2__)
    for (int q = 0; q < static_cast<int>(sizeof(V) / 16); ++q) {
        if constexpr (sizeof(x[0]) == 8) {
            const __m128d part = _mm_sqrt_pd(std::bit_cast<__m128d>(quarter(x, 4 * q)));
            set_quarter(out, 4 * q, std::bit_cast<F4>(part));
        } else {
            set_quarter(out, 4 * q, std::bit_cast<F4>(_mm_sqrt_ps(std::bit_cast<__m128>(quarter(x, 4 * q)))));
        }
    }
#else
    for (int l = 0; l < lane_count<V>; ++l) out[l] = std::sqrt(x[l]);
#endif
    return out;
}

namespace lanes_detail {

// Half the float lanes in double (the first half, or the second), and back.
template <class F>
KR_LANES_INLINE auto half_in_double(F x, int which) {
    if constexpr (lane_count<F> == 4) {
        return which == 0 ? D2{x[0], x[1]} : D2{x[2], x[3]};
    } else {
        return __builtin_convertvector(quarter(x, 4 * which), DoubleLanes<4>);
    }
}
template <class F>
KR_LANES_INLINE auto low_half(F x) {
    return half_in_double(x, 0);
}
template <class F>
KR_LANES_INLINE auto high_half(F x) {
    return half_in_double(x, 1);
}
template <class D>
KR_LANES_INLINE auto joined(D lo, D hi) {
    if constexpr (lane_count<D> == 2) {
        return F4{static_cast<float>(lo[0]), static_cast<float>(lo[1]), static_cast<float>(hi[0]),
                  static_cast<float>(hi[1])};
    } else {
        return joined_quarters(__builtin_convertvector(lo, F4), __builtin_convertvector(hi, F4));
    }
}
// Quick reduction by pi/2 is exact enough below this (the quotient stays below 2^20, and
// pi/2's head has 31 bits, so quotient times head is exact).
constexpr double kReduceLimit = 1.0e6;

// sin and cos of r in [-pi/4, pi/4] by minimax polynomials (error below 3e-14 before the
// final rounding).
template <class D>
KR_LANES_INLINE void sincos_near_zero_double(D r, D& s, D& c) {
    const D z = r * r;
    // Estrin's scheme: a shorter chain of dependent steps than Horner's.
    const D z2 = z * z;
    const D ps =
        (-1.6666666666663885933e-1 + 8.3333333310792230779e-3 * z) +
        z2 * ((-1.9841266916985965554e-4 + 2.7555990929565318647e-6 * z) + z2 * -2.4805636241834762561e-8);
    const D pc =
        (4.1666666666664678604e-2 - 1.3888888887277342899e-3 * z) +
        z2 * ((2.4801585210990515948e-5 - 2.7556369695573006221e-7 * z) + z2 * 2.0700600483433117729e-9);
    // As a product, so that sin(-0) stays -0.
    s = r * (1.0 + z * ps);
    c = (1.0 - 0.5 * z) + z * z * pc;
}

// sin and cos of |x| <= kReduceLimit: x - k pi/2 in two steps (Cody and Waite), then the
// quadrant put back. For |x| <= pi/4, k is 0 and r is x itself.
template <class D>
KR_LANES_INLINE void sincos_double(D x, D& s, D& c) {
    using M = MaskOf<D>;
    constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
    constexpr double kPio2Head = 0x1.921fb544p+0;
    constexpr double kPio2Tail = 6.077100506506192e-11;
    constexpr double kRound = 0x1.8p52;  // adding and taking away rounds to a whole number
    const D shifted = x * kTwoOverPi + kRound;
    const D k = shifted - kRound;
    const M quadrant = std::bit_cast<M>(shifted);
    const D r = (x - k * kPio2Head) - k * kPio2Tail;
    D sr;
    D cr;
    sincos_near_zero_double(r, sr, cr);
    // Whole masks and sign bits from the quadrant's low bits by subtraction and shifts: SSE2
    // has no 64-bit integer comparison.
    const M odd = M{} - (quadrant & 1);
    const M sin_sign = (quadrant & 2) << 62;
    const M cos_sign = ((quadrant + 1) & 2) << 62;
    s = std::bit_cast<D>(std::bit_cast<M>(select(odd, cr, sr)) ^ sin_sign);
    c = std::bit_cast<D>(std::bit_cast<M>(select(odd, sr, cr)) ^ cos_sign);
}

// atan of u within tan(pi/8) by a minimax polynomial.
template <class D>
KR_LANES_INLINE D atan_near_zero(D u) {
    const D z = u * u;
    // Estrin's scheme, as for the sine.
    const D z2 = z * z;
    const D z4 = z2 * z2;
    const D p03 = (-3.3333333333330926096e-1 + 1.99999999977248869e-1 * z) +
                  z2 * (-1.428571393037856691e-1 + 1.111108964921105538e-1 * z);
    const D p47 = (-9.0902559526906562104e-2 + 7.6810452027429472637e-2 * z) +
                  z2 * (-6.5509073075630907133e-2 + 5.1688349359193618931e-2 * z);
    const D p = p03 + z4 * (p47 + z4 * -2.7232884060574881754e-2);
    return u + u * z * p;
}

// atan2 of finite y and x, not both zero: atan of the smaller over the larger magnitude,
// reduced about tan(pi/8), then the octant put back.
template <class D>
KR_LANES_INLINE D atan2_double(D y, D x) {
    using M = MaskOf<D>;
    constexpr double kPi = 3.141592653589793;
    constexpr double kHalfPi = 1.5707963267948966;
    constexpr double kQuarterPi = 0.7853981633974483;
    constexpr double kTanEighthPi = 0.41421356237309503;
    const D ax = abs(x);
    const D ay = abs(y);
    const auto steep = ay > ax;
    const D num = select(steep, ax, ay);
    const D den = select(steep, ay, ax);
    // Past tan(pi/8), atan(a) = pi/4 + atan((a - 1) / (a + 1)), with a = num / den: one
    // division either way.
    const auto far = num > kTanEighthPi * den;
    const D u = select(far, num - den, num) / select(far, num + den, den);
    D r = select(far, D{} + kQuarterPi, D{}) + atan_near_zero(u);
    r = select(steep, kHalfPi - r, r);
    // x = -0 counts as positive here, which gives the same pi/2 (y is not 0 then).
    r = select(x < 0.0, kPi - r, r);
    // The sign of y, zeros included.
    return std::bit_cast<D>(std::bit_cast<M>(r) |
                            (std::bit_cast<M>(y) & static_cast<std::int64_t>(0x8000000000000000ULL)));
}

// sin and cos of x within pi/4, in float, all lanes in one go. Taylor terms to x^9 and x^10
// leave well under 0.1 ulp; the small correction is added last to x for the sine, and the
// cosine takes 1 minus one small sum, so each lane is within an ulp of libm's float (checked
// for every float up to pi/4).
template <class F>
KR_LANES_INLINE void sincos_near_zero(F x, F& s, F& c) {
    using M = MaskOf<F>;
    const F z = x * x;
    const F ps = -1.6666666666666666e-1f +
                 z * (8.3333333333333333e-3f + z * (-1.9841269841269841e-4f + z * 2.7557319223985891e-6f));
    s = x + x * (z * ps);
    // The sine has x's sign here; the sum alone would turn sin(-0) into +0.
    s = std::bit_cast<F>(std::bit_cast<M>(s) |
                         (std::bit_cast<M>(x) & static_cast<std::int32_t>(0x80000000u)));
    const F pc = 4.1666666666666666e-2f +
                 z * (-1.3888888888888889e-3f + z * (2.4801587301587302e-5f + z * -2.7557319223985891e-7f));
    c = 1.0f - (0.5f * z - (z * z) * pc);
}

}  // namespace lanes_detail

template <class F>
requires is_float_lanes<F> KR_LANES_INLINE void sincos(F x, F& s, F& c) {
    using namespace lanes_detail;
    // Most turns are by small angles: there the reduction leaves x as it is, and is skipped.
    // (The largest float below pi/4; NaN lanes take the long way, to libm.)
    if (!any(~(abs(x) <= splat<F>(0.78539813f)))) {
        sincos_near_zero(x, s, c);
        return;
    }
    decltype(low_half(x)) s_lo, c_lo, s_hi, c_hi;
    sincos_double(low_half(x), s_lo, c_lo);
    sincos_double(high_half(x), s_hi, c_hi);
    s = joined(s_lo, s_hi);
    c = joined(c_lo, c_hi);
    const MaskOf<F> slow = std::bit_cast<MaskOf<F>>(~(abs(x) <= splat<F>(static_cast<float>(kReduceLimit))));
    if (any(slow)) {
        for (int l = 0; l < lane_count<F>; ++l) {
            if (!slow[l]) continue;
            s[l] = std::sin(x[l]);
            c[l] = std::cos(x[l]);
        }
    }
}

template <class F>
requires is_float_lanes<F> KR_LANES_INLINE F sin(F x) {
    F s, c;
    sincos(x, s, c);
    return s;
}

template <class F>
requires is_float_lanes<F> KR_LANES_INLINE F atan2(F y, F x) {
    using namespace lanes_detail;
    const F out = joined(atan2_double(low_half(y), low_half(x)), atan2_double(high_half(y), high_half(x)));
    // Zero over zero and the infinities follow libm's special cases.
    const MaskOf<F> slow = ~finite(y) | ~finite(x) | std::bit_cast<MaskOf<F>>((y == 0.0f) & (x == 0.0f));
    if (!any(slow)) return out;
    F fixed = out;
    for (int l = 0; l < lane_count<F>; ++l)
        if (slow[l]) fixed[l] = std::atan2(y[l], x[l]);
    return fixed;
}

template <class F>
requires is_float_lanes<F> KR_LANES_INLINE F atan(F x) {
    using namespace lanes_detail;
    // Where every lane is within tan(pi/8) (the largest float below it), atan2(x, 1) would
    // divide by 1 and reduce nothing: the same sums without the division.
    if (any(~(abs(x) <= splat<F>(0.41421354f)))) return atan2(x, splat<F>(1.0f));
    const auto near = [](auto v) {
        using D = decltype(v);
        using M = MaskOf<D>;
        const D r = atan_near_zero(abs(v));
        return std::bit_cast<D>(std::bit_cast<M>(r) |
                                (std::bit_cast<M>(v) & static_cast<std::int64_t>(0x8000000000000000ULL)));
    };
    return joined(near(low_half(x)), near(high_half(x)));
}

// asin(x) = atan2(x, sqrt(1 - x^2)), the root taken in double from the exact (1 - x)(1 + x).
template <class F>
requires is_float_lanes<F> KR_LANES_INLINE F asin(F x) {
    using namespace lanes_detail;
    const auto half = [](auto v) {
        const auto w = (1.0 - v) * (1.0 + v);
        return atan2_double(v, common::sqrt(w));
    };
    const F out = joined(half(low_half(x)), half(high_half(x)));
    const MaskOf<F> slow = std::bit_cast<MaskOf<F>>(~(abs(x) <= splat<F>(1.0f)));
    if (!any(slow)) return out;
    F fixed = out;
    for (int l = 0; l < lane_count<F>; ++l)
        if (slow[l]) fixed[l] = std::asin(x[l]);
    return fixed;
}

}  // namespace kr::common

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
