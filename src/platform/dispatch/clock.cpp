#include "platform/dispatch/clock.hpp"

#include <time.h>

#include <climits>
#include <cmath>

namespace tovelo {

namespace {

// Nanoseconds on monotonicSeconds()'s timeline.
uint64_t monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

int millisecondsUntil(double deadlineSeconds) {
    const double left = std::ceil((deadlineSeconds - monotonicSeconds()) * 1000);
    if (!(left > 0)) return 0;  // also NaN
    return left >= INT_MAX ? INT_MAX : static_cast<int>(left);
}

double SystemClock::uptime() const {
    return monotonicSeconds();
}

std::chrono::system_clock::time_point SystemClock::now() const {
    return std::chrono::system_clock::now();
}

uint64_t SystemClock::monotonicNanos() const {
    return monotonicNow();
}

}  // namespace tovelo
