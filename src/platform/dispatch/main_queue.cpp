#include "platform/dispatch/main_queue.hpp"

#include "platform/dispatch/asio_queue_core.hpp"

namespace tovelo {

RunLoopMainQueue::RunLoopMainQueue() : AsioQueue(AsioQueueCore::make("main", 0)) {}

}  // namespace tovelo

namespace tovelo {

void RunLoopMainQueue::run() {
    core().runOnCallingThread();
}

void RunLoopMainQueue::stop() {
    core().stopRunning();
}

}  // namespace tovelo
