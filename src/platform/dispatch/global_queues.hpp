// The real global queues: each quality of service gets a small pool of threads, so a block that waits
// for a child process holds up neither the other blocks of its pool nor any other queue.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/dispatch/asio_queue.hpp"

namespace tovelo {

// A concurrent queue: blocks start in submission order but may run side by side.
class ConcurrentQueue final : public AsioQueue {
  public:
    ConcurrentQueue(std::string label, std::size_t threadCount);
};

// The process's two global queues, made once by the application.
class GlobalQueues {
  public:
    static constexpr std::size_t threadsPerQueue = 3;  // a probe and a request can each block on a child

    GlobalQueues();

    std::shared_ptr<Queue> utility() const { return utility_; }
    std::shared_ptr<Queue> userInitiated() const { return userInitiated_; }
    std::shared_ptr<Queue> global(QualityOfService quality) const {
        if (quality == QualityOfService::utility) return utility_;
        return userInitiated_;
    }
    // Both queues, as AsioQueue::shutdown: their threads are joined when it returns.
    void shutdown();

  private:
    std::shared_ptr<ConcurrentQueue> utility_;
    std::shared_ptr<ConcurrentQueue> userInitiated_;
};

}  // namespace tovelo
