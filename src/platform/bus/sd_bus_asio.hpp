// Drives an sd-bus connection from an Asio io_context, so that every callback of the connection (method
// calls to exported objects, replies, signals) runs on the queue owning that io_context, one at a time
// with the rest of its work, and nothing ever waits on the bus.
#pragma once

#include <functional>
#include <memory>

struct sd_bus;

namespace asio {
class io_context;
}

namespace tovelo {

class SdBusAsio : public std::enable_shared_from_this<SdBusAsio> {
  public:
    // `lost` runs (once, later, on the same queue) when the connection ends.
    static std::shared_ptr<SdBusAsio> attach(asio::io_context& context, sd_bus* bus,
                                             std::function<void()> lost);
    ~SdBusAsio();
    SdBusAsio(const SdBusAsio&) = delete;
    SdBusAsio& operator=(const SdBusAsio&) = delete;

    // Call after queueing messages: the connection may now want to write, or wait for a reply's time-out.
    void wake();
    // Stops watching; the bus is not touched afterwards. The caller closes it.
    void detach();

  private:
    struct State;
    explicit SdBusAsio(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace tovelo
