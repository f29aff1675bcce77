// A word to the user through the desktop's notification service (org.freedesktop.Notifications on the
// session bus), for what must be said when the receiver has neither a window nor a terminal to say it in.
#pragma once

#include <string>
#include <string_view>

namespace tovelo {

// Shows summary and body as they are written: neither is read as markup. False when no notification
// service took it.
bool showDesktopNotification(const std::string& summary, const std::string& body);

// The body as sent: services may read a body as markup, so its markup characters go as entities.
std::string notificationBody(std::string_view plain);

}  // namespace tovelo
