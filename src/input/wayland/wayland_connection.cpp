#include "input/wayland/wayland_connection.hpp"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "platform/dispatch/clock.hpp"

namespace tovelo {
namespace {}  // namespace

struct WaylandConnection::Listener {
    static void global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
        auto* self = static_cast<WaylandConnection*>(data);
        if (self->onGlobal_) self->onGlobal_(name, interface, version);
    }
    static void globalRemove(void* data, wl_registry*, uint32_t name) {
        auto* self = static_cast<WaylandConnection*>(data);
        if (std::find(self->bound_.begin(), self->bound_.end(), name) != self->bound_.end())
            self->boundGlobalRemoved_ = true;
    }
    static constexpr wl_registry_listener registry{global, globalRemove};
};

WaylandConnection::WaylandConnection(const std::string& displayName, GlobalHandler onGlobal)
    : display_(wl_display_connect(displayName.empty() ? nullptr : displayName.c_str())),
      onGlobal_(std::move(onGlobal)) {
    listen();
}

WaylandConnection::WaylandConnection(int fd, GlobalHandler onGlobal)
    : display_(wl_display_connect_to_fd(fd)), onGlobal_(std::move(onGlobal)) {
    listen();
}

void WaylandConnection::listen() {
    if (!display_) {
        isLost_ = true;
        return;
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &Listener::registry, this);
}

WaylandConnection::~WaylandConnection() {
    if (registry_) wl_registry_destroy(registry_);
    if (display_) {
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

void* WaylandConnection::bind(uint32_t name, const wl_interface* interface, uint32_t offered,
                              uint32_t wanted) {
    bound_.push_back(name);
    return wl_registry_bind(registry_, name, interface, std::min(offered, wanted));
}

int WaylandConnection::descriptor() const {
    return display_ && !isLost_ ? wl_display_get_fd(display_) : -1;
}

bool WaylandConnection::roundtrip() {
    if (isLost_) return false;
    if (wl_display_roundtrip(display_) < 0) isLost_ = true;
    return !isLost_;
}

bool WaylandConnection::roundtrip(double deadline) {
    if (isLost_) return false;
    bool done = false;
    static constexpr wl_callback_listener listener{
        [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback* callback = wl_display_sync(display_);
    if (!callback) return false;
    wl_callback_add_listener(callback, &listener, &done);
    for (double left = deadline - monotonicSeconds(); !done && left > 0; left = deadline - monotonicSeconds())
        if (!read(static_cast<int>(std::ceil(left * 1000)), [&] { return done; })) break;
    wl_callback_destroy(callback);
    return done;
}

bool WaylandConnection::flush(int waitMs) {
    if (isLost_) return false;
    while (wl_display_flush(display_) < 0) {
        if (errno != EAGAIN) {
            isLost_ = true;
            return false;
        }
        pollfd out{wl_display_get_fd(display_), POLLOUT, 0};
        if (poll(&out, 1, waitMs) <= 0 || (out.revents & (POLLHUP | POLLERR))) {
            isLost_ = true;
            return false;
        }
    }
    if (wl_display_get_error(display_) != 0) isLost_ = true;
    return !isLost_;
}

bool WaylandConnection::read(int timeoutMs, const std::function<bool()>& enough) {
    if (isLost_) return false;
    while (wl_display_prepare_read(display_) != 0)
        if (wl_display_dispatch_pending(display_) < 0) {
            isLost_ = true;
            return false;
        }
    // What waiting is for (a round trip's sync) must have gone out first.
    if (!flush()) {
        wl_display_cancel_read(display_);
        return false;
    }
    const bool wait = !(enough && enough());
    pollfd in{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&in, 1, wait ? timeoutMs : 0) > 0 && (in.revents & POLLIN)) {
        if (wl_display_read_events(display_) < 0) isLost_ = true;
    } else {
        wl_display_cancel_read(display_);
        if (in.revents & (POLLHUP | POLLERR)) isLost_ = true;
    }
    if (wl_display_dispatch_pending(display_) < 0 || wl_display_get_error(display_) != 0) isLost_ = true;
    // Requests made while handling events (a keyboard for a seat that gained one).
    if (!isLost_) flush();
    return !isLost_;
}

}  // namespace tovelo
