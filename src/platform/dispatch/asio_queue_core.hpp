// The machinery shared by the real queues: an Asio io_context run by its own threads (or by the caller,
// for a main queue), a heap of delayed blocks behind one steady timer, and repeating timers built on it.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/timer_source.hpp"

namespace tovelo {

class AsioQueueCore : public std::enable_shared_from_this<AsioQueueCore> {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;  // CLOCK_MONOTONIC, like uptime

    // With threadCount 0 nobody runs the context until runOnCallingThread().
    static std::shared_ptr<AsioQueueCore> make(std::string label, std::size_t threadCount);
    AsioQueueCore(std::string label, std::size_t threadCount);
    ~AsioQueueCore();

    AsioQueueCore(const AsioQueueCore&) = delete;
    AsioQueueCore& operator=(const AsioQueueCore&) = delete;

    // Stops the context and waits for its threads (except the calling one, if it is one of them).
    // Pending blocks never run.
    void shutdown();

    asio::io_context& context() { return context_; }
    const std::string& label() const { return label_; }

    void post(std::function<void()> block);
    void postAt(TimePoint deadline, std::function<void()> block);
    void postAfter(double seconds, std::function<void()> block);
    void sync(std::function<void()> block);
    std::shared_ptr<TimerSource> makeTimer(double firstDeadlineSeconds, double intervalSeconds,
                                           std::function<void()> handler);
    bool isCurrent() const;

    // For a main queue: runs the context on the calling thread until stopRunning(), which is final.
    void runOnCallingThread();
    void stopRunning();

    static TimePoint deadlineAfter(double seconds);

  private:
    struct Delayed {
        TimePoint deadline;
        uint64_t sequence;
        std::function<void()> block;
    };
    struct LaterFirst {
        bool operator()(const Delayed& a, const Delayed& b) const {
            return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
        }
    };

    void start();
    void serveThread();
    void armLocked(TimePoint deadline);
    void alarmFired(const asio::error_code& error);

    const std::string label_;
    const std::size_t threadCount_;
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning_;

    std::mutex mutex_;  // guards everything below, alarm_ included
    asio::steady_timer alarm_;
    std::optional<TimePoint> armedFor_;
    std::priority_queue<Delayed, std::vector<Delayed>, LaterFirst> delayed_;
    uint64_t nextSequence_ = 0;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tovelo
