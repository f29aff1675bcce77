#include "platform/dispatch/serial_queue.hpp"

#include "platform/dispatch/asio_queue_core.hpp"

namespace tovelo {

SerialQueue::SerialQueue(std::string label) : AsioQueue(AsioQueueCore::make(std::move(label), 1)) {}

asio::io_context& SerialQueue::context() {
    return core().context();
}

}  // namespace tovelo
