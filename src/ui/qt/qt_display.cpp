#include "ui/qt/qt_display.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tovelo {

namespace {
bool nonEmpty(const char* value) {
    return value && *value;
}
}  // namespace

bool xDisplayAnswers() {
    if (!nonEmpty(std::getenv("DISPLAY"))) return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = connection && !xcb_connection_has_error(connection);
    if (connection) xcb_disconnect(connection);
    return reached;
}

bool waylandSocketExists() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!nonEmpty(wayland)) return false;
    std::error_code error;
    const std::filesystem::path socket =
        wayland[0] == '/' ? std::filesystem::path(wayland)
                          : std::filesystem::path(nonEmpty(runtime) ? runtime : "") / wayland;
    return std::filesystem::exists(socket, error);
}

}  // namespace tovelo
