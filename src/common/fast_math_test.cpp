/*
 * Compares the inline float helpers with the standard functions they replace, in value and in
 * sign. Inputs cover many magnitudes, both signs, infinities and NaN, and the spans reach both the
 * fast path and the fallback to fmod.
 */
#include "common/fast_math.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace kr::common {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Dividends spread over many magnitudes and both signs, fractions included.
std::vector<float> samples() {
    std::vector<float> out;
    for (float m = 1e-30f; m < 1e30f; m *= 1.37f) out.push_back(m);
    for (int i = 0; i <= 4000; ++i) out.push_back(static_cast<float>(i) / 1000.0f);
    // The size is fixed before the loop because the loop appends to the same vector. Negating the
    // 0 also adds a -0.
    const std::size_t n = out.size();
    for (std::size_t i = 0; i < n; ++i) out.push_back(-out[i]);
    return out;
}

TEST(WholeRemainder, IsFmodBitForBit) {
    std::vector<float> xs = samples();
    // Near and at whole multiples of the spans, where the quotient rounds across a whole number.
    for (const float span : {1.0f, 3.0f, 14.0f, 190.0f}) {
        for (int n = -40; n <= 40; ++n) {
            const float at = static_cast<float>(n) * span;
            // Around 42 with span 14, the exact multiple leaves 0 while the float just below it
            // leaves almost 14.
            xs.insert(xs.end(), {at, std::nextafter(at, -kInf), std::nextafter(at, kInf), at + 0.5f});
        }
    }
    xs.insert(xs.end(), {-0.0f, 16777215.0f, 16777216.0f, 3e9f, -3e9f, kInf, -kInf, kNan});
    // 0.5, 2.5 and infinity aren't whole spans in range, so they take the fmod route.
    for (const float span : {1.0f, 2.0f, 3.0f, 7.0f, 14.0f, 15.0f, 190.0f, 16777215.0f, 0.5f, 2.5f, kInf}) {
        for (const float x : xs) {
            const float want = std::fmod(x, span);
            const float got = whole_remainder(x, span);
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << x << " mod " << span;
                continue;
            }
            ASSERT_EQ(got, want) << x << " mod " << span;
            // 0 equals -0, so the sign needs its own check: -42 mod 14 must give -0.
            ASSERT_EQ(std::signbit(got), std::signbit(want)) << x << " mod " << span;
        }
    }
}

TEST(MinOr, IsFminForALimitThatIsNotNan) {
    for (const float x :
         {-kInf, -2.0f, -0.0f, 0.0f, 0.5f, 1.0f, std::nextafter(1.0f, kInf), 7.0f, kInf, kNan}) {
        const float want = std::fmin(x, 1.0f);
        const float got = min_or(x, 1.0f);
        EXPECT_EQ(got, want) << x;
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << x;
    }
}

}  // namespace
}  // namespace kr::common
