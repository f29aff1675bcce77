#include "platform/dispatch/global_queues.hpp"

#include "platform/dispatch/asio_queue_core.hpp"

namespace tovelo {

ConcurrentQueue::ConcurrentQueue(std::string label, std::size_t threadCount)
    : AsioQueue(AsioQueueCore::make(std::move(label), threadCount == 0 ? 1 : threadCount)) {}

}  // namespace tovelo

namespace tovelo {

GlobalQueues::GlobalQueues()
    : utility_(std::make_shared<ConcurrentQueue>("global.utility", threadsPerQueue)),
      userInitiated_(std::make_shared<ConcurrentQueue>("global.user-initiated", threadsPerQueue)) {}

void GlobalQueues::shutdown() {
    utility_->shutdown();
    userInitiated_->shutdown();
}

}  // namespace tovelo
