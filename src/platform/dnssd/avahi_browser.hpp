// Finding DNS-SD services on the local network (the phone side): every instance of a service type,
// resolved to a host address, port and TXT record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dnssd/avahi_publisher.hpp"

namespace tovelo {

struct FoundService {
    std::string name;
    std::string type;
    std::string domain;
    std::string hostName;
    std::string address;  // numeric
    uint16_t port = 0;
    TxtRecord txt;  // in record order; a key without "=" has an empty value
};

class ServiceBrowser {
  public:
    struct Handlers {
        std::function<void(const FoundService& service)> found;
        std::function<void(const std::string& name)> removed;
        // The daemon is out of reach or refused the browse; a browse waits for the daemon to return.
        std::function<void(const std::string& reason)> problem;
    };

    virtual ~ServiceBrowser() = default;
    virtual void browse(std::string type, Handlers handlers) = 0;
    virtual void stop() = 0;
};

// On the queue that runs `context`. Uses the D-Bus system bus (DBUS_SYSTEM_BUS_ADDRESS if set).
std::shared_ptr<ServiceBrowser> makeAvahiBrowser(asio::io_context& context);

}  // namespace tovelo
