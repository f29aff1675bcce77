#include "platform/events/wheel_steps.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovelo {
namespace {

TEST(WheelSteps, GathersPixelsIntoStepsKeepingTheRemainder) {
    WheelSteps steps;
    // A slow gesture: 10 pixels at a time still scrolls, one step per 40 pixels.
    std::vector<int64_t> down;
    for (int i = 0; i < 9; ++i) down.push_back(steps.add(0, 10).down);
    EXPECT_EQ(down, (std::vector<int64_t>{0, 0, 0, 1, 0, 0, 0, 1, 0}));

    // 10 pixels are pending; turning back first uses them up.
    EXPECT_EQ(steps.add(0, -30).down, 0);
    EXPECT_EQ(steps.add(0, -15).down, 0);
    EXPECT_EQ(steps.add(0, -5).down, -1);

    // The axes are independent, and a large distance gives many steps at once.
    const auto both = steps.add(130, 0);
    EXPECT_EQ(both.down, 0);
    EXPECT_EQ(both.right, 3);
    EXPECT_EQ(steps.add(30, -5).right, 1);
}

TEST(WheelSteps, BoundsTheStepsOfOneEvent) {
    WheelSteps steps;
    EXPECT_EQ(steps.add(INT32_MAX, INT32_MIN).down, -maxWheelStepsPerEvent);
    EXPECT_EQ(steps.add(INT32_MAX, 0).right, maxWheelStepsPerEvent);
    // What lay beyond the bound does not come back later.
    EXPECT_EQ(steps.add(0, 0).down, 0);
    EXPECT_EQ(steps.add(0, 0).right, 0);
}

}  // namespace
}  // namespace tovelo
