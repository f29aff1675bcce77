// What the Asio-backed queues (serial, concurrent, main run loop) share: every queue operation forwards
// to the core that owns their threads; the kinds differ only in how many threads run the core.
#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/queue.hpp"

namespace tovelo {

class AsioQueueCore;

class AsioQueue : public Queue {
  public:
    ~AsioQueue() override;  // shuts the core down: blocks and timers still pending never run

    // Shuts the core down now and waits for its threads, whoever else still holds the queue: blocks and
    // timers still pending never run, and later ones are dropped. Call it from outside the queue.
    void shutdown();

    AsioQueue(const AsioQueue&) = delete;
    AsioQueue& operator=(const AsioQueue&) = delete;

    const std::string& label() const override;
    void async(std::function<void()> block) override;
    void asyncAfter(double seconds, std::function<void()> block) override;
    void asyncAfter(double seconds, std::shared_ptr<WorkItem> item) override;
    void sync(std::function<void()> block) override;
    // Leeway is accepted and ignored: timers fire at their deadline.
    std::shared_ptr<TimerSource> makeTimer(double firstDeadlineSeconds, double intervalSeconds,
                                           double leewaySeconds, std::function<void()> handler) override;
    bool isCurrent() const override;

  protected:
    explicit AsioQueue(std::shared_ptr<AsioQueueCore> core);
    AsioQueueCore& core() const { return *core_; }

  private:
    const std::shared_ptr<AsioQueueCore> core_;
};

}  // namespace tovelo
