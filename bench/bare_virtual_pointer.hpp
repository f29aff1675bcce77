// A bare wlroots virtual pointer for the benchmarks' baselines: its own connection and virtual pointer, and
// nothing else of the receiver's.
#pragma once

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

class BarePointer {
  public:
    explicit BarePointer(const std::string& socketPath) {
        display_ = wl_display_connect(socketPath.c_str());
        if (!display_) return;
        registry_ = wl_display_get_registry(display_);
        static constexpr wl_registry_listener listener{
            [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
                auto* self = static_cast<BarePointer*>(data);
                if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
                    self->manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
                        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 2));
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry_, &listener, this);
        wl_display_roundtrip(display_);
        if (manager_) pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, nullptr);
        wl_display_roundtrip(display_);
    }
    ~BarePointer() {
        if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
        if (manager_) zwlr_virtual_pointer_manager_v1_destroy(manager_);
        if (registry_) wl_registry_destroy(registry_);
        if (display_) wl_display_disconnect(display_);
    }
    bool isReady() const { return pointer_ != nullptr; }

    void move(wl_fixed_t dx, wl_fixed_t dy = 0) {
        zwlr_virtual_pointer_v1_motion(pointer_, ++time_, dx, dy);
        zwlr_virtual_pointer_v1_frame(pointer_);
        // Waits while the compositor's socket is full, as the backend does.
        while (wl_display_flush(display_) < 0 && errno == EAGAIN) {
            pollfd out{wl_display_get_fd(display_), POLLOUT, 0};
            poll(&out, 1, 100);
        }
    }

  private:
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    uint32_t time_ = 0;
};
