#include "platform/system/desktop_notification.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>

#include "platform/bus/sd_bus_helpers.hpp"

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
    const auto bus = sdbus::openBus(sdbus::BusKind::user);
    if (!bus) return false;
    sd_bus_message* created = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &created, service, path, service, "Notify") < 0)
        return false;
    const sdbus::MessagePtr call(created);
    const std::string sent = notificationBody(body);
    // Application name, no notification to replace, icon, summary, body, no actions, no hints, the
    // service's own timeout.
    if (sd_bus_message_append(call.get(), "susssasa{sv}i", "Tovelo Receiver", 0u, "org.tovelo.receiver",
                              summary.c_str(), sent.c_str(), 0, 0, -1) < 0)
        return false;
    sdbus::Error error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus.get(), call.get(), replyTimeout, error.get(), &reply);
    const sdbus::MessagePtr answer(reply);  // nothing in it is needed
    return r >= 0;
}

}  // namespace tovelo
