#include "input/wayland/wayland_globals.hpp"

#include <wayland-client.h>

namespace tovelo {
namespace {

void addGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
}
void removeGlobal(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener listener{addGlobal, removeGlobal};

}  // namespace

std::optional<std::vector<std::string>> waylandGlobals(const std::string& displayName) {
    wl_display* display = wl_display_connect(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return std::nullopt;
    std::vector<std::string> globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &globals);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!answered) return std::nullopt;
    return globals;
}

}  // namespace tovelo
