#include "platform/dispatch/asio_queue.hpp"

#include "platform/dispatch/asio_queue_core.hpp"

namespace tovelo {

AsioQueue::AsioQueue(std::shared_ptr<AsioQueueCore> core) : core_(std::move(core)) {}

AsioQueue::~AsioQueue() {
    core_->shutdown();
}

void AsioQueue::shutdown() {
    core_->shutdown();
}

const std::string& AsioQueue::label() const {
    return core_->label();
}

void AsioQueue::async(std::function<void()> block) {
    core_->post(std::move(block));
}

void AsioQueue::asyncAfter(double seconds, std::function<void()> block) {
    core_->postAfter(seconds, std::move(block));
}

void AsioQueue::asyncAfter(double seconds, std::shared_ptr<WorkItem> item) {
    core_->postAfter(seconds, [item = std::move(item)] { item->perform(); });
}

void AsioQueue::sync(std::function<void()> block) {
    core_->sync(std::move(block));
}

std::shared_ptr<TimerSource> AsioQueue::makeTimer(double firstDeadlineSeconds, double intervalSeconds,
                                                  double /*leewaySeconds*/, std::function<void()> handler) {
    return core_->makeTimer(firstDeadlineSeconds, intervalSeconds, std::move(handler));
}

bool AsioQueue::isCurrent() const {
    return core_->isCurrent();
}

}  // namespace tovelo
