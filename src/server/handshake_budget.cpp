// The budget of unfinished handshakes: a bucket that refills at a steady pace, slowing down while it is
// being drained.
#include "server/handshake_budget.hpp"

#include <algorithm>

namespace tovelo {

void HandshakeBudget::refill(double now) {
    if (now > lastUpdate_) {
        attempts_ = std::min(capacity, attempts_ + (now - lastUpdate_) / refillInterval_);
        lastUpdate_ = now;
    }
    if (attempts_ >= capacity) refillInterval_ = refillSeconds;
}

bool HandshakeBudget::available(double now) {
    refill(now);
    // A hair of slack: an attempt refilled in several steps must not fall short by rounding.
    return attempts_ - static_cast<double>(reserved_) >= 1 - 1e-9;
}

bool HandshakeBudget::reserve(double now) {
    if (available(now)) {
        ++reserved_;
        return true;
    }
    // Someone keeps knocking: let the budget come back more slowly, but only once per refill period, so
    // that a burst of refusals does not jump straight to the longest pace.
    if (now - lastSlowdown_ >= refillInterval_) {
        refillInterval_ = std::min(longestRefillSeconds, refillInterval_ * 2);
        lastSlowdown_ = now;
    }
    return false;
}

void HandshakeBudget::release() {
    if (reserved_ > 0) --reserved_;
}

void HandshakeBudget::spend(double now) {
    refill(now);
    if (reserved_ > 0) --reserved_;
    attempts_ = std::max(0.0, attempts_ - 1);
}

double HandshakeBudget::secondsUntilAvailable(double now) {
    refill(now);
    const double missing = 1 + static_cast<double>(reserved_) - attempts_;
    return missing <= 1e-9 ? 0 : missing * refillInterval_;
}

}  // namespace tovelo
