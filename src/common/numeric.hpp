#pragma once
// Number helpers that keep outside data from reaching undefined behaviour: a saturating
// float-to-integer cast, checked 64-bit arithmetic and a NaN-safe clamp to 0..1.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace kr::common {

// Float to integer that saturates at the type's range, with NaN giving 0.
template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F value) {
    if (std::isnan(value)) return 0;
    constexpr auto lo = std::numeric_limits<I>::min();
    constexpr auto hi = std::numeric_limits<I>::max();
    if (value <= static_cast<F>(lo)) return lo;
    // static_cast<F>(hi) may round up past hi (2^31 for i32), so compare with >=.
    if (value >= static_cast<F>(hi)) return hi;
    return static_cast<I>(value);
}

// v clamped to 0..1, with NaN giving 0 (std::clamp and min(max(...)) keep a NaN).
inline float clamp01(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

// Integer to integer that saturates at the target's range.
template <std::integral To, std::integral From>
constexpr To saturating_int_cast(From value) {
    if (std::cmp_less(value, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (std::cmp_greater(value, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(value);
}

inline std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}

inline std::optional<std::int64_t> checked_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
    return out;
}

inline std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

inline std::optional<std::uint64_t> checked_add_u(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}

inline std::optional<std::uint64_t> checked_mul_u(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

// Counters that saturate instead of wrapping.
template <std::unsigned_integral U>
constexpr U saturating_inc(U value, U by = 1) {
    U out;
    if (__builtin_add_overflow(value, by, &out)) return std::numeric_limits<U>::max();
    return out;
}

}  // namespace kr::common
