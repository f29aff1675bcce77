// A deterministic stand-in for the clocks and queues: every queue it makes shares one virtual
// timeline that moves only when the owner calls advance(). Due work runs in deadline order, ties in
// submission order, each block on the thread that called advance() with its queue marked current.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"

namespace tovelo {

class ManualScheduler final : public Clock {
  public:
    // 2024-01-01T00:00:00Z: a fixed wall-clock start so dates in tests are reproducible.
    static constexpr std::chrono::sys_seconds defaultStartDate{std::chrono::seconds{1704067200}};
    // Seconds; a machine is never at uptime 0, and code may use 0 to mean "never happened".
    static constexpr double defaultStartUptime = 1000.0;

    explicit ManualScheduler(std::chrono::system_clock::time_point startDate = defaultStartDate,
                             double startUptime = defaultStartUptime);
    // Drops every pending block and timer without running it.
    ~ManualScheduler() override;

    ManualScheduler(const ManualScheduler&) = delete;
    ManualScheduler& operator=(const ManualScheduler&) = delete;

    // A new queue on this timeline. Queues stay usable after the scheduler is gone (their work is
    // then dropped), so they may be held anywhere.
    std::shared_ptr<Queue> makeQueue(std::string label);
    // Main, utility and user-initiated queues on this timeline, the same ones on every call.
    const DispatchQueues& queues() const { return queues_; }

    // Moves the clock forward by `seconds`, running every block and timer firing due up to the new
    // time, each with the clock set to its deadline. Work scheduled meanwhile runs too if it falls due
    // in the span. Calling it from inside a block does nothing.
    void advance(double seconds);
    // Sets the wall clock forward (or back, for negative seconds) as a user or a time server would;
    // uptime and every deadline stay where they are.
    void shiftWallClock(double seconds);
    // Runs the work already due, including work it schedules for now, without moving the clock.
    void runUntilIdle() { advance(0); }

    // Blocks and timer firings waiting, cancelled ones excluded.
    std::size_t pendingCount() const;
    // Seconds from now to the earliest pending deadline, if any.
    std::optional<double> nextDeadline() const;

    double uptime() const override;
    std::chrono::system_clock::time_point now() const override;
    uint64_t monotonicNanos() const override;

    struct Timeline;  // shared with the queues it made

  private:
    std::shared_ptr<Timeline> timeline_;
    DispatchQueues queues_;
};

}  // namespace tovelo
