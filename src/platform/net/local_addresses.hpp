// The host's IPv4 interface addresses and the name it answers for by multicast DNS, as the pairing code
// needs them. The system implementation reads getifaddrs and asks whoever knows the name; tests supply
// their own.
#pragma once

#include <functional>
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
    // The name phones can resolve by multicast DNS, domain included ("studio.local"), or nothing when no
    // one answers for it.
    virtual std::optional<std::string> multicastHostName() = 0;
};

// multicastHostName comes from `hostName` (the DNS-SD daemon's view); without one there is none.
std::shared_ptr<LocalAddresses> makeSystemLocalAddresses(
    std::function<std::optional<std::string>()> hostName = {});

}  // namespace tovelo
