#include "input/events/wheel_steps.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovelo {
namespace {

TEST(WheelSteps, GathersPixelsIntoStepsAndTurningBackDropsTheRemainder) {
    WheelSteps steps;
    // A slow gesture: 10 pixels at a time still scrolls, one step per 40 pixels.
    std::vector<int64_t> down;
    for (int i = 0; i < 9; ++i) down.push_back(steps.add(0, 10).down);
    EXPECT_EQ(down, (std::vector<int64_t>{0, 0, 0, 1, 0, 0, 0, 1, 0}));

    // 10 pixels are pending down; turning up starts from nothing.
    EXPECT_EQ(steps.add(0, -30).down, 0);
    EXPECT_EQ(steps.add(0, -10).down, -1);

    // The axes are independent, and a large distance gives many steps at once.
    const auto both = steps.add(130, 0);
    EXPECT_EQ(both.down, 0);
    EXPECT_EQ(both.right, 3);
    EXPECT_EQ(steps.add(30, -5).right, 1);
}

TEST(WheelSteps, EachGestureStartsFromNothingAndItsEndRounds) {
    using enum ScrollPhase;
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, std::optional<ScrollPhase>>> vertical;
        int64_t steps;
    };
    const std::vector<Case> cases = {
        {"a short flick of half a step scrolls once", {{12, began}, {8, changed}, {0, ended}}, 1},
        {"less than half a step does not", {{12, began}, {7, changed}, {0, ended}}, 0},
        {"upwards alike", {{-25, began}, {0, ended}}, -1},
        {"the end rounds the remainder only", {{50, began}, {5, changed}, {0, ended}}, 1},
        {"a step and a half rounds up", {{60, began}, {0, ended}}, 2},
    };
    for (const Case& c : cases) {
        WheelSteps steps;
        steps.add(0, 39);  // a wheel remainder before the gesture is not carried into it
        int64_t total = 0;
        for (const auto& [dy, phase] : c.vertical) total += steps.add(0, dy, phase).down;
        EXPECT_EQ(total, c.steps) << c.name;
        // Nothing of the gesture is carried into the next one.
        EXPECT_EQ(steps.add(0, 39, began).down, 0) << c.name;
        EXPECT_EQ(steps.add(0, 0, ended).down, 1) << c.name;
    }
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
