// getifaddrs/getnameinfo behind the LocalAddresses seam.
#include "platform/net/local_addresses.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>

namespace tovelo {
namespace {

class SystemLocalAddresses final : public LocalAddresses {
  public:
    std::vector<InterfaceAddress> ipv4Addresses() override {
        std::vector<InterfaceAddress> result;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) return result;
        for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
                entry->ifa_name == nullptr)
                continue;
            std::array<char, NI_MAXHOST> host{};
            if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                            NI_NUMERICHOST) != 0)
                continue;
            InterfaceAddress address;
            address.interfaceName = entry->ifa_name;
            address.host = host.data();
            address.isUp = (entry->ifa_flags & IFF_UP) != 0;
            address.isRunning = (entry->ifa_flags & IFF_RUNNING) != 0;
            address.isLoopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
            result.push_back(std::move(address));
        }
        freeifaddrs(list);
        return result;
    }

    std::optional<std::string> multicastHostName() override { return hostName_ ? hostName_() : std::nullopt; }

    std::function<std::optional<std::string>()> hostName_;
};

}  // namespace

std::shared_ptr<LocalAddresses> makeSystemLocalAddresses(
    std::function<std::optional<std::string>()> hostName) {
    auto addresses = std::make_shared<SystemLocalAddresses>();
    addresses->hostName_ = std::move(hostName);
    return addresses;
}

}  // namespace tovelo
