#include "input/events/click_run.hpp"

#include <gtest/gtest.h>

namespace tovelo {
namespace {

constexpr double interval = 0.4;

TEST(ClickRun, SuppliesOnlyTheClicksTheWindowSystemHasNotSeen) {
    ClickRun run;
    // A double click announced after a long pause: the window system saw nothing, one click is missing.
    EXPECT_EQ(run.missingClicksBefore(1, 2, 10.0, interval), 1);
    EXPECT_EQ(run.missingClicksBefore(1, 3, 10.0, interval), 2);
    EXPECT_EQ(run.missingClicksBefore(1, 7, 10.0, interval), 2);  // capped at a triple click
    EXPECT_EQ(run.missingClicksBefore(1, 1, 10.0, interval), 0);
    EXPECT_EQ(run.missingClicksBefore(1, 0, 10.0, interval), 0);

    // Quick real presses: the applications count them themselves, nothing is added.
    run.notePress(1, 10.0, interval);
    EXPECT_EQ(run.missingClicksBefore(1, 2, 10.2, interval), 0);
    run.notePress(1, 10.2, interval);
    EXPECT_EQ(run.missingClicksBefore(1, 3, 10.3, interval), 0);

    // Another button, or a press after the interval, does not continue the run.
    EXPECT_EQ(run.missingClicksBefore(3, 2, 10.3, interval), 1);
    EXPECT_EQ(run.missingClicksBefore(1, 3, 10.6, interval), 2);
    run.notePress(1, 10.6, interval);
    EXPECT_EQ(run.missingClicksBefore(1, 3, 10.7, interval), 1);
}

TEST(ClickRun, APressBeyondTheDoubleClickDistanceStartsANewRun) {
    ClickRun run;
    run.notePress(1, 10.0, interval, ClickPlace{100, 100});
    EXPECT_EQ(run.missingClicksBefore(1, 2, 10.1, interval, ClickPlace{103, 104}),
              0);  // 5 pixels: the same run
    // 6 pixels away, applications see a single click: the double click needs its first click again.
    EXPECT_EQ(run.missingClicksBefore(1, 2, 10.1, interval, ClickPlace{106, 100}), 1);
    EXPECT_EQ(run.missingClicksBefore(1, 2, 10.1, interval, ClickPlace{106, 100}, 8),
              0);  // a desktop's own distance
    run.notePress(1, 10.1, interval, ClickPlace{106, 100});
    EXPECT_EQ(run.missingClicksBefore(1, 3, 10.2, interval, ClickPlace{106, 100}), 1);
    // Where positions are not known, only time and button count.
    EXPECT_EQ(run.missingClicksBefore(1, 3, 10.2, interval), 1);
}

}  // namespace
}  // namespace tovelo
