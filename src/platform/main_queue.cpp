#include "platform/main_queue.hpp"

#include "platform/asio_queue_core.hpp"

namespace tovelo {

RunLoopMainQueue::RunLoopMainQueue() : core_(AsioQueueCore::make("main", 0)) {}

RunLoopMainQueue::~RunLoopMainQueue() {
    core_->shutdown();
}

const std::string& RunLoopMainQueue::label() const {
    return core_->label();
}

void RunLoopMainQueue::async(std::function<void()> block) {
    core_->post(std::move(block));
}

void RunLoopMainQueue::asyncAfter(double seconds, std::function<void()> block) {
    core_->postAfter(seconds, std::move(block));
}

void RunLoopMainQueue::asyncAfter(double seconds, std::shared_ptr<WorkItem> item) {
    core_->postAfter(seconds, [item = std::move(item)] { item->perform(); });
}

void RunLoopMainQueue::sync(std::function<void()> block) {
    core_->sync(std::move(block));
}

std::shared_ptr<TimerSource> RunLoopMainQueue::makeTimer(double firstDeadlineSeconds, double intervalSeconds,
                                                         double /*leewaySeconds*/,
                                                         std::function<void()> handler) {
    return core_->makeTimer(firstDeadlineSeconds, intervalSeconds, std::move(handler));
}

bool RunLoopMainQueue::isCurrent() const {
    return core_->isCurrent();
}

}  // namespace tovelo

namespace tovelo {

void RunLoopMainQueue::run() {
    core_->runOnCallingThread();
}

void RunLoopMainQueue::stop() {
    core_->stopRunning();
}

}  // namespace tovelo
