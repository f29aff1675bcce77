// Watches the network interfaces and reports which ones are usable, so the receiver can advertise again
// after the network changed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovelo {

enum class InterfaceType { wifi, wired, loopback, other };
enum class PathStatus { satisfied, unsatisfied };

struct NetworkInterface {
    std::string name;
    InterfaceType type = InterfaceType::other;
    friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

struct NetworkPath {
    std::vector<NetworkInterface> interfaces;  // available (up and running) interfaces, by name
    PathStatus status = PathStatus::unsatisfied;
    friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

const char* toString(InterfaceType type);
const char* toString(PathStatus status);

// "name:type" of every interface, sorted and joined with ",", then "|" and the status. Equal signatures mean
// nothing changed that would make the service worth advertising again.
std::string pathSignature(const NetworkPath& path);

// The type of a network interface from its hardware type (ARPHRD_*) and its sysfs folder under sysClassNet:
// wifi when <if>/wireless exists or <if>/uevent says DEVTYPE=wlan.
InterfaceType classifyInterface(const std::string& name, unsigned hardwareType,
                                const std::filesystem::path& sysClassNet = "/sys/class/net");

class NetworkPathMonitor {
  public:
    using UpdateHandler = std::function<void(const NetworkPath&)>;
    virtual ~NetworkPathMonitor() = default;
    // Delivers the current path soon after start and again after every change of it. False when the system
    // offers no way to watch the network; the handler is then never called.
    virtual bool start(UpdateHandler handler) = 0;
    // After cancel returns no handler call starts; one in progress on another thread is waited for.
    virtual void cancel() = 0;
};

// Listens on a netlink route socket (link and IPv4/IPv6 address changes) with a thread of its own, which is
// where the handler runs: post the work to your queue from it and never wait there for the thread that
// cancels. The monitor watches the network namespace of the thread that calls start.
class NetlinkPathMonitor : public NetworkPathMonitor {
  public:
    NetlinkPathMonitor();
    ~NetlinkPathMonitor() override;
    NetlinkPathMonitor(const NetlinkPathMonitor&) = delete;
    NetlinkPathMonitor& operator=(const NetlinkPathMonitor&) = delete;

    bool start(UpdateHandler handler) override;
    void cancel() override;

    // The path as it is now, read from the kernel.
    static NetworkPath currentPath();

  private:
    struct Worker;
    std::shared_ptr<Worker> worker_;
};

}  // namespace tovelo
