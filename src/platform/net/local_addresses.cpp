// getifaddrs/getnameinfo and gethostname behind the LocalAddresses seam.
#include "platform/net/local_addresses.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

    std::optional<std::string> localHostName() override {
        std::array<char, 256> name{};
        if (gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
        std::string text(name.data());
        // DNS-SD publishes the first label only.
        if (auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
        if (text.empty()) return std::nullopt;
        return text;
    }
};

}  // namespace

std::shared_ptr<LocalAddresses> makeSystemLocalAddresses() {
    return std::make_shared<SystemLocalAddresses>();
}

}  // namespace tovelo
