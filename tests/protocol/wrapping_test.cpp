#include "protocol/wrapping.hpp"

#include <gtest/gtest.h>

namespace tovelo {
namespace {

TEST(Wrapping, RunningTotalsStepAcrossTheWrapBothWays) {
    struct Case {
        int16_t last;
        int delta;
    };
    const Case cases[] = {{0, 5}, {0, -5}, {32760, 20}, {-32760, -20}, {-1, 1}, {100, 32767}, {100, -32768}};
    for (const auto& c : cases) {
        const int16_t total = wrapping::advanceTotal(c.last, c.delta);
        EXPECT_EQ(wrapping::totalDelta(total, static_cast<uint16_t>(c.last)), c.delta) << c.last << " " << c.delta;
    }
    // A repeated total moves nothing.
    EXPECT_EQ(wrapping::totalDelta(1234, 1234), 0);
}

TEST(Wrapping, SequenceOrderSurvivesTheWrap) {
    EXPECT_TRUE(wrapping::isAtOrAfter(5, 5));
    EXPECT_TRUE(wrapping::isAtOrAfter(6, 5));
    EXPECT_FALSE(wrapping::isAtOrAfter(4, 5));
    EXPECT_TRUE(wrapping::isAtOrAfter(2, 0xFFFFFFF0u));
    EXPECT_FALSE(wrapping::isAtOrAfter(0xFFFFFFF0u, 2));
}

}  // namespace
}  // namespace tovelo
