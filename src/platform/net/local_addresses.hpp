// The host's IPv4 interface addresses and local host name, as the pairing code needs them. The
// system implementation reads getifaddrs and gethostname; tests supply their own list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovelo {

struct InterfaceAddress {
    std::string interfaceName;  // "en0", "wlan0", "bridge100"
    std::string host;           // numeric IPv4 text
    bool isUp = false;
    bool isRunning = false;
    bool isLoopback = false;
};

class LocalAddresses {
  public:
    virtual ~LocalAddresses() = default;
    // Every IPv4 address of every interface, in the order the system lists them.
    virtual std::vector<InterfaceAddress> ipv4Addresses() = 0;
    // The host name without domain (what DNS-SD advertises under ".local"), or nothing.
    virtual std::optional<std::string> localHostName() = 0;
};

std::shared_ptr<LocalAddresses> makeSystemLocalAddresses();

}  // namespace tovelo
