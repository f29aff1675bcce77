// Wires the real parts together: the settings file, the queues on Asio, the event backend of the session
// (event_backends.cpp), the Wi-Fi transport and the Bluetooth transport (through bluetoothd) on the server
// queue, the Linux system seams and the front end (the desktop one on Qt when a display can be reached,
// the terminal one otherwise or when asked for); then runs the main queue until quit.
#include "app/receiver_app.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/install_place.hpp"
#include "app/lifecycle/input_permission.hpp"
#include "app/lifecycle/receiver_lifecycle.hpp"
#include "app/move_over_running_copy.hpp"
#include "app/move_to_applications.hpp"
#include "input/chosen_event_poster.hpp"
#include "input/event_backends.hpp"
#include "input/input_injector.hpp"
#include "platform/bluez/bluez_peripheral.hpp"
#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/global_queues.hpp"
#include "platform/dispatch/main_queue.hpp"
#include "platform/dispatch/serial_queue.hpp"
#include "platform/dnssd/avahi_host_name.hpp"
#include "platform/net/local_addresses.hpp"
#include "platform/net/network_path_monitor.hpp"
#include "platform/system/computer_name.hpp"
#include "platform/system/console.hpp"
#include "platform/system/desktop_notification.hpp"
#include "platform/system/file_settings_store.hpp"
#include "platform/system/instance_lock.hpp"
#include "platform/system/login_item.hpp"
#include "platform/system/open_file_limit.hpp"
#include "platform/system/power_source.hpp"
#include "platform/system/present_socket.hpp"
#include "platform/system/sleep_observer.hpp"
#include "platform/system/user_folders.hpp"
#include "platform/system/wifi_band.hpp"
#include "server/client_session.hpp"
#include "server/mouse_server.hpp"
#include "store/approval_store.hpp"
#include "transport/bluetooth_server.hpp"
#include "transport/transport_status.hpp"
#include "transport/wifi_server.hpp"
#include "ui/desktop/desktop_front_end.hpp"
#include "ui/move_texts.hpp"
#include "ui/qt/qt_desktop.hpp"
#include "ui/terminal/terminal_front_end.hpp"

namespace tovelo {

namespace {
constexpr const char* cannotOpenWindowTitle = "Tovelo Receiver can’t open its window";

std::string cannotOpenWindowText(const std::string& problem) {
    return "It quit because " + problem +
           ". Without a window or a terminal it would listen for phones unseen. Install it again, or start "
           "it in a terminal.";
}
}  // namespace

namespace {
// Long enough for a busy receiver's queues to pass the request on; a hung one is not waited for longer.
constexpr double presentTimeoutSeconds = 3;
}  // namespace

int runInputCheck() {
    // The backend's own check, which opens nothing the desktop would show (no remote-desktop session).
    SessionFacts facts;
    std::fputs(chooseEventBackend(facts) ? "1\n" : "0\n", stdout);
    std::fflush(stdout);
    return 0;
}

namespace {

// Runs a closure when it is torn down: a step of the teardown that is not the release of a member.
class AtTeardown {
  public:
    AtTeardown() = default;
    explicit AtTeardown(std::function<void()> step) : step_(std::move(step)) {}
    AtTeardown(const AtTeardown&) = delete;
    AtTeardown& operator=(const AtTeardown&) = delete;
    AtTeardown& operator=(AtTeardown&& other) noexcept {
        step_ = std::exchange(other.step_, nullptr);
        return *this;
    }
    ~AtTeardown() {
        if (step_) step_();
    }

  private:
    std::function<void()> step_;
};

// What belongs to the server queue's thread, released there in one block, from the outside in (members are
// destroyed in reverse order of declaration). Phones still connected are let go as the end of the process
// would: each connection's pending read holds it until it is cancelled and the cancellation has run on that
// thread, which the few empty blocks after it let happen.
struct ServerQueueParts {
    std::shared_ptr<MulticastHostName> hostName;
    std::shared_ptr<BluetoothServer> bluetooth;
    AtTeardown detachBluetooth;
    std::shared_ptr<WiFiServer> wifi;
    AtTeardown closeSessions;
    std::shared_ptr<PresentListener> presentListener;
};

// Holds the parts above and releases them on the server queue, then lets the cancellations run there.
class ServerQueueOwned {
  public:
    explicit ServerQueueOwned(std::shared_ptr<SerialQueue> queue)
        : queue_(std::move(queue)), parts_(std::make_unique<ServerQueueParts>()) {}
    ServerQueueOwned(const ServerQueueOwned&) = delete;
    ServerQueueOwned& operator=(const ServerQueueOwned&) = delete;
    ~ServerQueueOwned() {
        queue_->sync([this] { parts_.reset(); });
        for (int round = 0; round < 3; ++round) queue_->sync([] {});
    }
    ServerQueueParts* operator->() { return parts_.get(); }

  private:
    std::shared_ptr<SerialQueue> queue_;
    std::unique_ptr<ServerQueueParts> parts_;
};

// The running receiver. Its members are declared in the order that makes their destruction (the reverse) the
// teardown, the same on every way out: the console first, then what lives on the server queue's thread, then
// the queues' threads, then the objects those threads used, on this thread; the instance lock stays with the
// caller.
class ReceiverApp {
  public:
    ReceiverApp(std::shared_ptr<FileSettingsStore> settings, Uuid computerID, std::filesystem::path lockPath,
                std::unique_ptr<QtDesktop> desktop);
    ReceiverApp(const ReceiverApp&) = delete;
    ReceiverApp& operator=(const ReceiverApp&) = delete;

    // Runs the main queue until quit; the exit status.
    int run();
    // Where the moved copy is to start in this process's place, once the receiver is torn down.
    std::optional<std::filesystem::path> execInPlace() const { return *execInPlace_; }

  private:
    // Released last: what the queues' threads and the front end may still hold.
    std::shared_ptr<FileSettingsStore> settings_;
    std::filesystem::path executable_;
    bool fromDownload_ = false;
    bool interactive_ = false;
    std::shared_ptr<std::optional<std::filesystem::path>> execInPlace_ =
        std::make_shared<std::optional<std::filesystem::path>>();
    std::function<void()> runMainQueue_, stopMainQueue_;
    std::function<bool()> move_;
    std::shared_ptr<SystemClock> clock_;
    std::shared_ptr<ApprovalStore> approvals_;
    std::shared_ptr<InputPermission> permission_;
    std::shared_ptr<TransportStatus> transports_;
    // The widgets go before the application object they were made with.
    std::unique_ptr<QtDesktop> desktop_;
    std::shared_ptr<Queue> mainQueue_;
    std::shared_ptr<SerialQueue> serverQueue_;
    std::shared_ptr<SerialQueue> handshakeQueue_;
    std::unique_ptr<GlobalQueues> globals_;
    std::shared_ptr<ChosenEventPoster> poster_;
    std::shared_ptr<InputInjector> injector_;
    std::shared_ptr<MouseServer> server_;
    std::shared_ptr<FrontEnd> frontEnd_;
    std::shared_ptr<TerminalFrontEnd> terminal_;
    std::shared_ptr<ReceiverLifecycle> lifecycle_;
    // No thread may outlive main: once static destruction has begun, a block still running on one would use
    // objects that are gone (the error categories of system errors among them). The queues' threads are
    // stopped and joined here, whoever still holds the queues, so everything released above is released on
    // this thread.
    AtTeardown stopQueueThreads_;
    std::optional<ServerQueueOwned> onServerQueue_;
    std::unique_ptr<ConsoleWatcher> console_;
};

ReceiverApp::ReceiverApp(std::shared_ptr<FileSettingsStore> settings, Uuid computerID,
                         std::filesystem::path lockPath, std::unique_ptr<QtDesktop> desktop)
    : settings_(std::move(settings)), desktop_(std::move(desktop)) {
    // The front end and its main queue: with the desktop one, Qt's event loop is the main queue.
    if (desktop_) {
        mainQueue_ = desktop_->mainQueue();
        QtDesktop* toolkit = desktop_.get();
        runMainQueue_ = [toolkit] { toolkit->run(); };
        stopMainQueue_ = [toolkit] { toolkit->stop(); };
        frontEnd_ = std::make_shared<DesktopFrontEnd>(mainQueue_, *desktop_, true);
    } else {
        auto runLoop = RunLoopMainQueue::make();
        mainQueue_ = runLoop;
        runMainQueue_ = [runLoop] { runLoop->run(); };
        stopMainQueue_ = [runLoop] { runLoop->stop(); };
        terminal_ = std::make_shared<TerminalFrontEnd>(
            mainQueue_, [](std::string_view text) { writeToStandardOutput(text); },
            TerminalFrontEnd::Options{standardInputIsTerminal(), standardOutputIsTerminal()});
        frontEnd_ = terminal_;
    }
    const auto mainQueue = mainQueue_;
    globals_ = std::make_unique<GlobalQueues>();
    serverQueue_ = SerialQueue::make(serverQueueLabel());
    // Key generation and key agreement of handshakes, so that input never waits behind them.
    handshakeQueue_ = SerialQueue::make(serverQueueLabel() + ".handshake");
    stopQueueThreads_ =
        AtTeardown([handshakeQueue = handshakeQueue_, serverQueue = serverQueue_, globals = globals_.get()] {
            handshakeQueue->shutdown();  // its results go to the server queue: first
            serverQueue->shutdown();
            globals->shutdown();
        });
    const auto serverQueue = serverQueue_;
    onServerQueue_.emplace(serverQueue);
    clock_ = std::make_shared<SystemClock>();
    SessionFacts session;
    poster_ = std::make_shared<ChosenEventPoster>(chooseEventBackend(session));
    injector_ = std::make_shared<InputInjector>(poster_);
    approvals_ = std::make_shared<ApprovalStore>(settings_, clock_);
    frontEnd_->setPermissionSteps(permissionSteps(session));
    // Whether input can be posted is the backend's own state, told as it changes (on the server queue); the
    // backend is chosen again when it can no longer post, and the panel's steps then fit the session.
    struct PermissionRelay {
        std::mutex mutex;
        std::function<void(bool)> onChange;
    };
    auto relay = std::make_shared<PermissionRelay>();
    poster_->watch(
        serverQueue,
        [] {
            SessionFacts facts;
            return chooseEventBackend(facts);
        },
        sessionChangePlaces(),
        [relay, mainQueue, weakFrontEnd = std::weak_ptr<FrontEnd>(frontEnd_)](const EventBackend*,
                                                                              bool canPost) {
            {
                std::lock_guard lock(relay->mutex);
                if (relay->onChange) relay->onChange(canPost);
            }
            if (canPost) return;
            SessionFacts facts;
            mainQueue->async([weakFrontEnd, steps = permissionSteps(facts)]() mutable {
                if (auto frontEnd = weakFrontEnd.lock()) frontEnd->setPermissionSteps(std::move(steps));
            });
        });
    PermissionSeams seams;
    seams.canPost = [weak = std::weak_ptr<ChosenEventPoster>(poster_)] {
        auto live = weak.lock();
        return live && live->canPostNow();
    };
    // Asking again looks at the backend on its own queue; a change arrives as every change does.
    seams.checkAgain = [weak = std::weak_ptr<ChosenEventPoster>(poster_), serverQueue] {
        serverQueue->async([weak] {
            if (auto live = weak.lock()) live->recheck();
        });
        auto live = weak.lock();
        return live && live->canPostNow();
    };
    seams.watch = [relay](std::function<void(bool)> onChange) -> std::function<void()> {
        {
            std::lock_guard lock(relay->mutex);
            relay->onChange = std::move(onChange);
        }
        return [relay] {
            std::lock_guard lock(relay->mutex);
            relay->onChange = nullptr;
        };
    };
    permission_ = InputPermission::make(std::move(seams), mainQueue);

    ServerDependencies d;
    d.clock = clock_;
    d.queue = serverQueue;
    d.mainQueue = mainQueue;
    d.userInitiatedQueue = globals_->userInitiated();
    d.handshakeQueue = handshakeQueue_;
    d.injector = injector_;
    d.approvals = approvals_;
    // The name avahi-daemon answers for goes into pairing links; it lives on the server queue, as the
    // transport's DNS-SD work does.
    auto& parts = *onServerQueue_;
    serverQueue->sync([&] { parts->hostName = makeAvahiHostName(serverQueue->context()); });
    d.localAddresses = makeSystemLocalAddresses(
        [weak = std::weak_ptr<MulticastHostName>(parts->hostName)]() -> std::optional<std::string> {
            if (auto live = weak.lock()) return live->current();
            return std::nullopt;
        });
    d.approvalDialog = frontEnd_;
    d.inputPermissionRequest = [permission = permission_](bool interactive) {
        return permission->request(interactive);
    };
    d.computerName = computerName();
    d.computerID = computerID;
    d.peerToPeerWiFi = settings_->readBool(settingsKeys::peerToPeerWiFi);
    server_ = MouseServer::create(std::move(d));

    // What the transports say about themselves, for the front end to word.
    transports_ = TransportStatus::create(mainQueue);
    parts->wifi =
        WiFiServer::create(server_, WiFiServer::systemPlatform(serverQueue->context()), transports_);
    parts->bluetooth = BluetoothServer::create(
        server_, std::make_shared<BluezPeripheral>(serverQueue->context()), transports_);
    server_->attachBluetooth(parts->bluetooth);
    parts->detachBluetooth = AtTeardown([server = server_] { server->attachBluetooth(nullptr); });
    parts->closeSessions = AtTeardown([server = server_] {
        const auto sessions = server->liveSessions();
        for (const auto& session : sessions) session->close();
    });
    executable_ = XdgAutostartLoginItem::currentProcessExecutable();

    LifecycleDependencies l;
    l.server = server_;
    l.mainQueue = mainQueue;
    l.utilityQueue = globals_->utility();
    l.userInitiatedQueue = globals_->userInitiated();
    l.settings = settings_;
    l.approvals = approvals_;
    l.injector = injector_;
    // Weakly: the transport's sockets must be destroyed on the server queue, by their one owner above.
    l.wifi.start = [weak = std::weak_ptr<WiFiServer>(parts->wifi)](const std::string& name, bool peerToPeer) {
        if (auto live = weak.lock()) live->start(name, peerToPeer, false);
    };
    l.wifi.stop = [weak = std::weak_ptr<WiFiServer>(parts->wifi)] {
        if (auto live = weak.lock()) live->stop();
    };
    // The same for the Bluetooth transport, whose bus connection belongs to the server queue too.
    l.bluetooth.start = [weak = std::weak_ptr<BluetoothServer>(parts->bluetooth)](const std::string& name,
                                                                                  bool) {
        if (auto live = weak.lock()) live->start(name);
    };
    l.bluetooth.stop = [weak = std::weak_ptr<BluetoothServer>(parts->bluetooth)] {
        if (auto live = weak.lock()) live->stop();
    };
    l.sleepObserver = std::make_shared<LogindSleepObserver>();
    l.pathMonitor = std::make_shared<NetlinkPathMonitor>();
    l.loginItem = std::make_shared<XdgAutostartLoginItem>(std::string(applicationIdentifier),
                                                          "Tovelo Receiver", executable_);
    l.wifiInfo = std::make_shared<Nl80211WifiInfo>();
    l.powerSource = std::make_shared<SysfsPowerSource>();
    l.permission = permission_;
    l.executable = executable_;
    fromDownload_ = runningFromDownload();
    l.runningFromDownload = fromDownload_;
    lifecycle_ = ReceiverLifecycle::create(std::move(l));

    // A second start's way back to this copy's panel.
    serverQueue->sync([&] {
        std::string problem;
        parts->presentListener = PresentListener::listen(
            serverQueue->context(), PresentListener::pathBeside(lockPath),
            [mainQueue, weak = std::weak_ptr<FrontEnd>(frontEnd_)] {
                mainQueue->async([weak] {
                    if (auto live = weak.lock()) live->present();
                });
            },
            problem);
    });

    permission_->setOpenSettingsHandler([weak = std::weak_ptr<FrontEnd>(frontEnd_)] {
        if (auto live = weak.lock()) live->showPermissionHelp();
    });
    frontEnd_->attach(server_, lifecycle_, transports_);
    auto quit = [weak = std::weak_ptr<ReceiverLifecycle>(lifecycle_), stopMainQueue = stopMainQueue_] {
        if (auto live = weak.lock()) live->stop();
        stopMainQueue();
    };
    frontEnd_->setQuitHandler(quit);

    console_ = ConsoleWatcher::start(
        ConsoleWatcher::Handlers{
            .line =
                [mainQueue, weak = std::weak_ptr<TerminalFrontEnd>(terminal_)](std::string line) {
                    mainQueue->async([weak, line = std::move(line)] {
                        if (auto live = weak.lock()) live->handleLine(line);
                    });
                },
            // Without input the receiver keeps running: it is quit by a signal then.
            .endOfInput = {},
            .quitSignal = [mainQueue, quit](int) { mainQueue->async(quit); },
        },
        terminal_ != nullptr);
    // The moved copy starts once this one has let go of the lock: from a process waiting for that, or, for a
    // receiver in a terminal, in this process's place, so that it takes over the terminal.
    interactive_ = terminal_ && standardInputIsTerminal();
    move_ = [executable = executable_, lockPath, interactive = interactive_, execInPlace = execInPlace_,
             weak = std::weak_ptr<FrontEnd>(frontEnd_)] {
        const auto outcome = moveRunningCopy(executable, lockPath, interactive, *execInPlace);
        if (!outcome.moved)
            if (auto live = weak.lock()) live->showAlert(moveFailedTitle, outcome.failureText);
        return outcome.moved;
    };
    if (fromDownload_)
        frontEnd_->setMoveToApplications([move = move_, quit] {
            if (move()) quit();
        });
}

int ReceiverApp::run() {
    if (!console_) {
        std::fputs("tovelo-receiver: cannot watch the console for commands and quit signals.\n", stderr);
        return 1;
    }
    // The launch question needs someone to answer it: a terminal, or the desktop.
    const bool canAsk = interactive_ || desktop_;
    mainQueue_->async([lifecycle = lifecycle_, frontEnd = frontEnd_, fromDownload = fromDownload_, canAsk,
                       move = move_, stopMainQueue = stopMainQueue_] {
        if (!fromDownload || !canAsk) {
            lifecycle->start();
            return;
        }
        frontEnd->askToMove([lifecycle, move, stopMainQueue](bool accepted) {
            // Moved: this copy ends without having started anything.
            if (accepted && move()) {
                stopMainQueue();
            } else {
                lifecycle->start();
            }
        });
    });
    runMainQueue_();
    // The event loop can also end on its own (the desktop session closing it): stop the same way.
    if (lifecycle_->isStarted()) lifecycle_->stop();
    return 0;
}

}  // namespace

int runReceiver(const CommandLine& commandLine, int argc, char** argv) {
    // One receiver per user, decided before anything is read: two would advertise the same computer, both
    // inject, and each rewrite the settings from its own memory.
    const auto settingsPath = FileSettingsStore::defaultPath();
    const auto lockPath = InstanceLock::defaultPath(settingsPath.parent_path());
    auto acquired = InstanceLock::acquire(lockPath);
    // The desktop front end, with a display to draw on, unless the terminal was asked for.
    const auto wantedDesktop = [&]() -> QtDesktopLoad {
        return commandLine.terminalFrontEnd ? QtDesktopLoad{} : loadQtDesktop(argc, argv);
    };
    if (const auto* held = std::get_if<InstanceLock::HeldElsewhere>(&acquired)) {
        // A copy from a download offers to take the running one's place; it may ask on the terminal and
        // be interrupted there, so it runs before the quit signals are held.
        if (runningFromDownload()) {
            const auto executable = XdgAutostartLoginItem::currentProcessExecutable();
            // Asked where the receiver would have been used.
            if (auto desktop = wantedDesktop().desktop)
                return offerMoveOverRunningCopy(executable, lockPath, held->holder, std::move(desktop));
            return offerMoveOverRunningCopy(executable, lockPath, held->holder);
        }
        // Started again to find the receiver (from the menu, or with no tray to click): the running copy
        // shows its panel, and this one has done its part.
        if (askToPresent(PresentListener::pathBeside(lockPath), presentTimeoutSeconds)) {
            sayShowingPanel(held->holder);
            return 0;
        }
        sayAlreadyRunning(held->holder);
        return 1;
    }
    // Before any thread exists, so that every thread leaves the quit signals to the console watcher.
    holdQuitSignals();
    if (const auto* failed = std::get_if<InstanceLock::Failed>(&acquired)) {
        std::fprintf(stderr, "tovelo-receiver: cannot make sure no other receiver runs: %s.\n",
                     failed->reason.c_str());
        return 1;
    }
    const auto instanceLock = std::move(std::get<std::unique_ptr<InstanceLock>>(acquired));

    auto settings = std::make_shared<FileSettingsStore>(settingsPath);
    if (const auto& problem = settings->ownershipProblem()) {
        std::fprintf(stderr,
                     "tovelo-receiver: %s; its approved phones cannot be trusted. Give it back to this user "
                     "or move it away.\n",
                     problem->c_str());
        return 1;
    }
    const auto computerID = loadComputerID(*settings);
    if (!computerID) {
        std::fputs(
            "tovelo-receiver: the system's random source failed; cannot make this computer's identity.\n",
            stderr);
        return 1;
    }

    // Each phone connection takes a descriptor: a flood of them must not leave none for the next phone.
    raiseOpenFileLimit();
    // The front end and its main queue: with the desktop one, Qt's event loop is the main queue.
    QtDesktopLoad loaded = wantedDesktop();
    std::unique_ptr<QtDesktop> desktop = std::move(loaded.desktop);
    if (!desktop && loaded.outcome != QtDesktopLoad::Outcome::noDisplay) {
        if (!standardInputIsTerminal() && !standardOutputIsTerminal()) {
            // Started from the desktop, without a window and without a terminal it would take phones unseen.
            showDesktopNotification(cannotOpenWindowTitle, cannotOpenWindowText(loaded.problem));
            std::fprintf(stderr, "tovelo-receiver: %s.\n", loaded.problem.c_str());
            return 1;
        }
        if (loaded.outcome == QtDesktopLoad::Outcome::refused)
            std::fprintf(stderr, "tovelo-receiver: %s; using the terminal.\n", loaded.problem.c_str());
    }
    std::optional<std::filesystem::path> execInPlace;
    int status;
    {
        ReceiverApp app(std::move(settings), *computerID, lockPath, std::move(desktop));
        status = app.run();
        execInPlace = app.execInPlace();
    }
    if (status == 0 && execInPlace) return becomeMovedCopy(*execInPlace);
    return status;
}

}  // namespace tovelo
