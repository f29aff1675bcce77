// The host name that avahi-daemon answers for on the local network ("studio.local", or "studio-2.local"
// once a collision made it rename itself), followed as the daemon starts, renames and stops. It is what a
// phone can resolve, which the system's own host name need not be.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace asio {
class io_context;
}

namespace tovelo {

class MulticastHostName {
  public:
    virtual ~MulticastHostName() = default;
    // The full name, domain included; nothing while no daemon runs or it is still settling its name.
    virtual std::optional<std::string> current() const = 0;
};

// Watches on the queue that runs `context` (make and drop it there). Uses the D-Bus system bus
// (DBUS_SYSTEM_BUS_ADDRESS if set). current() may be called from any thread.
std::shared_ptr<MulticastHostName> makeAvahiHostName(asio::io_context& context);

}  // namespace tovelo
