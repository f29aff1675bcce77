#include "platform/net/network_path_monitor.hpp"

#include <gtest/gtest.h>
#include <net/if_arp.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/system/child_process.hpp"

namespace tovelo {
namespace {

using namespace std::chrono_literals;

TEST(PathSignature, SortsInterfacesAndAppendsStatus) {
    const NetworkPath path{
        {{"wlan0", InterfaceType::wifi}, {"eth0", InterfaceType::wired}, {"lo", InterfaceType::loopback}},
        PathStatus::satisfied};
    EXPECT_EQ(pathSignature(path), "eth0:wired,lo:loopback,wlan0:wifi|satisfied");
    EXPECT_EQ(pathSignature(NetworkPath{}), "|unsatisfied");

    // Any difference in names, types or status gives a different signature.
    const NetworkPath variants[] = {
        {{{"wlan0", InterfaceType::wifi}, {"eth0", InterfaceType::wired}, {"lo", InterfaceType::loopback}},
         PathStatus::unsatisfied},
        {{{"wlan0", InterfaceType::other}, {"eth0", InterfaceType::wired}, {"lo", InterfaceType::loopback}},
         PathStatus::satisfied},
        {{{"eth0", InterfaceType::wired}, {"lo", InterfaceType::loopback}}, PathStatus::satisfied},
        {{{"wlan1", InterfaceType::wifi}, {"eth0", InterfaceType::wired}, {"lo", InterfaceType::loopback}},
         PathStatus::satisfied},
    };
    for (const auto& variant : variants) EXPECT_NE(pathSignature(variant), pathSignature(path));
}

TEST(PathSignature, ClassifiesInterfacesFromSysfs) {
    const auto sys =
        std::filesystem::path(::testing::TempDir()) / ("sys-class-net-" + std::to_string(getpid()));
    std::filesystem::remove_all(sys);
    std::filesystem::create_directories(sys / "wlan0" / "wireless");
    std::filesystem::create_directories(sys / "wlp2s0");
    std::ofstream(sys / "wlp2s0" / "uevent") << "INTERFACE=wlp2s0\nIFINDEX=3\nDEVTYPE=wlan\n";
    std::filesystem::create_directories(sys / "enp3s0");
    std::ofstream(sys / "enp3s0" / "uevent") << "INTERFACE=enp3s0\nIFINDEX=2\n";
    struct Case {
        const char* name;
        unsigned hardwareType;
        InterfaceType type;
    };
    const Case cases[] = {
        {"lo", ARPHRD_LOOPBACK, InterfaceType::loopback}, {"wlan0", ARPHRD_ETHER, InterfaceType::wifi},
        {"wlp2s0", ARPHRD_ETHER, InterfaceType::wifi},    {"enp3s0", ARPHRD_ETHER, InterfaceType::wired},
        {"veth0", ARPHRD_ETHER, InterfaceType::wired},  // not in sysfs (another namespace): still Ethernet
        {"tun0", ARPHRD_NONE, InterfaceType::other},      {"../wlan0", ARPHRD_NONE, InterfaceType::other},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyInterface(c.name, c.hardwareType, sys), c.type) << c.name;
    std::filesystem::remove_all(sys);
}

// Collects the updates of a monitor and lets the test wait for one that matches.
class UpdateLog {
  public:
    NetworkPathMonitor::UpdateHandler handler() {
        return [this](const NetworkPath& path) {
            std::lock_guard lock(mutex_);
            paths_.push_back(path);
            changed_.notify_all();
        };
    }
    template <typename Predicate>
    std::optional<NetworkPath> waitFor(Predicate predicate) {
        std::unique_lock lock(mutex_);
        std::optional<NetworkPath> found;
        changed_.wait_for(lock, 20s, [&] {
            for (const auto& path : paths_) {
                if (predicate(path)) found = path;
            }
            return found.has_value();
        });
        return found;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<NetworkPath> paths_;
};

std::string ipCommand() {
    return std::filesystem::exists("/usr/sbin/ip") ? "/usr/sbin/ip" : "ip";
}

// Runs body on a thread of its own inside a new network namespace; the monitor's thread and the ip commands
// that body starts inherit it. False when the kernel refused the namespace.
bool inNewNetworkNamespace(const std::function<void()>& body) {
    bool refused = false;
    std::thread thread([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            refused = true;
            return;
        }
        body();
    });
    thread.join();
    return !refused;
}

TEST(NetlinkPathMonitor, ReportsVethPairAddedInOwnNamespace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
    const bool ran = inNewNetworkNamespace([] {
        UpdateLog log;
        NetlinkPathMonitor monitor;
        ASSERT_TRUE(monitor.start(log.handler()));
        const auto first = log.waitFor([](const NetworkPath&) { return true; });
        ASSERT_TRUE(first);
        EXPECT_EQ(pathSignature(*first), "|unsatisfied");  // a new namespace has only lo, and it is down

        const std::string ip = ipCommand();
        ASSERT_EQ(runAndWait(ip, {"link", "add", "tvA", "type", "veth", "peer", "name", "tvB"}), 0);
        ASSERT_EQ(runAndWait(ip, {"link", "set", "tvA", "up"}), 0);
        ASSERT_EQ(runAndWait(ip, {"link", "set", "tvB", "up"}), 0);
        EXPECT_TRUE(log.waitFor(
            [](const NetworkPath& p) { return pathSignature(p) == "tvA:wired,tvB:wired|unsatisfied"; }));

        ASSERT_EQ(runAndWait(ip, {"address", "add", "10.213.0.1/30", "dev", "tvA"}), 0);
        EXPECT_TRUE(log.waitFor(
            [](const NetworkPath& p) { return pathSignature(p) == "tvA:wired,tvB:wired|satisfied"; }));

        ASSERT_EQ(runAndWait(ip, {"link", "set", "lo", "up"}), 0);
        EXPECT_TRUE(log.waitFor([](const NetworkPath& p) {
            return pathSignature(p) == "lo:loopback,tvA:wired,tvB:wired|satisfied";
        }));
        monitor.cancel();
    });
    if (!ran) GTEST_SKIP() << "this kernel refused a new network namespace";
}

TEST(NetlinkPathMonitor, RecoversWhenNotificationsOverflow) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
    const bool ran = inNewNetworkNamespace([] {
        // The handler holds the monitor's thread on the first update while hundreds of interfaces appear, far
        // more notifications than the socket buffers: the kernel drops some and the monitor must still end
        // up with the whole picture.
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int calls = 0;
        size_t lastCount = 0;
        NetlinkPathMonitor monitor;
        ASSERT_TRUE(monitor.start([&](const NetworkPath& path) {
            std::unique_lock lock(mutex);
            ++calls;
            lastCount = path.interfaces.size();
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }));
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return calls == 1; }));
        }
        constexpr int pairs = 300;
        const auto batch =
            std::filesystem::path(::testing::TempDir()) / ("veth-batch-" + std::to_string(getpid()));
        {
            std::ofstream commands(batch);
            for (int i = 0; i < pairs; ++i) {
                commands << "link add a" << i << " type veth peer name b" << i << "\n"
                         << "link set a" << i << " up\nlink set b" << i << " up\n";
            }
        }
        const auto status = runAndWait(ipCommand(), {"-batch", batch.string()});
        std::filesystem::remove(batch);
        ASSERT_EQ(status, 0);
        std::unique_lock lock(mutex);
        released = true;
        changed.notify_all();
        EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return lastCount == 2 * pairs; })) << lastCount;
        lock.unlock();
        monitor.cancel();
    });
    if (!ran) GTEST_SKIP() << "this kernel refused a new network namespace";
}

TEST(NetlinkPathMonitor, HandlerMayCancelItsOwnMonitor) {
    auto monitor = std::make_unique<NetlinkPathMonitor>();
    std::mutex mutex;
    std::condition_variable done;
    int calls = 0;
    ASSERT_TRUE(monitor->start([&](const NetworkPath&) {
        monitor->cancel();
        std::lock_guard lock(mutex);
        ++calls;
        done.notify_all();
    }));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, 20s, [&] { return calls > 0; }));
    lock.unlock();
    monitor.reset();
    EXPECT_EQ(calls, 1);
}

TEST(NetlinkPathMonitor, CurrentPathListsLoopbackWhenUp) {
    const NetworkPath path = NetlinkPathMonitor::currentPath();
    const bool hasLoopback =
        std::any_of(path.interfaces.begin(), path.interfaces.end(),
                    [](const NetworkInterface& i) { return i.type == InterfaceType::loopback; });
    EXPECT_TRUE(hasLoopback) << pathSignature(path);
}

}  // namespace
}  // namespace tovelo
