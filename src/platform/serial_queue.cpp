#include "platform/serial_queue.hpp"

#include "platform/asio_queue_core.hpp"

namespace tovelo {

SerialQueue::SerialQueue(std::string label) : core_(AsioQueueCore::make(std::move(label), 1)) {}

SerialQueue::~SerialQueue() {
    core_->shutdown();
}

asio::io_context& SerialQueue::context() {
    return core_->context();
}

const std::string& SerialQueue::label() const {
    return core_->label();
}

void SerialQueue::async(std::function<void()> block) {
    core_->post(std::move(block));
}

void SerialQueue::asyncAfter(double seconds, std::function<void()> block) {
    core_->postAfter(seconds, std::move(block));
}

void SerialQueue::asyncAfter(double seconds, std::shared_ptr<WorkItem> item) {
    core_->postAfter(seconds, [item = std::move(item)] { item->perform(); });
}

void SerialQueue::sync(std::function<void()> block) {
    core_->sync(std::move(block));
}

std::shared_ptr<TimerSource> SerialQueue::makeTimer(double firstDeadlineSeconds, double intervalSeconds,
                                                    double /*leewaySeconds*/, std::function<void()> handler) {
    return core_->makeTimer(firstDeadlineSeconds, intervalSeconds, std::move(handler));
}

bool SerialQueue::isCurrent() const {
    return core_->isCurrent();
}

}  // namespace tovelo
