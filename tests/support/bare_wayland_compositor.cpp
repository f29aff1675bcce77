#include "bare_wayland_compositor.hpp"

#include <wayland-server.h>

namespace tovelo::testing {
namespace {

void bindSeat(wl_client* client, void*, uint32_t version, uint32_t id) {
    // Clients here only look at the globals; the seat answers no request.
    wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
}

}  // namespace

BareWaylandCompositor::BareWaylandCompositor(const std::string& socketPath) {
    display_ = wl_display_create();
    if (!display_) return;
    wl_global_create(display_, &wl_seat_interface, 1, nullptr, bindSeat);
    listening_ = wl_display_add_socket(display_, socketPath.c_str()) == 0;
    thread_ = std::thread([this] {
        wl_event_loop* loop = wl_display_get_event_loop(display_);
        while (!stopping_) {
            wl_event_loop_dispatch(loop, 20);
            wl_display_flush_clients(display_);
        }
    });
}

BareWaylandCompositor::~BareWaylandCompositor() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) {
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
    }
}

}  // namespace tovelo::testing
