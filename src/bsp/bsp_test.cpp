#include "bsp/bsp.hpp"

#include <gtest/gtest.h>

#include "support/bsp_builder.hpp"

namespace kr::bsp {
namespace {

TEST(ParseBsp, SampleMapRoundTripsThroughTheBuilder) {
    const Bsp map = testsupport::sample_bsp();
    auto parsed = parse_bsp(testsupport::build_bsp(map));
    ASSERT_TRUE(parsed.has_value()) << common::to_string(parsed.error());
    EXPECT_EQ(parsed.value(), map);
}

}  // namespace
}  // namespace kr::bsp
