// The one monotonic clock: the poll time-out it makes of a deadline never ends a wait early, and stays in
// poll(2)'s range. The bounds hold however long the machine takes between readings.
#include "platform/dispatch/clock.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace tovelo {
namespace {

TEST(MonotonicClock, MillisecondsUntilNeverEndsAWaitEarlyAndStaysInPollsRange) {
    struct Case {
        const char* name;
        double fromNow;  // seconds
    };
    const Case cases[] = {
        {"a fraction of a millisecond", 0.0004}, {"a few milliseconds", 0.0071}, {"seconds", 2.5003}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double before = monotonicSeconds();
        const double deadline = before + c.fromNow;
        const int wait = millisecondsUntil(deadline);
        // Read after: whatever the wait was computed from is no later, so it reaches the deadline.
        EXPECT_GE(monotonicSeconds() + wait / 1000.0, deadline);
        EXPECT_LE(wait, static_cast<int>(std::ceil(c.fromNow * 1000)));
    }
    EXPECT_EQ(millisecondsUntil(monotonicSeconds() - 1), 0);
    EXPECT_EQ(millisecondsUntil(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(millisecondsUntil(monotonicSeconds() + 1e9), INT_MAX);
}

TEST(MonotonicClock, IsTheTimelineOfTheSystemClocksUptime) {
    SystemClock clock;
    const double before = monotonicSeconds();
    const double uptime = clock.uptime();
    const double nanos = static_cast<double>(clock.monotonicNanos()) / 1e9;
    const double after = monotonicSeconds();
    EXPECT_LE(before, uptime);
    EXPECT_LE(uptime, nanos);
    EXPECT_LE(nanos, after);
}

}  // namespace
}  // namespace tovelo
