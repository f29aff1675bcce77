#include "platform/system/desktop_notification.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>

namespace tovelo {

namespace {
constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr std::uint64_t replyTimeout = 5'000'000;  // µs: the program is on its way out and must not hang
}  // namespace

std::string notificationBody(std::string_view plain) {
    std::string body;
    body.reserve(plain.size());
    for (const char c : plain) {
        switch (c) {
            case '&':
                body += "&amp;";
                break;
            case '<':
                body += "&lt;";
                break;
            case '>':
                body += "&gt;";
                break;
            default:
                body += c;
        }
    }
    return body;
}

bool showDesktopNotification(const std::string& summary, const std::string& body) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const std::string sent = notificationBody(body);
    // Application name, no notification to replace, icon, summary, body, no actions, no hints, the
    // service's own timeout.
    int r = sd_bus_message_new_method_call(bus, &call, service, path, service, "Notify");
    if (r >= 0)
        r = sd_bus_message_append(call, "susssasa{sv}i", "Tovelo Receiver", 0u, "org.tovelo.receiver",
                                  summary.c_str(), sent.c_str(), 0, 0, -1);
    if (r >= 0) r = sd_bus_call(bus, call, replyTimeout, &error, &reply);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

}  // namespace tovelo
