// The state every queue's repeating timer keeps, whatever clock the queue schedules on: started once,
// cancelled from any thread, and the next deadline, which after each firing moves on by the interval,
// keeping the phase, with firings missed while the queue was busy (or before a late start) collapsed into
// the one just made. Header-only, so that the desktop module's queue uses it without linking this layer.
#pragma once

#include <atomic>
#include <cmath>
#include <type_traits>

namespace tovelo {

// Time is a point on the queue's clock and Duration the difference of two (the same arithmetic type for a
// clock counted in seconds or nanoseconds, or a std::chrono time point and duration).
template <class Time, class Duration>
class RepeatingTimerState {
  public:
    RepeatingTimerState(Time firstDeadline, Duration interval)
        : deadline_(firstDeadline), interval_(interval) {}

    // Any thread: true for the first resume before a cancel, when the timer is to be scheduled.
    bool resume() { return !cancelled_.load() && !resumed_.exchange(true); }
    // Any thread, including from inside the handler: no firing starts afterwards.
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

    // The queue's side: read and moved only by the start and the firings, which never overlap.
    Time deadline() const { return deadline_; }
    // After a firing's handler returned: false when the timer ends there (cancelled, or one-shot), else the
    // next deadline, the first of the period still ahead of now.
    bool repeatAfter(Time now) {
        if (cancelled_.load() || !(interval_ > Duration{})) return false;
        deadline_ += interval_;
        if (deadline_ <= now) deadline_ += (wholeIntervals(now - deadline_) + 1) * interval_;
        return true;
    }

  private:
    auto wholeIntervals(Duration late) const {
        if constexpr (std::is_floating_point_v<Duration>) {
            return std::floor(late / interval_);
        } else {
            return late / interval_;
        }
    }

    Time deadline_;
    const Duration interval_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> resumed_{false};
};

}  // namespace tovelo
