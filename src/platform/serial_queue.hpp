// The real serial queue: one thread running an Asio io_context. Blocks run one at a time in submission
// order; network code puts its sockets on context() so their callbacks arrive on this queue too.
#pragma once

#include <memory>
#include <string>

#include "platform/queue.hpp"

namespace asio {
class io_context;
}

namespace tovelo {

class AsioQueueCore;

class SerialQueue final : public Queue {
  public:
    explicit SerialQueue(std::string label);
    static std::shared_ptr<SerialQueue> make(std::string label) {
        return std::make_shared<SerialQueue>(std::move(label));
    }
    // Stops the thread; blocks and timers still pending never run. Sockets made on context() must be
    // closed and destroyed before this.
    ~SerialQueue() override;

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    asio::io_context& context();

    const std::string& label() const override;
    void async(std::function<void()> block) override;
    void asyncAfter(double seconds, std::function<void()> block) override;
    void asyncAfter(double seconds, std::shared_ptr<WorkItem> item) override;
    void sync(std::function<void()> block) override;
    std::shared_ptr<TimerSource> makeTimer(double firstDeadlineSeconds, double intervalSeconds,
                                           double leewaySeconds, std::function<void()> handler) override;
    bool isCurrent() const override;

  private:
    std::shared_ptr<AsioQueueCore> core_;
};

}  // namespace tovelo
