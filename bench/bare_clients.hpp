// The benchmarks' baselines: bare clients of each desktop's input interface (a wlroots virtual pointer,
// KWin's fake input, Mutter's remote desktop), each with its own connection and nothing else of the
// receiver's.
#pragma once

#include <poll.h>
#include <systemd/sd-bus.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"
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

// The bare KWin client: its own connection and fake input device, and nothing else.
class BareFakeInput {
  public:
    explicit BareFakeInput(const std::string& socketPath) {
        display_ = wl_display_connect(socketPath.c_str());
        if (!display_) return;
        wl_registry* registry = wl_display_get_registry(display_);
        static constexpr wl_registry_listener listener{
            [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
                auto* self = static_cast<BareFakeInput*>(data);
                if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
                    self->input_ = static_cast<org_kde_kwin_fake_input*>(
                        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip(display_);
        if (input_) org_kde_kwin_fake_input_authenticate(input_, "bench", "bench");
        wl_display_roundtrip(display_);
    }
    ~BareFakeInput() {
        if (display_) wl_display_disconnect(display_);
    }
    bool isReady() const { return input_ != nullptr; }

    void move(wl_fixed_t dx, wl_fixed_t dy = 0) {
        org_kde_kwin_fake_input_pointer_motion(input_, dx, dy);
        // Waits while the compositor's socket is full, as the backend does.
        while (wl_display_flush(display_) < 0 && errno == EAGAIN) {
            pollfd out{wl_display_get_fd(display_), POLLOUT, 0};
            poll(&out, 1, 100);
        }
    }

  private:
    wl_display* display_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;
};

// The bare Mutter client: its own bus connection and started remote-desktop session, and nothing else.
class BareRemoteDesktop {
  public:
    BareRemoteDesktop() {
        if (sd_bus_open_user(&bus_) < 0) return;
        sd_bus_message* reply = nullptr;
        const char* path = nullptr;
        if (sd_bus_call_method(bus_, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                               "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, &reply, "") < 0)
            return;
        if (sd_bus_message_read(reply, "o", &path) >= 0 && path) path_ = path;
        sd_bus_message_unref(reply);
        if (sd_bus_call_method(bus_, "org.gnome.Mutter.RemoteDesktop", path_.c_str(),
                               "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr, "") < 0)
            path_.clear();
    }
    ~BareRemoteDesktop() {
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    bool isReady() const { return !path_.empty(); }

    void move(double dx, double dy = 0) {
        sd_bus_message* message = nullptr;
        sd_bus_message_new_method_call(bus_, &message, "org.gnome.Mutter.RemoteDesktop", path_.c_str(),
                                       "org.gnome.Mutter.RemoteDesktop.Session",
                                       "NotifyPointerMotionRelative");
        sd_bus_message_append(message, "dd", dx, dy);
        sd_bus_message_set_expect_reply(message, 0);
        // Waits while the bus socket is full, as the backend does.
        if (sd_bus_send(bus_, message, nullptr) >= 0) sd_bus_flush(bus_);
        sd_bus_message_unref(message);
    }

  private:
    sd_bus* bus_ = nullptr;
    std::string path_;
};
