// A main queue for front ends without a toolkit loop of their own: the main thread calls run() and
// executes the queue's blocks until stop().
#pragma once

#include <memory>
#include <string>

#include "platform/queue.hpp"

namespace tovelo {

class AsioQueueCore;

class RunLoopMainQueue final : public Queue {
  public:
    RunLoopMainQueue();
    static std::shared_ptr<RunLoopMainQueue> make() { return std::make_shared<RunLoopMainQueue>(); }
    ~RunLoopMainQueue() override;

    RunLoopMainQueue(const RunLoopMainQueue&) = delete;
    RunLoopMainQueue& operator=(const RunLoopMainQueue&) = delete;

    // Runs blocks on the calling thread until stop() is called (from any thread, or from a block).
    // Blocks submitted before run() wait for it. Returns at once if stop() came first.
    void run();
    // Makes run() return after the block running now, for good: blocks still pending never run, and
    // sync() returns at once without running its block.
    void stop();

    const std::string& label() const override;
    void async(std::function<void()> block) override;
    void asyncAfter(double seconds, std::function<void()> block) override;
    void asyncAfter(double seconds, std::shared_ptr<WorkItem> item) override;
    // Waits for run() to execute the block: never call it from the thread that will call run() later.
    void sync(std::function<void()> block) override;
    std::shared_ptr<TimerSource> makeTimer(double firstDeadlineSeconds, double intervalSeconds,
                                           double leewaySeconds, std::function<void()> handler) override;
    bool isCurrent() const override;

  private:
    std::shared_ptr<AsioQueueCore> core_;
};

}  // namespace tovelo
