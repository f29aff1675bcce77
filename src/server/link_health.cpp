// Motion timing windows of the link-health summary.
#include "server/link_health.hpp"

#include <algorithm>

namespace tovelo {

void MotionStats::record(double now, uint32_t touchMs, uint32_t sendMs, double injectMs) {
    closedWindow_.reset();
    if (windowStart_ == 0) windowStart_ = now;
    count_ += 1;
    maxInject_ = std::max(maxInject_, injectMs);
    totalInject_ += injectMs;
    if (sendMs != 0) {
        offsets_.push_back(now * 1000.0 - static_cast<double>(sendMs));
        maxPhoneDelay_ =
            std::max(maxPhoneDelay_, static_cast<double>(static_cast<uint32_t>(sendMs - touchMs)));
    }
    if (now - windowStart_ < windowSeconds) return;
    if (!offsets_.empty()) {
        // The phone's and this machine's clocks cancel out against the fastest message of the window.
        double best = *std::min_element(offsets_.begin(), offsets_.end());
        Window window;
        double worst = 0;
        for (double offset : offsets_) {
            double delay = offset - best;
            if (delay > pauseThresholdMs) window.pauses += 1;
            worst = std::max(worst, delay);
        }
        window.worstMs = static_cast<int64_t>(worst);
        window.packets = count_;
        closedWindow_ = window;
    }
    windowStart_ = now;
    count_ = 0;
    offsets_.clear();
    maxPhoneDelay_ = 0;
    maxInject_ = 0;
    totalInject_ = 0;
}

}  // namespace tovelo
