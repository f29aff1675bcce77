#include "platform/global_queues.hpp"

#include "platform/asio_queue_core.hpp"

namespace tovelo {

ConcurrentQueue::ConcurrentQueue(std::string label, std::size_t threadCount)
    : core_(AsioQueueCore::make(std::move(label), threadCount == 0 ? 1 : threadCount)) {}

ConcurrentQueue::~ConcurrentQueue() {
    core_->shutdown();
}

const std::string& ConcurrentQueue::label() const {
    return core_->label();
}

void ConcurrentQueue::async(std::function<void()> block) {
    core_->post(std::move(block));
}

void ConcurrentQueue::asyncAfter(double seconds, std::function<void()> block) {
    core_->postAfter(seconds, std::move(block));
}

void ConcurrentQueue::asyncAfter(double seconds, std::shared_ptr<WorkItem> item) {
    core_->postAfter(seconds, [item = std::move(item)] { item->perform(); });
}

void ConcurrentQueue::sync(std::function<void()> block) {
    core_->sync(std::move(block));
}

std::shared_ptr<TimerSource> ConcurrentQueue::makeTimer(double firstDeadlineSeconds, double intervalSeconds,
                                                        double /*leewaySeconds*/,
                                                        std::function<void()> handler) {
    return core_->makeTimer(firstDeadlineSeconds, intervalSeconds, std::move(handler));
}

bool ConcurrentQueue::isCurrent() const {
    return core_->isCurrent();
}

}  // namespace tovelo

namespace tovelo {

GlobalQueues::GlobalQueues()
    : utility_(std::make_shared<ConcurrentQueue>("global.utility", threadsPerQueue)),
      userInitiated_(std::make_shared<ConcurrentQueue>("global.user-initiated", threadsPerQueue)) {}

}  // namespace tovelo
