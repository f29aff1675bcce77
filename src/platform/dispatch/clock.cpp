#include "platform/dispatch/clock.hpp"

#include <climits>
#include <cmath>

namespace tovelo {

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
    return monotonicNanoseconds();
}

}  // namespace tovelo
