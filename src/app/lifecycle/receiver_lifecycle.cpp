// Start and stop in their fixed order, the Wi-Fi restarts (setting, wake, settled network changes), the input
// permission as the backend reports it, the environment timer and the sweep of idle sessions, opening at
// login through the login item, and the computer's identity.
#include "app/lifecycle/receiver_lifecycle.hpp"

#include <utility>

#include "app/lifecycle/input_permission.hpp"
#include "input/input_operations.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/dispatch/queue.hpp"
#include "platform/system/login_item.hpp"
#include "platform/system/power_source.hpp"
#include "platform/system/settings_store.hpp"
#include "platform/system/sleep_observer.hpp"
#include "platform/system/wifi_band.hpp"
#include "server/mouse_server.hpp"
#include "store/approval_store.hpp"

namespace tovelo {

std::string serverQueueLabel() {
    return std::string(applicationIdentifier) + ".net";
}

std::optional<Uuid> loadComputerID(SettingsStore& settings) {
    if (auto stored = settings.readText(settingsKeys::computerID)) {
        if (auto id = Uuid::parse(*stored)) return id;
    }
    auto fresh = crypto::randomUuid();
    if (!fresh) return std::nullopt;
    settings.writeText(settingsKeys::computerID, fresh->text());
    return fresh;
}

std::shared_ptr<ReceiverLifecycle> ReceiverLifecycle::create(LifecycleDependencies dependencies) {
    std::shared_ptr<ReceiverLifecycle> lifecycle(new ReceiverLifecycle(std::move(dependencies)));
    // Every write of the setting, even of the same value, is stored and restarts the listeners.
    lifecycle->peerToPeerSubscription_ = lifecycle->server_->peerToPeerWiFi.subscribe(
        [weak = lifecycle->weak(), settings = lifecycle->settings_,
         queue = lifecycle->queue_](const bool& on) {
            settings->writeBool(settingsKeys::peerToPeerWiFi, on);
            queue->async([weak, on] {
                if (auto self = weak.lock()) self->setPeerToPeerOnQueue(on);
            });
        });
    // The state is known as soon as the backend is open: the panel's first draw says it.
    if (lifecycle->permission_) lifecycle->server_->inputAllowed.set(lifecycle->permission_->canPost());
    return lifecycle;
}

ReceiverLifecycle::ReceiverLifecycle(LifecycleDependencies d)
    : server_(std::move(d.server)),
      queue_(server_->queue()),
      mainQueue_(std::move(d.mainQueue)),
      utilityQueue_(std::move(d.utilityQueue)),
      userInitiatedQueue_(std::move(d.userInitiatedQueue)),
      settings_(std::move(d.settings)),
      approvals_(std::move(d.approvals)),
      injector_(std::move(d.injector)),
      wifi_(std::move(d.wifi)),
      bluetooth_(std::move(d.bluetooth)),
      sleepObserver_(std::move(d.sleepObserver)),
      pathMonitor_(std::move(d.pathMonitor)),
      loginItem_(std::move(d.loginItem)),
      wifiInfo_(std::move(d.wifiInfo)),
      powerSource_(std::move(d.powerSource)),
      permission_(std::move(d.permission)),
      executable_(std::move(d.executable)),
      runningFromDownload_(d.runningFromDownload) {}

ReceiverLifecycle::~ReceiverLifecycle() {
    if (peerToPeerSubscription_) server_->peerToPeerWiFi.unsubscribe(*peerToPeerSubscription_);
    if (sessionsSubscription_) server_->sessions.unsubscribe(*sessionsSubscription_);
    if (stopWatchingPermission_) stopWatchingPermission_();
    if (sweepTimer_) sweepTimer_->cancel();
    if (environmentTimer_) environmentTimer_->cancel();
    if (firstSample_) firstSample_->cancel();
    if (pathMonitorRunning_) pathMonitor_->cancel();
    if (sleepObserverRunning_) sleepObserver_->cancel();
    if (readvertiseWork_) readvertiseWork_->cancel();
}

void ReceiverLifecycle::onServerQueue(std::function<void(ReceiverLifecycle&)> work) {
    queue_->async([weak = weak(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// ---- Start and stop ----

void ReceiverLifecycle::start() {
    if (started_) return;
    started_ = true;

    if (approvals_) server_->approvedPhones.set(approvals_->load());
    applyOpenAtLoginDefault();

    const bool peerToPeer = server_->peerToPeerWiFi.get();
    onServerQueue([peerToPeer](ReceiverLifecycle& self) { self.setPeerToPeerOnQueue(peerToPeer); });

    // Without a Bluetooth transport nothing is said: the transport itself tells a missing adapter.
    if (bluetooth_.start) {
        queue_->async([start = bluetooth_.start, name = server_->computerName()] { start(name, false); });
    }

    // The observer and the monitor call from threads of their own: hand over to the server queue there,
    // holding this object only weakly.
    if (sleepObserver_) {
        sleepObserverRunning_ = sleepObserver_->start([weak = weak(), queue = queue_] {
            queue->async([weak] {
                if (auto self = weak.lock()) self->restartWiFi();
            });
        });
    }
    if (pathMonitor_) {
        pathMonitorRunning_ = pathMonitor_->start([weak = weak(), queue = queue_](const NetworkPath& path) {
            queue->async([weak, path] {
                if (auto self = weak.lock()) self->pathChanged(path);
            });
        });
    }

    // One look at the environment soon after start; it is looked at again only while a phone is connected.
    firstSample_ = WorkItem::make([weak = weak()] {
        if (auto self = weak.lock()) self->sampleEnvironment();
    });
    utilityQueue_->asyncAfter(environmentFirstDelay, firstSample_);
    // The backend tells each change; the first answer (the state now) tells the phones and the server.
    if (permission_) {
        stopWatchingPermission_ = permission_->watch([weak = weak(), queue = queue_](bool canPost) {
            queue->async([weak, canPost] {
                if (auto self = weak.lock()) self->server_->applyTrust(canPost);
            });
        });
        const bool canPost = permission_->canPost();
        onServerQueue([canPost](ReceiverLifecycle& self) { self.server_->applyTrust(canPost); });
    }
    // Quiet sessions are swept and the link's environment sampled only while a phone is connected: with no
    // phone, no timer wakes the receiver.
    sessionsSubscription_ =
        server_->sessions.subscribe([weak = weak()](const std::vector<SessionSnapshot>& sessions) {
            if (auto self = weak.lock()) self->followSessions(!sessions.empty());
        });
}

void ReceiverLifecycle::followSessions(bool anyConnected) {
    if (stopped_) return;
    if (!anyConnected) {
        if (sweepTimer_) sweepTimer_->cancel();
        if (environmentTimer_) environmentTimer_->cancel();
        sweepTimer_.reset();
        environmentTimer_.reset();
        return;
    }
    if (sweepTimer_) return;
    sweepTimer_ = utilityQueue_->makeTimer(sweepInterval, sweepInterval, 0, [weak = weak()] {
        if (auto self = weak.lock())
            self->onServerQueue([](ReceiverLifecycle& s) { s.server_->sweepIdleSessions(); });
    });
    sweepTimer_->resume();
    environmentTimer_ = utilityQueue_->makeTimer(0, environmentInterval, 0, [weak = weak()] {
        if (auto self = weak.lock()) self->sampleEnvironment();
    });
    environmentTimer_->resume();
}

void ReceiverLifecycle::stop() {
    if (!started_ || stopped_) return;
    stopped_ = true;
    if (stopWatchingPermission_) std::exchange(stopWatchingPermission_, nullptr)();
    if (sweepTimer_) sweepTimer_->cancel();
    if (pathMonitorRunning_) pathMonitor_->cancel();
    pathMonitorRunning_ = false;
    if (sleepObserverRunning_) sleepObserver_->cancel();
    sleepObserverRunning_ = false;
    // Nothing reads the environment once the process ends.
    if (environmentTimer_) environmentTimer_->cancel();
    if (firstSample_) firstSample_->cancel();
    queue_->sync([this] {
        // Restarts already queued (a wake, a settled network change) must not bring the listeners back.
        transportsStopped_ = true;
        if (readvertiseWork_) readvertiseWork_->cancel();
        if (injector_) injector_->releaseAllButtons();
        if (wifi_.stop) wifi_.stop();
        if (bluetooth_.stop) bluetooth_.stop();
    });
}

// ---- Wi-Fi restarts ----

void ReceiverLifecycle::startWiFi(bool peerToPeer) {
    if (transportsStopped_ || !wifi_.start) return;
    wifi_.start(server_->computerName(), peerToPeer);
}

void ReceiverLifecycle::setPeerToPeerOnQueue(bool flag) {
    peerToPeerOnQueue_ = flag;
    startWiFi(flag);
}

void ReceiverLifecycle::restartWiFi() {
    startWiFi(peerToPeerOnQueue_);
}

void ReceiverLifecycle::readvertise() {
    // A restart would be no help to a connected phone, which keeps its session anyway.
    if (!server_->liveSessions().empty()) return;
    startWiFi(peerToPeerOnQueue_);
}

void ReceiverLifecycle::pathChanged(const NetworkPath& path) {
    std::string signature = pathSignature(path);
    if (!pathSignature_.empty() && pathSignature_ != signature) {
        // Interfaces come and go in bursts; advertise once the network has settled.
        if (readvertiseWork_) readvertiseWork_->cancel();
        readvertiseWork_ = WorkItem::make([weak = weak()] {
            if (auto self = weak.lock()) self->readvertise();
        });
        queue_->asyncAfter(readvertiseDelay, readvertiseWork_);
    }
    pathSignature_ = std::move(signature);
}

// ---- Timers ----

void ReceiverLifecycle::sampleEnvironment() {
    std::optional<WifiChannel> channel = wifiInfo_ ? wifiInfo_->currentChannel() : std::nullopt;
    const bool onBattery = powerSource_ && powerSource_->onBattery();
    mainQueue_->async([server = std::weak_ptr<MouseServer>(server_), channel, onBattery] {
        if (auto live = server.lock()) live->publishEnvironment(channel, onBattery);
    });
}

// ---- Permission ----

void ReceiverLifecycle::checkInputAgain() {
    // No per-application entry exists to clear here: asking again asks the backend again (choosing one
    // again when it cannot post) and, when input still cannot be posted, shows the user what to do.
    server_->requestInputPermission(true);
}

// ---- Open at login ----

void ReceiverLifecycle::applyOpenAtLoginDefault() {
    if (!settings_->has(settingsKeys::openAtLogin)) {
        // A marker left by an earlier version means the user already had a say: follow the entry.
        const bool upgrade = settings_->readBool(settingsKeys::openAtLoginDefaultApplied);
        const bool value = upgrade ? loginItem_->status() != LoginItemStatus::notRegistered : true;
        settings_->writeBool(settingsKeys::openAtLogin, value);
        if (!upgrade) settings_->writeBool(settingsKeys::openAtLoginByFirstStart, true);
        settings_->remove(settingsKeys::openAtLoginDefaultApplied);
    }
    if (settings_->readBool(settingsKeys::openAtLogin)) registerLoginItem();
    refreshOpenAtLogin();
}

void ReceiverLifecycle::registerLoginItem() {
    if (runningFromDownload_) return;
    const std::string current = executable_.string();
    const LoginItemStatus status = loginItem_->status();
    if (settings_->readText(settingsKeys::openAtLoginPath) == current && status == LoginItemStatus::enabled) {
        return;
    }
    if (status != LoginItemStatus::notRegistered) loginItem_->unregisterItem();
    if (loginItem_->registerItem(executable_)) settings_->writeText(settingsKeys::openAtLoginPath, current);
}

void ReceiverLifecycle::setOpenAtLogin(bool on) {
    settings_->writeBool(settingsKeys::openAtLogin, on);
    settings_->remove(settingsKeys::openAtLoginByFirstStart);
    if (on) {
        registerLoginItem();
    } else {
        loginItem_->unregisterItem();
        settings_->remove(settingsKeys::openAtLoginPath);
    }
    refreshOpenAtLogin();
}

void ReceiverLifecycle::refreshOpenAtLogin() {
    const bool on = settings_->readBool(settingsKeys::openAtLogin) &&
                    settings_->readText(settingsKeys::openAtLoginPath) == executable_.string() &&
                    loginItem_->status() == LoginItemStatus::enabled;
    server_->openAtLogin.set(on);
    server_->openAtLoginByFirstStart.set(on && settings_->readBool(settingsKeys::openAtLoginByFirstStart));
}

}  // namespace tovelo
