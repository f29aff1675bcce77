#include "platform/x11/x11_scroll_steps.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovelo {
namespace {

TEST(X11ScrollSteps, GathersPixelsIntoStepsKeepingTheRemainder) {
    X11ScrollSteps steps;
    // A slow gesture: 10 pixels at a time still scrolls, one step per 40 pixels.
    std::vector<int64_t> vertical;
    for (int i = 0; i < 9; ++i) vertical.push_back(steps.add(10, 0).vertical);
    EXPECT_EQ(vertical, (std::vector<int64_t>{0, 0, 0, 1, 0, 0, 0, 1, 0}));

    // 10 pixels are pending; turning back first uses them up.
    EXPECT_EQ(steps.add(-30, 0).vertical, 0);
    EXPECT_EQ(steps.add(-15, 0).vertical, 0);
    EXPECT_EQ(steps.add(-5, 0).vertical, -1);

    // The axes are independent, and a large distance gives many steps at once.
    const auto both = steps.add(0, -130);
    EXPECT_EQ(both.vertical, 0);
    EXPECT_EQ(both.horizontal, -3);
    EXPECT_EQ(steps.add(5, -30).horizontal, -1);
}

TEST(X11ScrollSteps, BoundsTheStepsOfOneEvent) {
    X11ScrollSteps steps;
    EXPECT_EQ(steps.add(INT32_MAX, INT32_MIN).vertical, maxWheelStepsPerEvent);
    EXPECT_EQ(steps.add(0, INT32_MIN).horizontal, -maxWheelStepsPerEvent);
    // What lay beyond the bound does not come back later.
    EXPECT_EQ(steps.add(0, 0).vertical, 0);
    EXPECT_EQ(steps.add(0, 0).horizontal, 0);
}

}  // namespace
}  // namespace tovelo
