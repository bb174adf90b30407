#include "common/fast_math.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace kr::common {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Distance in representable floats, across zero too.
std::int64_t ulps_apart(float a, float b) {
    const auto ordered = [](float f) {
        std::int32_t i;
        std::memcpy(&i, &f, sizeof i);
        return i < 0 ? -static_cast<std::int64_t>(i & 0x7fffffff) : static_cast<std::int64_t>(i);
    };
    return std::llabs(ordered(a) - ordered(b));
}

// Samples spread over many magnitudes, both signs, and the table's joints (k/8 +- a hair).
std::vector<float> samples() {
    std::vector<float> out;
    for (float m = 1e-30f; m < 1e30f; m *= 1.37f) out.push_back(m);
    for (int i = 0; i <= 4000; ++i) out.push_back(static_cast<float>(i) / 1000.0f);
    for (int k = 0; k <= 8; ++k) {
        const float c = static_cast<float>(k) / 8.0f;
        for (const float d : {-1e-6f, -1e-7f, 0.0f, 1e-7f, 1e-6f, 0.0625f, -0.0625f}) out.push_back(c + d);
    }
    const std::size_t n = out.size();
    for (std::size_t i = 0; i < n; ++i) out.push_back(-out[i]);
    return out;
}

TEST(FastTrig, AgreesWithLibmWithinAFloatUlp) {
    const std::vector<float> xs = samples();
    // atan2 over pairs, so every quadrant and both branches of the ratio are met.
    for (std::size_t i = 0; i < xs.size(); i += 7) {
        for (std::size_t j = 0; j < xs.size(); j += 11) {
            const float y = xs[i];
            const float x = xs[j];
            ASSERT_LE(ulps_apart(fast_atan2(y, x), std::atan2(y, x)), 1) << y << ", " << x;
        }
    }
}

TEST(FastTrig, SpecialValuesAsLibm) {
    struct Case {
        float y, x;
    };
    const Case cases[] = {
        {0.0f, 0.0f},    {-0.0f, 0.0f},   {0.0f, -0.0f},  {-0.0f, -0.0f},  {1.0f, 0.0f}, {-1.0f, -0.0f},
        {kInf, kInf},    {-kInf, kInf},   {kInf, -kInf},  {-kInf, -kInf},  {kInf, 1.0f}, {1.0f, kInf},
        {1.0f, -kInf},   {-1.0f, -kInf},  {kNan, 1.0f},   {1.0f, kNan},    {0.0f, kNan}, {kInf, kNan},
        {1e-45f, 1e38f}, {1e38f, 1e-45f}, {-3.0f, -3.0f}, {5.0f, -1e-30f},
    };
    for (const Case& c : cases) {
        const float want = std::atan2(c.y, c.x);
        const float got = fast_atan2(c.y, c.x);
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got)) << c.y << ", " << c.x;
        } else {
            EXPECT_LE(ulps_apart(got, want), 1) << c.y << ", " << c.x;
            EXPECT_EQ(std::signbit(got), std::signbit(want)) << c.y << ", " << c.x;
        }
    }
}

TEST(WholeRemainder, IsFmodBitForBit) {
    std::vector<float> xs = samples();
    // Near and at whole multiples of the spans, where the quotient rounds across a whole number.
    for (const float span : {1.0f, 3.0f, 14.0f, 190.0f}) {
        for (int n = -40; n <= 40; ++n) {
            const float at = static_cast<float>(n) * span;
            xs.insert(xs.end(), {at, std::nextafter(at, -kInf), std::nextafter(at, kInf), at + 0.5f});
        }
    }
    xs.insert(xs.end(), {-0.0f, 16777215.0f, 16777216.0f, 3e9f, -3e9f, kInf, -kInf, kNan});
    for (const float span : {1.0f, 2.0f, 3.0f, 7.0f, 14.0f, 15.0f, 190.0f, 16777215.0f, 0.5f, 2.5f, kInf}) {
        for (const float x : xs) {
            const float want = std::fmod(x, span);
            const float got = whole_remainder(x, span);
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << x << " mod " << span;
                continue;
            }
            ASSERT_EQ(got, want) << x << " mod " << span;
            ASSERT_EQ(std::signbit(got), std::signbit(want)) << x << " mod " << span;
        }
    }
}

}  // namespace
}  // namespace kr::common
