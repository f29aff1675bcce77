#include "input/events/click_run.hpp"

#include <gtest/gtest.h>

namespace tovelo {
namespace {

constexpr ClickRule rule{0.4, 5};
constexpr MouseButton left = MouseButton::left, middle = MouseButton::middle;

TEST(ClickRun, SuppliesOnlyTheClicksTheWindowSystemHasNotSeen) {
    ClickRun run;
    // A double click announced after a long pause: the window system saw nothing, one click is missing.
    EXPECT_EQ(run.missingClicksBefore(left, 2, 10.0, rule), 1);
    EXPECT_EQ(run.missingClicksBefore(left, 3, 10.0, rule), 2);
    EXPECT_EQ(run.missingClicksBefore(left, 7, 10.0, rule), 2);  // capped at a triple click
    EXPECT_EQ(run.missingClicksBefore(left, 1, 10.0, rule), 0);
    EXPECT_EQ(run.missingClicksBefore(left, 0, 10.0, rule), 0);

    // Quick real presses: the applications count them themselves, nothing is added.
    run.notePress(left, 10.0, rule);
    EXPECT_EQ(run.missingClicksBefore(left, 2, 10.2, rule), 0);
    run.notePress(left, 10.2, rule);
    EXPECT_EQ(run.missingClicksBefore(left, 3, 10.3, rule), 0);

    // Another button, or a press after the interval, does not continue the run.
    EXPECT_EQ(run.missingClicksBefore(middle, 2, 10.3, rule), 1);
    EXPECT_EQ(run.missingClicksBefore(left, 3, 10.6, rule), 2);
    run.notePress(left, 10.6, rule);
    EXPECT_EQ(run.missingClicksBefore(left, 3, 10.7, rule), 1);
}

TEST(ClickRun, APressBeyondTheDoubleClickDistanceStartsANewRun) {
    ClickRun run;
    run.notePress(left, 10.0, rule, Point{100, 100});
    EXPECT_EQ(run.missingClicksBefore(left, 2, 10.1, rule, Point{103, 104}),
              0);  // 5 pixels: the same run
    // 6 pixels away, applications see a single click: the double click needs its first click again.
    EXPECT_EQ(run.missingClicksBefore(left, 2, 10.1, rule, Point{106, 100}), 1);
    EXPECT_EQ(run.missingClicksBefore(left, 2, 10.1, ClickRule{0.4, 8}, Point{106, 100}),
              0);  // a desktop's own distance
    run.notePress(left, 10.1, rule, Point{106, 100});
    EXPECT_EQ(run.missingClicksBefore(left, 3, 10.2, rule, Point{106, 100}), 1);
    // Where positions are not known, only time and button count.
    EXPECT_EQ(run.missingClicksBefore(left, 3, 10.2, rule), 1);
}

}  // namespace
}  // namespace tovelo
