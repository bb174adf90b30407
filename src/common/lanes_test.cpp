#include "common/lanes.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace kr::common {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Floats apart, counting across zero; NaN only matches NaN.
std::int64_t ulps_apart(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : 1 << 30;
    const auto ordered = [](float v) {
        std::int32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits < 0 ? -static_cast<std::int64_t>(bits & 0x7fffffff) : static_cast<std::int64_t>(bits);
    };
    return std::llabs(ordered(a) - ordered(b));
}

// Both signs of many magnitudes, the small angles the posing turns by, whole turns and their
// neighbours, game-time arguments that grow for hours, and the special values.
std::vector<float> arguments() {
    // First a group of small angles alone, so that the lanes take their path without reduction
    // with a negative zero in it.
    std::vector<float> out = {0.25f, -0.0f, -0.7f, 1e-20f};
    for (float m = 1e-30f; m < 3e38f; m *= 1.21f) out.push_back(m);
    for (int i = 0; i <= 5000; ++i) out.push_back(static_cast<float>(i) * 0.0013f);
    for (int n = 1; n < 200; ++n) {
        const float at = static_cast<float>(n) * 1.5707964f;
        out.insert(out.end(), {at, std::nextafter(at, 0.0f), std::nextafter(at, kInf)});
    }
    for (float t = 1000.0f; t < 5e6f; t *= 1.0173f) out.push_back(t);
    const std::size_t n = out.size();
    for (std::size_t i = 0; i < n; ++i) out.push_back(-out[i]);
    out.insert(out.end(), {0.0f, -0.0f, kInf, -kInf, kNan, 1e6f, 1.0000001e6f, 16777216.0f});
    return out;
}

// Runs `lanes` over the arguments a register of lanes at a time and compares every lane with
// `one`.
template <class F, class Lanes, class One>
void expect_lanes_match(const std::vector<float>& xs, const std::vector<float>& ys, Lanes lanes, One one,
                        std::int64_t max_ulps, const char* what) {
    constexpr std::size_t kLanes = lane_count<F>;
    for (std::size_t i = 0; i < xs.size(); i += kLanes) {
        F x = splat<F>(0.5f);
        F y = splat<F>(0.5f);
        for (std::size_t l = 0; l < kLanes && i + l < xs.size(); ++l) {
            x[l] = xs[i + l];
            y[l] = ys[i + l];
        }
        const F got = lanes(y, x);
        for (std::size_t l = 0; l < kLanes && i + l < xs.size(); ++l) {
            const float want = one(y[l], x[l]);
            EXPECT_LE(ulps_apart(got[l], want), max_ulps)
                << what << "(" << y[l] << ", " << x[l] << ") = " << got[l] << ", libm " << want;
            if (want == 0.0f) {
                EXPECT_EQ(std::signbit(got[l]), std::signbit(want)) << what << " " << x[l];
            }
        }
    }
}

TEST(Lanes, TrigonometryWithinAnUlpOfLibm) {
    const std::vector<float> xs = arguments();
    // Pairs for atan2: every argument against a rotating pick of the others, zeros and
    // infinities against each other included.
    std::vector<float> ys(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) ys[i] = xs[(i * 7919 + 13) % xs.size()];
    std::vector<float> unit;  // asin's domain, its ends and a little beyond
    for (int i = -20000; i <= 20000; ++i) unit.push_back(static_cast<float>(i) / 20000.0f);
    unit.insert(unit.end(), {-0.0f, std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, 0.0f), 1.0000001f,
                             -1.5f, kInf, kNan});

    // Four lanes and eight: every width runs the same code over another register size.
    const auto run = [&]<class F>(F) {
        struct Case {
            const char* what;
            F (*lanes)(F, F);
            float (*one)(float, float);
            const std::vector<float>* xs;
            const std::vector<float>* ys;
        };
        const Case cases[] = {
            {"sin", [](F, F x) { return sin(x); }, [](float, float x) { return std::sin(x); }, &xs, &xs},
            {"cos",
             [](F, F x) {
                 F s, c;
                 sincos(x, s, c);
                 return c;
             },
             [](float, float x) { return std::cos(x); }, &xs, &xs},
            {"atan2", [](F y, F x) { return atan2(y, x); }, [](float y, float x) { return std::atan2(y, x); },
             &xs, &ys},
            {"atan", [](F, F x) { return atan(x); }, [](float, float x) { return std::atan(x); }, &xs, &xs},
            {"asin", [](F, F x) { return asin(x); }, [](float, float x) { return std::asin(x); }, &unit,
             &unit},
        };
        for (const Case& c : cases) expect_lanes_match<F>(*c.xs, *c.ys, c.lanes, c.one, 1, c.what);
    };
    run(F4{});
    run(F8{});
}

TEST(Lanes, SelectsAndClampsPerLane) {
    const F4 v{-2.0f, 0.5f, 3.0f, kNan};
    const F4 got = clamp(v, splat(-1.0f), splat(1.0f));
    EXPECT_EQ(got[0], -1.0f);
    EXPECT_EQ(got[1], 0.5f);
    EXPECT_EQ(got[2], 1.0f);
    EXPECT_TRUE(std::isnan(got[3]));  // as std::clamp leaves it
    const F4 limited = min_or(v, splat(1.0f));
    EXPECT_EQ(limited[0], -2.0f);
    EXPECT_EQ(limited[3], 1.0f);  // as std::fmin gives it
    const I4 fin = finite(F4{1.0f, kInf, -kInf, kNan});
    EXPECT_EQ(fin[0], -1);
    EXPECT_EQ(fin[1] | fin[2] | fin[3], 0);
    EXPECT_FALSE(any(splat_mask(false)));
    EXPECT_TRUE(any(I4{0, 0, 0, -1}));
}

}  // namespace
}  // namespace kr::common
