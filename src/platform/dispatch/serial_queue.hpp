// The real serial queue: one thread running an Asio io_context. Blocks run one at a time in submission
// order; network code puts its sockets on context() so their callbacks arrive on this queue too.
#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/asio_queue.hpp"

namespace asio {
class io_context;
}

namespace tovelo {

class SerialQueue final : public AsioQueue {
  public:
    explicit SerialQueue(std::string label);
    static std::shared_ptr<SerialQueue> make(std::string label) {
        return std::make_shared<SerialQueue>(std::move(label));
    }

    // Sockets made on the context must be closed and destroyed before the queue, which stops its thread.
    asio::io_context& context();
};

}  // namespace tovelo
