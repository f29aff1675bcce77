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

double SourceAllowance::unitsAt(const Bucket& bucket, double now) const {
    return std::min(capacity_, bucket.units + std::max(0.0, now - bucket.at) / refillSeconds_);
}

bool SourceAllowance::available(const std::string& source, double now) {
    if (source.empty()) return true;
    const auto found = buckets_.find(source);
    return found == buckets_.end() || unitsAt(found->second, now) >= 1 - 1e-9;
}

void SourceAllowance::take(const std::string& source, double now, double cost) {
    if (source.empty()) return;
    const auto found = buckets_.find(source);
    const double units = found == buckets_.end() ? capacity_ : unitsAt(found->second, now);
    buckets_[source] = Bucket{units - cost, now};
    forgetFull(now);
}

bool SourceAllowance::tryTake(const std::string& source, double now) {
    if (!available(source, now)) return false;
    take(source, now);
    return true;
}

void SourceAllowance::forgetFull(double now) {
    // Only now and then: a sweep costs the whole table, so it waits until the table has doubled.
    if (buckets_.size() <= forgetAbove_) return;
    std::erase_if(buckets_, [&](const auto& entry) { return unitsAt(entry.second, now) >= capacity_; });
    forgetAbove_ = std::max<std::size_t>(64, buckets_.size() * 2);
}

}  // namespace tovelo
