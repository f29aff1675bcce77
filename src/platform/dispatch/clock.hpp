// Clocks of the receiver: uptime seconds for every timing rule, the wall clock for dates, and a
// nanosecond monotonic count for measuring how long an injection took.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>

namespace tovelo {

class Clock {
  public:
    virtual ~Clock() = default;

    // Seconds since boot, not counting suspend; never goes backwards.
    virtual double uptime() const = 0;
    // Wall-clock instant, for dates shown to the user or stored (approvals, refusal periods, expiries).
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Monotonic nanoseconds on the same timeline as uptime(); never goes backwards.
    virtual uint64_t monotonicNanos() const = 0;
};

// Seconds since boot from CLOCK_MONOTONIC, the same timeline as SystemClock::uptime(), for code that keeps
// time on threads of its own (the event backends' deadlines and pauses, blocking waits, sd-bus time-outs):
// the one reading of the monotonic clock, so every deadline is the same kind of number. Inline, so that the
// desktop module, which links nothing of this layer, reads it too.
inline uint64_t monotonicNanoseconds() {
    timespec ts{};
    // CLOCK_MONOTONIC stands still during suspend, like the uptime the timing rules are written for.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}
inline double monotonicSeconds() {
    return static_cast<double>(monotonicNanoseconds()) / 1e9;
}

// Whole milliseconds from now until a deadline on monotonicSeconds(), rounded up so that a wait never ends
// before it: 0 once it has passed, at most INT_MAX. The time-out poll(2) takes.
int millisecondsUntil(double deadlineSeconds);

// The real clocks: CLOCK_MONOTONIC and the system wall clock.
class SystemClock final : public Clock {
  public:
    double uptime() const override;
    std::chrono::system_clock::time_point now() const override;
    uint64_t monotonicNanos() const override;
};

}  // namespace tovelo
