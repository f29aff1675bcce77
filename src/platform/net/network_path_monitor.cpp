#include "platform/net/network_path_monitor.hpp"

// glibc's headers first: the kernel's if_arp.h and if.h would clash with them.
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "platform/dispatch/watcher_thread.hpp"

namespace tovelo {

const char* toString(InterfaceType type) {
    switch (type) {
        case InterfaceType::wifi:
            return "wifi";
        case InterfaceType::wired:
            return "wired";
        case InterfaceType::loopback:
            return "loopback";
        case InterfaceType::other:
            return "other";
    }
    return "other";
}

const char* toString(PathStatus status) {
    return status == PathStatus::satisfied ? "satisfied" : "unsatisfied";
}

std::string pathSignature(const NetworkPath& path) {
    std::vector<std::string> parts;
    for (const auto& interface : path.interfaces)
        parts.push_back(interface.name + ":" + toString(interface.type));
    std::sort(parts.begin(), parts.end());
    std::string signature;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) signature += ',';
        signature += parts[i];
    }
    return signature + "|" + toString(path.status);
}

InterfaceType classifyInterface(const std::string& name, unsigned hardwareType,
                                const std::filesystem::path& sysClassNet) {
    if (hardwareType == ARPHRD_LOOPBACK) return InterfaceType::loopback;
    // Interface names never contain "/", but they come from the kernel: do not let one walk out of sysfs.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return InterfaceType::other;
    const auto folder = sysClassNet / name;
    std::error_code error;
    if (std::filesystem::is_directory(folder / "wireless", error)) return InterfaceType::wifi;
    std::ifstream uevent(folder / "uevent");
    for (std::string line; std::getline(uevent, line);) {
        if (line == "DEVTYPE=wlan") return InterfaceType::wifi;
    }
    if (hardwareType == ARPHRD_ETHER) return InterfaceType::wired;
    return InterfaceType::other;
}

NetworkPath NetlinkPathMonitor::currentPath() {
    struct Seen {
        unsigned flags = 0;
        unsigned hardwareType = ARPHRD_VOID;
        bool hasRoutableAddress = false;
    };
    std::map<std::string, Seen> seen;
    ifaddrs* list = nullptr;
    NetworkPath path;
    if (getifaddrs(&list) != 0) return path;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name) continue;
        Seen& interface = seen[entry->ifa_name];
        interface.flags |= entry->ifa_flags;
        if (!entry->ifa_addr) continue;
        switch (entry->ifa_addr->sa_family) {
            case AF_PACKET:
                interface.hardwareType = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr)->sll_hatype;
                break;
            case AF_INET:
                interface.hasRoutableAddress = true;
                break;
            case AF_INET6:
                // Every interface that is up gets a link-local address; it does not make the network usable.
                if (!IN6_IS_ADDR_LINKLOCAL(
                        &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr))
                    interface.hasRoutableAddress = true;
                break;
        }
    }
    freeifaddrs(list);
    for (const auto& [name, interface] : seen) {
        if ((interface.flags & IFF_UP) == 0 || (interface.flags & IFF_RUNNING) == 0) continue;
        const InterfaceType type = classifyInterface(name, interface.hardwareType);
        path.interfaces.push_back({name, type});
        if (type != InterfaceType::loopback && interface.hasRoutableAddress)
            path.status = PathStatus::satisfied;
    }
    return path;  // std::map kept the names sorted
}

struct NetlinkPathMonitor::Worker {
    int socketFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stopped{false};
    std::thread thread;
    UpdateHandler handler;

    ~Worker() {
        if (socketFd >= 0) close(socketFd);
        if (wakeFd >= 0) close(wakeFd);
    }

    // Reads every queued notification; their contents do not matter, only that something changed.
    void drain() {
        char buffer[8192];
        for (;;) {
            const ssize_t n = recv(socketFd, buffer, sizeof buffer, MSG_DONTWAIT);
            // ENOBUFS: notifications were lost; the fresh snapshot that follows covers them.
            if (n < 0 && (errno == EINTR || errno == ENOBUFS)) continue;
            if (n <= 0) return;
        }
    }

    void run() {
        NetworkPath last = currentPath();
        if (stopped) return;
        handler(last);
        for (;;) {
            pollfd fds[2] = {{socketFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (stopped) return;
            if ((fds[0].revents & POLLNVAL) != 0) return;
            // POLLERR is how an overflowed socket reports lost notifications; reading clears it.
            if ((fds[0].revents & (POLLIN | POLLERR)) == 0) continue;
            drain();
            NetworkPath now = currentPath();
            if (now == last) continue;
            last = std::move(now);
            if (stopped) return;
            handler(last);
        }
    }
};

NetlinkPathMonitor::NetlinkPathMonitor() = default;

NetlinkPathMonitor::~NetlinkPathMonitor() {
    cancel();
}

bool NetlinkPathMonitor::start(UpdateHandler handler) {
    cancel();
    auto worker = std::make_shared<Worker>();
    worker->socketFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    worker->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (worker->socketFd < 0 || worker->wakeFd < 0) return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(worker->socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    worker->handler = std::move(handler);
    // The thread keeps its own reference so that cancelling from inside the handler can let it finish alone.
    worker->thread = std::thread([worker] { worker->run(); });
    worker_ = std::move(worker);
    return true;
}

void NetlinkPathMonitor::cancel() {
    auto worker = std::move(worker_);
    if (!worker) return;
    stopWatcherThread(worker->stopped, worker->wakeFd, worker->thread);
}

}  // namespace tovelo
