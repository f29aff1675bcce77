// Advertising one DNS-SD service on the local network. The real publisher talks to avahi-daemon over
// D-Bus; when the daemon is absent or restarts it waits for it and registers again by itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace asio {
class io_context;
}

namespace tovelo {

using TxtRecord = std::vector<std::pair<std::string, std::string>>;

struct ServiceAdvert {
    std::string name;  // instance name wished for
    std::string type;  // "_service._tcp"
    uint16_t port = 0;
    // The TXT record for the instance name in use (it changes when the name collides).
    std::function<TxtRecord(const std::string& instanceName)> txtFor;
};

class ServicePublisher {
  public:
    struct Handlers {
        // The service is registered under this name (the wished one, or an alternative after a
        // collision with another host's service).
        std::function<void(const std::string& name)> added;
        // The DNS-SD daemon is out of reach; the service is registered as soon as it is back.
        std::function<void(const std::string& reason)> waiting;
        // The daemon refused the registration; nothing more happens until the next publish.
        std::function<void(const std::string& reason)> failed;
    };

    virtual ~ServicePublisher() = default;
    // Replaces whatever was published before. Handlers run on the publisher's queue.
    virtual void publish(ServiceAdvert advert, Handlers handlers) = 0;
    // Removes the service; no handler runs afterwards.
    virtual void withdraw() = 0;
};

// On the queue that runs `context`. Uses the D-Bus system bus (DBUS_SYSTEM_BUS_ADDRESS if set).
std::shared_ptr<ServicePublisher> makeAvahiPublisher(asio::io_context& context);

}  // namespace tovelo
