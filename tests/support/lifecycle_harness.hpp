// A MouseServer with its lifecycle on the manual scheduler: recording transports, manual system seams, an
// in-memory settings store and an input permission whose state the test sets, as a backend tells it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/lifecycle/input_permission.hpp"
#include "app/lifecycle/receiver_lifecycle.hpp"
#include "platform/system/login_item.hpp"
#include "platform/system/power_source.hpp"
#include "platform/system/settings_store.hpp"
#include "platform/system/sleep_observer.hpp"
#include "platform/system/wifi_band.hpp"
#include "server/approval_dialog.hpp"
#include "server/mouse_server.hpp"
#include "store/approval_store.hpp"
#include "support/fake_login_item.hpp"
#include "support/fake_settings_store.hpp"
#include "support/fixed_power_source.hpp"
#include "support/fixed_wifi_info.hpp"
#include "support/manual_path_monitor.hpp"
#include "support/manual_scheduler.hpp"
#include "support/manual_sleep_observer.hpp"
#include "support/recording_injector.hpp"

namespace tovelo::testing {

using Events = std::vector<std::string>;

class SilentDialog final : public ApprovalDialog {
  public:
    void ask(const ApprovalRequest&, std::function<void(bool)>) override {}
};

// The server is made before the front end, so its questions go through this until the front end exists.
class ForwardingDialog final : public ApprovalDialog {
  public:
    void ask(const ApprovalRequest& request, std::function<void(bool)> answer) override {
        if (auto live = target.lock()) live->ask(request, std::move(answer));
    }
    std::weak_ptr<ApprovalDialog> target;
};

inline NetworkPath pathWith(std::vector<NetworkInterface> interfaces) {
    return NetworkPath{std::move(interfaces), PathStatus::satisfied};
}
inline const NetworkPath wiredPath =
    pathWith({{"lo", InterfaceType::loopback}, {"eth0", InterfaceType::wired}});
inline const NetworkPath wiredAndVethPath = pathWith(
    {{"lo", InterfaceType::loopback}, {"eth0", InterfaceType::wired}, {"veth1", InterfaceType::other}});

struct Harness {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<Queue> serverQueue = scheduler->makeQueue(serverQueueLabel());
    std::shared_ptr<FakeSettingsStore> settings = std::make_shared<FakeSettingsStore>();
    std::shared_ptr<ApprovalStore> approvals = std::make_shared<ApprovalStore>(settings, scheduler);
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<ManualSleepObserver> sleep = std::make_shared<ManualSleepObserver>();
    std::shared_ptr<ManualPathMonitor> paths = std::make_shared<ManualPathMonitor>();
    std::filesystem::path executable = "/opt/tovelo/tovelo-receiver";
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>(executable);
    std::shared_ptr<FixedWifiInfo> wifiInfo = std::make_shared<FixedWifiInfo>();
    std::shared_ptr<FixedPowerSource> power = std::make_shared<FixedPowerSource>();
    bool canPost = true;  // whether the backend can post, as it would tell
    int checks = 0;       // times the backend was asked again
    std::function<void(bool)> permissionChanged;
    int settingsOpened = 0;
    std::shared_ptr<InputPermission> permission;
    std::shared_ptr<MouseServer> server;
    std::shared_ptr<ReceiverLifecycle> lifecycle;

    explicit Harness(bool runningFromDownload = false, std::function<void(FakeSettingsStore&)> seed = {},
                     std::shared_ptr<ApprovalDialog> dialog = nullptr) {
        if (seed) seed(*settings);
        const auto& queues = scheduler->queues();
        PermissionSeams seams;
        seams.canPost = [this] { return canPost; };
        seams.checkAgain = [this] {
            ++checks;
            return canPost;
        };
        seams.watch = [this](std::function<void(bool)> onChange) -> std::function<void()> {
            permissionChanged = std::move(onChange);
            return [this] { permissionChanged = nullptr; };
        };
        permission = InputPermission::make(std::move(seams), queues.main);
        permission->setOpenSettingsHandler([this] { ++settingsOpened; });

        ServerDependencies d;
        d.clock = scheduler;
        d.queue = serverQueue;
        d.mainQueue = queues.main;
        d.userInitiatedQueue = queues.userInitiated;
        d.injector = std::make_shared<RecordingInjector>(events);
        d.approvals = approvals;
        d.approvalDialog = dialog ? dialog : std::make_shared<SilentDialog>();
        d.inputPermissionRequest = [permission = permission](bool interactive) {
            return permission->request(interactive);
        };
        d.computerName = "Desk";
        d.computerID = *loadComputerID(*settings);
        d.peerToPeerWiFi = settings->readBool(settingsKeys::peerToPeerWiFi);
        auto injector = d.injector;
        server = MouseServer::create(std::move(d));

        LifecycleDependencies l;
        l.server = server;
        l.mainQueue = queues.main;
        l.utilityQueue = queues.utility;
        l.userInitiatedQueue = queues.userInitiated;
        l.settings = settings;
        l.approvals = approvals;
        l.injector = injector;
        l.wifi.start = [events = events](const std::string& name, bool peerToPeer) {
            events->push_back("wifi start " + name + (peerToPeer ? " p2p" : ""));
        };
        l.wifi.stop = [events = events] { events->push_back("wifi stop"); };
        l.sleepObserver = sleep;
        l.pathMonitor = paths;
        l.loginItem = loginItem;
        l.wifiInfo = wifiInfo;
        l.powerSource = power;
        l.permission = permission;
        l.executable = executable;
        l.runningFromDownload = runningFromDownload;
        lifecycle = ReceiverLifecycle::create(std::move(l));
    }

    void advance(double seconds) { scheduler->advance(seconds); }
    // The backend's state changing, told as the backend tells it.
    void setCanPost(bool can) {
        canPost = can;
        if (permissionChanged) permissionChanged(can);
    }
    Events takeEvents() { return std::exchange(*events, {}); }
    // A connection in its handshake: enough for "a session exists".
    void connectPhone() {
        serverQueue->async([this] {
            auto session = server->makeSession(
                ClientSession::Transport::wifi, [](ByteView) {}, [] {});
            server->addSession(session);
        });
        scheduler->runUntilIdle();
    }
};

}  // namespace tovelo::testing
