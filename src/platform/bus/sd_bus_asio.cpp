#include "platform/bus/sd_bus_asio.hpp"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <optional>

#include "platform/bus/sd_bus_helpers.hpp"
#include "platform/dispatch/clock.hpp"

namespace tovelo {

struct SdBusAsio::State : std::enable_shared_from_this<SdBusAsio::State> {
    State(asio::io_context& context, sd_bus* bus, int duplicate, std::function<void()> lost)
        : context(context), bus(bus), descriptor(context, duplicate), timer(context), lost(std::move(lost)) {}

    asio::io_context& context;
    sd_bus* bus;
    // Its own duplicate of the bus socket: the descriptor object closes what it holds.
    asio::posix::stream_descriptor descriptor;
    asio::steady_timer timer;
    std::function<void()> lost;
    bool detached = false;
    bool readArmed = false;
    bool writeArmed = false;
    bool runScheduled = false;
    std::optional<double> timerDeadline;  // of the armed time-out, on monotonicSeconds()

    void run() {
        if (detached) return;
        auto keep = shared_from_this();  // a callback may detach and let go of the driver
        for (;;) {
            const int processed = sd_bus_process(bus, nullptr);
            if (detached) return;
            if (processed < 0) {
                end();
                return;
            }
            if (processed == 0) break;
        }
        arm();
    }

    void end() {
        detached = true;
        std::error_code ignored;
        descriptor.cancel(ignored);
        timer.cancel();
        if (auto handler = std::move(lost)) asio::post(context, std::move(handler));
    }

    void armWait(bool& armed, asio::posix::descriptor_base::wait_type type) {
        if (armed) return;
        armed = true;
        descriptor.async_wait(type, [weak = weak_from_this(), &armed](std::error_code ec) {
            auto self = weak.lock();
            if (!self) return;
            armed = false;
            if (ec || self->detached) return;
            self->run();
        });
    }

    void arm() {
        const int events = sd_bus_get_events(bus);
        if (events < 0) {
            end();
            return;
        }
        if (events & POLLIN) armWait(readArmed, asio::posix::descriptor_base::wait_read);
        if (events & POLLOUT) armWait(writeArmed, asio::posix::descriptor_base::wait_write);

        const std::optional<double> deadline = sdbus::nextTimeout(bus);
        if (deadline == timerDeadline) return;
        timerDeadline = deadline;
        timer.cancel();
        if (!deadline) return;
        const double wait = std::max(*deadline - monotonicSeconds(), 0.0);
        timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(wait)));
        timer.async_wait([weak = weak_from_this(), deadline](std::error_code ec) {
            auto self = weak.lock();
            if (!self || ec || self->detached || self->timerDeadline != deadline) return;
            self->timerDeadline.reset();
            self->run();
        });
    }
};

std::shared_ptr<SdBusAsio> SdBusAsio::attach(asio::io_context& context, sd_bus* bus,
                                             std::function<void()> lost) {
    const int fd = sd_bus_get_fd(bus);
    if (fd < 0) return nullptr;
    const int duplicate = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (duplicate < 0) return nullptr;
    auto state = std::make_shared<State>(context, bus, duplicate, std::move(lost));
    auto driver = std::shared_ptr<SdBusAsio>(new SdBusAsio(state));
    driver->wake();
    return driver;
}

SdBusAsio::SdBusAsio(std::shared_ptr<State> state) : state_(std::move(state)) {}

SdBusAsio::~SdBusAsio() {
    detach();
}

void SdBusAsio::wake() {
    if (state_->detached || state_->runScheduled) return;
    state_->runScheduled = true;
    asio::post(state_->context, [weak = std::weak_ptr<State>(state_)] {
        auto state = weak.lock();
        if (!state) return;
        state->runScheduled = false;
        state->run();
    });
}

void SdBusAsio::detach() {
    if (state_->detached) return;
    state_->detached = true;
    state_->lost = nullptr;
    std::error_code ignored;
    state_->descriptor.cancel(ignored);
    state_->timer.cancel();
}

}  // namespace tovelo
