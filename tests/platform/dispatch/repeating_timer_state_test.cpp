// The state all three queues' repeating timers share, on each kind of clock they count with: started once,
// cancelled for good, and the next deadline moved on by the interval, keeping the phase, with missed firings
// collapsed into one.
#include "platform/dispatch/repeating_timer_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>

namespace tovelo {
namespace {

template <class State>
class RepeatingTimerStateTest : public ::testing::Test {};

struct Seconds {
    using Time = double;
    using Duration = double;
    static Time at(int64_t ms) { return static_cast<double>(ms) / 1000; }
    static Duration of(int64_t ms) { return static_cast<double>(ms) / 1000; }
    static bool same(Time a, Time b) { return std::abs(a - b) < 1e-9; }
};
struct Nanoseconds {
    using Time = int64_t;
    using Duration = int64_t;
    static Time at(int64_t ms) { return ms * 1'000'000; }
    static Duration of(int64_t ms) { return ms * 1'000'000; }
    static bool same(Time a, Time b) { return a == b; }
};
struct SteadyClock {
    using Time = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;
    static Time at(int64_t ms) { return Time(std::chrono::milliseconds(ms)); }
    static Duration of(int64_t ms) { return std::chrono::milliseconds(ms); }
    static bool same(Time a, Time b) { return a == b; }
};
using Clocks = ::testing::Types<Seconds, Nanoseconds, SteadyClock>;
TYPED_TEST_SUITE(RepeatingTimerStateTest, Clocks);

TYPED_TEST(RepeatingTimerStateTest, KeepsThePhaseAndCollapsesMissedFirings) {
    using C = TypeParam;
    RepeatingTimerState<typename C::Time, typename C::Duration> state(C::at(1000), C::of(300));
    EXPECT_TRUE(state.resume());
    EXPECT_FALSE(state.resume());  // started once only
    EXPECT_TRUE(C::same(state.deadline(), C::at(1000)));
    struct Step {
        int64_t firedAtMs;
        int64_t nextMs;
    };
    // On time, a little late (the phase stays), late by several periods (one firing, the phase kept), and
    // late by more than a period again.
    const Step steps[] = {{1000, 1300}, {1340, 1600}, {2550, 2800}, {3150, 3400}};
    for (const auto& step : steps) {
        ASSERT_TRUE(state.repeatAfter(C::at(step.firedAtMs)));
        EXPECT_TRUE(C::same(state.deadline(), C::at(step.nextMs))) << "fired at " << step.firedAtMs;
    }
    state.cancel();
    EXPECT_TRUE(state.isCancelled());
    EXPECT_FALSE(state.repeatAfter(C::at(3400)));
}

TYPED_TEST(RepeatingTimerStateTest, AOneShotEndsAfterItsFiringAndACancelledOneNeverStarts) {
    using C = TypeParam;
    RepeatingTimerState<typename C::Time, typename C::Duration> once(C::at(5), C::of(0));
    EXPECT_TRUE(once.resume());
    EXPECT_FALSE(once.repeatAfter(C::at(5)));
    RepeatingTimerState<typename C::Time, typename C::Duration> cancelled(C::at(5), C::of(10));
    cancelled.cancel();
    EXPECT_FALSE(cancelled.resume());
}

}  // namespace
}  // namespace tovelo
