// ReceiverLifecycle: how the running receiver starts, keeps itself reachable and stops around its
// MouseServer. It owns the Wi-Fi transport's restarts (peer-to-peer setting, wake from sleep, network
// changes), the input permission's state, the environment timer, the sweep of idle sessions while there are
// any, opening at login and the computer's identity.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.hpp"
#include "platform/net/network_path_monitor.hpp"
#include "server/observable.hpp"
#include "server/server_lifecycle.hpp"

namespace tovelo {

class MouseServer;
class Queue;
class TimerSource;
class WorkItem;
class SettingsStore;
class ApprovalStore;
class InputOperations;
class SleepObserver;
class LoginItem;
class WifiInfo;
class PowerSource;
class InputPermission;

// The application's reverse-DNS identifier: it names the autostart entry, and with ".net" the server queue.
inline constexpr std::string_view applicationIdentifier = "org.tovelo.receiver";
std::string serverQueueLabel();

// Settings keys of the lifecycle.
namespace settingsKeys {
inline constexpr std::string_view computerID = "computerID";
inline constexpr std::string_view peerToPeerWiFi = "peerToPeerWiFi";
inline constexpr std::string_view openAtLogin = "openAtLogin";
inline constexpr std::string_view openAtLoginPath = "openAtLoginPath";
inline constexpr std::string_view openAtLoginDefaultApplied = "openAtLoginDefaultApplied";
// Open at login is on because the first start switched it on: the user has not chosen it yet.
inline constexpr std::string_view openAtLoginByFirstStart = "openAtLoginByFirstStart";
}  // namespace settingsKeys

// The stored computer identity, or a new random one stored at once when none (or no UUID) is stored;
// nothing only when the random source fails.
std::optional<Uuid> loadComputerID(SettingsStore& settings);

// A transport as the lifecycle drives it. Both run on the server queue; start replaces whatever runs.
struct TransportControl {
    std::function<void(const std::string& name, bool peerToPeer)> start;
    std::function<void()> stop;
};

struct LifecycleDependencies {
    std::shared_ptr<MouseServer> server;  // its queue is the server queue
    std::shared_ptr<Queue> mainQueue;
    std::shared_ptr<Queue> utilityQueue;
    std::shared_ptr<Queue> userInitiatedQueue;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<ApprovalStore> approvals;
    std::shared_ptr<InputOperations> injector;  // the server's own
    TransportControl wifi;
    TransportControl bluetooth;  // empty when this computer has no Bluetooth transport
    std::shared_ptr<SleepObserver> sleepObserver;
    std::shared_ptr<NetworkPathMonitor> pathMonitor;
    std::shared_ptr<LoginItem> loginItem;
    std::shared_ptr<WifiInfo> wifiInfo;
    std::shared_ptr<PowerSource> powerSource;
    std::shared_ptr<InputPermission> permission;
    std::filesystem::path executable;  // what the login item starts
    bool runningFromDownload = false;  // a copy that will not be there next time: never registered at login
};

class ReceiverLifecycle final : public ServerLifecycle,
                                public std::enable_shared_from_this<ReceiverLifecycle> {
  public:
    static constexpr double sweepInterval = 4.0;          // seconds between looks for idle sessions
    static constexpr double environmentFirstDelay = 1.0;  // seconds after start
    static constexpr double environmentInterval = 10.0;   // seconds, while a phone is connected
    static constexpr double readvertiseDelay = 2.0;       // seconds of a settled network before advertising

    // Main queue. Watches the server's peer-to-peer setting from now on, and shows whether input can be
    // posted before anything is drawn.
    static std::shared_ptr<ReceiverLifecycle> create(LifecycleDependencies dependencies);
    ~ReceiverLifecycle() override;
    ReceiverLifecycle(const ReceiverLifecycle&) = delete;
    ReceiverLifecycle& operator=(const ReceiverLifecycle&) = delete;

    const std::shared_ptr<MouseServer>& server() const { return server_; }

    // Main queue. start once; stop only after start, returning once buttons are released and the
    // transports stopped on the server queue.
    void start();
    void stop();
    bool isStarted() const { return started_; }

    // ---- Settings (main queue) ----
    void setOpenAtLogin(bool on) override;
    void refreshOpenAtLogin() override;
    void applyOpenAtLoginDefault();
    void registerLoginItem();
    // Any queue: the "switched on, but still not working" action.
    void checkInputAgain() override;

    // ---- Wi-Fi restarts (server queue) ----
    void setPeerToPeerOnQueue(bool flag);
    void restartWiFi();
    void readvertise();
    void pathChanged(const NetworkPath& path);

    // ---- Timer handlers (utility queue) ----
    void sampleEnvironment();

    // ---- Inspection for tests (server queue) ----
    const std::string& currentPathSignature() const { return pathSignature_; }
    bool peerToPeerOnQueue() const { return peerToPeerOnQueue_; }

  private:
    explicit ReceiverLifecycle(LifecycleDependencies dependencies);
    std::weak_ptr<ReceiverLifecycle> weak() { return weak_from_this(); }
    // Runs a member on the server queue later, if this object still exists.
    void onServerQueue(std::function<void(ReceiverLifecycle&)> work);
    void startWiFi(bool peerToPeer);
    // Main queue: runs the timers a connected phone needs, and only then.
    void followSessions(bool anyConnected);

    const std::shared_ptr<MouseServer> server_;
    const std::shared_ptr<Queue> queue_;
    const std::shared_ptr<Queue> mainQueue_;
    const std::shared_ptr<Queue> utilityQueue_;
    const std::shared_ptr<Queue> userInitiatedQueue_;
    const std::shared_ptr<SettingsStore> settings_;
    const std::shared_ptr<ApprovalStore> approvals_;
    const std::shared_ptr<InputOperations> injector_;
    const TransportControl wifi_;
    const TransportControl bluetooth_;
    const std::shared_ptr<SleepObserver> sleepObserver_;
    const std::shared_ptr<NetworkPathMonitor> pathMonitor_;
    const std::shared_ptr<LoginItem> loginItem_;
    const std::shared_ptr<WifiInfo> wifiInfo_;
    const std::shared_ptr<PowerSource> powerSource_;
    const std::shared_ptr<InputPermission> permission_;
    const std::filesystem::path executable_;
    const bool runningFromDownload_;

    // Main queue.
    bool started_ = false;
    bool stopped_ = false;
    std::optional<SubscriptionToken> peerToPeerSubscription_;
    std::optional<SubscriptionToken> sessionsSubscription_;
    std::function<void()> stopWatchingPermission_;
    // Runs only while a phone is connected: idle, nothing wakes the receiver.
    std::shared_ptr<TimerSource> sweepTimer_;
    std::shared_ptr<TimerSource> environmentTimer_;
    std::shared_ptr<WorkItem> firstSample_;
    bool sleepObserverRunning_ = false;
    bool pathMonitorRunning_ = false;

    // Server queue.
    bool peerToPeerOnQueue_ = false;
    bool transportsStopped_ = false;  // after stop, late restarts must not bring the listeners back
    std::string pathSignature_;
    std::shared_ptr<WorkItem> readvertiseWork_;
};

}  // namespace tovelo
