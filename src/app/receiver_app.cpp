// Wires the real parts together: the settings file, the queues on Asio, the event backend of the session
// (event_backends.cpp), the Wi-Fi transport and the Bluetooth transport (through bluetoothd) on the server
// queue, the Linux system seams and the front end (the desktop one on Qt when a display can be reached,
// the terminal one otherwise or when asked for); then runs the main queue until quit.
#include "app/receiver_app.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "app/install_place.hpp"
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
#include "server/lifecycle_permission.hpp"
#include "server/mouse_server.hpp"
#include "server/server_lifecycle.hpp"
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
    std::shared_ptr<Queue> mainQueue;
    std::function<void()> runMainQueue, stopMainQueue;
    std::shared_ptr<FrontEnd> frontEnd;
    std::shared_ptr<TerminalFrontEnd> terminal;
    if (desktop) {
        mainQueue = desktop->mainQueue();
        QtDesktop* toolkit = desktop.get();
        runMainQueue = [toolkit] { toolkit->run(); };
        stopMainQueue = [toolkit] { toolkit->stop(); };
        frontEnd = std::make_shared<DesktopFrontEnd>(mainQueue, *desktop, true);
    } else {
        auto runLoop = RunLoopMainQueue::make();
        mainQueue = runLoop;
        runMainQueue = [runLoop] { runLoop->run(); };
        stopMainQueue = [runLoop] { runLoop->stop(); };
        terminal = std::make_shared<TerminalFrontEnd>(
            mainQueue, [](std::string_view text) { writeToStandardOutput(text); },
            TerminalFrontEnd::Options{standardInputIsTerminal(), standardOutputIsTerminal()});
        frontEnd = terminal;
    }
    auto globals = std::make_unique<GlobalQueues>();
    auto serverQueue = SerialQueue::make(serverQueueLabel());
    // Key generation and key agreement of handshakes, so that input never waits behind them.
    auto handshakeQueue = SerialQueue::make(serverQueueLabel() + ".handshake");
    auto clock = std::make_shared<SystemClock>();
    SessionFacts session;
    auto poster = std::make_shared<ChosenEventPoster>(chooseEventBackend(session));
    auto injector = std::make_shared<InputInjector>(poster);
    auto approvals = std::make_shared<ApprovalStore>(settings, clock);
    frontEnd->setPermissionSteps(permissionSteps(session));
    // Whether input can be posted is the backend's own state, told as it changes (on the server queue); the
    // backend is chosen again when it can no longer post, and the panel's steps then fit the session.
    struct PermissionRelay {
        std::mutex mutex;
        std::function<void(bool)> onChange;
    };
    auto relay = std::make_shared<PermissionRelay>();
    poster->watch(
        serverQueue,
        [] {
            SessionFacts facts;
            return chooseEventBackend(facts);
        },
        sessionChangePlaces(),
        [relay, mainQueue, weakFrontEnd = std::weak_ptr<FrontEnd>(frontEnd)](const EventBackend*,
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
    seams.canPost = [weak = std::weak_ptr<ChosenEventPoster>(poster)] {
        auto live = weak.lock();
        return live && live->canPostNow();
    };
    // Asking again looks at the backend on its own queue; a change arrives as every change does.
    seams.checkAgain = [weak = std::weak_ptr<ChosenEventPoster>(poster), serverQueue] {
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
    auto permission = InputPermission::make(std::move(seams), mainQueue);

    ServerDependencies d;
    d.clock = clock;
    d.queue = serverQueue;
    d.mainQueue = mainQueue;
    d.userInitiatedQueue = globals->userInitiated();
    d.handshakeQueue = handshakeQueue;
    d.injector = injector;
    d.approvals = approvals;
    // The name avahi-daemon answers for goes into pairing links; it lives on the server queue, as the
    // transport's DNS-SD work does.
    std::shared_ptr<MulticastHostName> hostName;
    serverQueue->sync([&] { hostName = makeAvahiHostName(serverQueue->context()); });
    d.localAddresses = makeSystemLocalAddresses(
        [weak = std::weak_ptr<MulticastHostName>(hostName)]() -> std::optional<std::string> {
            if (auto live = weak.lock()) return live->current();
            return std::nullopt;
        });
    d.approvalDialog = frontEnd;
    d.inputPermissionRequest = [permission](bool interactive) { return permission->request(interactive); };
    d.computerName = computerName();
    d.computerID = *computerID;
    d.peerToPeerWiFi = settings->readBool(settingsKeys::peerToPeerWiFi);
    auto server = MouseServer::create(std::move(d));

    // What the transports say about themselves, for the front end to word.
    const auto transports = TransportStatus::create(mainQueue);
    auto wifi = WiFiServer::create(server, WiFiServer::systemPlatform(serverQueue->context()), transports);
    auto bluetooth = BluetoothServer::create(
        server, std::make_shared<BluezPeripheral>(serverQueue->context()), transports);
    server->attachBluetooth(bluetooth);
    const auto executable = XdgAutostartLoginItem::currentProcessExecutable();

    LifecycleDependencies l;
    l.server = server;
    l.mainQueue = mainQueue;
    l.utilityQueue = globals->utility();
    l.userInitiatedQueue = globals->userInitiated();
    l.settings = settings;
    l.approvals = approvals;
    l.injector = injector;
    // Weakly: the transport's sockets must be destroyed on the server queue, by the last owner below.
    l.wifi.start = [weak = std::weak_ptr<WiFiServer>(wifi)](const std::string& name, bool peerToPeer) {
        if (auto live = weak.lock()) live->start(name, peerToPeer, false);
    };
    l.wifi.stop = [weak = std::weak_ptr<WiFiServer>(wifi)] {
        if (auto live = weak.lock()) live->stop();
    };
    // The same for the Bluetooth transport, whose bus connection belongs to the server queue too.
    l.bluetooth.start = [weak = std::weak_ptr<BluetoothServer>(bluetooth)](const std::string& name, bool) {
        if (auto live = weak.lock()) live->start(name);
    };
    l.bluetooth.stop = [weak = std::weak_ptr<BluetoothServer>(bluetooth)] {
        if (auto live = weak.lock()) live->stop();
    };
    l.sleepObserver = std::make_shared<LogindSleepObserver>();
    l.pathMonitor = std::make_shared<NetlinkPathMonitor>();
    l.loginItem = std::make_shared<XdgAutostartLoginItem>(std::string(applicationIdentifier),
                                                          "Tovelo Receiver", executable);
    l.wifiInfo = std::make_shared<Nl80211WifiInfo>();
    l.powerSource = std::make_shared<SysfsPowerSource>();
    l.permission = permission;
    l.executable = executable;
    const bool fromDownload = runningFromDownload();
    l.runningFromDownload = fromDownload;
    auto lifecycle = ServerLifecycle::create(std::move(l));

    // A second start's way back to this copy's panel.
    std::shared_ptr<PresentListener> presentListener;
    serverQueue->sync([&] {
        std::string problem;
        presentListener = PresentListener::listen(
            serverQueue->context(), PresentListener::pathBeside(lockPath),
            [mainQueue, weak = std::weak_ptr<FrontEnd>(frontEnd)] {
                mainQueue->async([weak] {
                    if (auto live = weak.lock()) live->present();
                });
            },
            problem);
    });

    permission->setOpenSettingsHandler([weak = std::weak_ptr<FrontEnd>(frontEnd)] {
        if (auto live = weak.lock()) live->showPermissionHelp();
    });
    frontEnd->attach(server, lifecycle, transports);
    auto quit = [weak = std::weak_ptr<ServerLifecycle>(lifecycle), stopMainQueue] {
        if (auto live = weak.lock()) live->stop();
        stopMainQueue();
    };
    frontEnd->setQuitHandler(quit);

    auto console = ConsoleWatcher::start(
        ConsoleWatcher::Handlers{
            .line =
                [mainQueue, weak = std::weak_ptr<TerminalFrontEnd>(terminal)](std::string line) {
                    mainQueue->async([weak, line = std::move(line)] {
                        if (auto live = weak.lock()) live->handleLine(line);
                    });
                },
            // Without input the receiver keeps running: it is quit by a signal then.
            .endOfInput = {},
            .quitSignal = [mainQueue, quit](int) { mainQueue->async(quit); },
        },
        terminal != nullptr);
    // The moved copy starts once this one has let go of the lock: from a process waiting for that, or, for a
    // receiver in a terminal, in this process's place, so that it takes over the terminal.
    const bool interactive = terminal && standardInputIsTerminal();
    auto execInPlace = std::make_shared<std::optional<std::filesystem::path>>();
    auto move = [executable, lockPath, interactive, execInPlace, weak = std::weak_ptr<FrontEnd>(frontEnd)] {
        const auto outcome = moveRunningCopy(executable, lockPath, interactive, *execInPlace);
        if (!outcome.moved)
            if (auto live = weak.lock()) live->showAlert(moveFailedTitle, outcome.failureText);
        return outcome.moved;
    };
    if (fromDownload)
        frontEnd->setMoveToApplications([move, quit] {
            if (move()) quit();
        });
    if (console) {
        // The launch question needs someone to answer it: a terminal, or the desktop.
        const bool canAsk = interactive || desktop;
        mainQueue->async([lifecycle, frontEnd, fromDownload, canAsk, move, stopMainQueue] {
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
        runMainQueue();
        // The event loop can also end on its own (the desktop session closing it): stop the same way.
        if (lifecycle->isStarted()) lifecycle->stop();
    } else {
        std::fputs("tovelo-receiver: cannot watch the console for commands and quit signals.\n", stderr);
    }

    // Stopped, or never started: the same teardown on every way out, from the outside in. The transport's
    // sockets belong to the server queue's thread. Phones still connected are let go as the end of the
    // process would: each connection's pending read holds it until it is cancelled and the cancellation
    // has run on that thread.
    const int status = console ? 0 : 1;
    console.reset();
    serverQueue->sync([&wifi, &bluetooth, &server, &hostName, &presentListener] {
        presentListener.reset();
        const auto sessions = server->liveSessions();
        for (const auto& session : sessions) session->close();
        wifi.reset();
        server->attachBluetooth(nullptr);
        bluetooth.reset();
        hostName.reset();
    });
    for (int round = 0; round < 3; ++round) serverQueue->sync([] {});
    // No thread may outlive main: once static destruction has begun, a block still running on one would
    // use objects that are gone (the error categories of system errors among them). The queues' threads
    // are stopped and joined here, whoever still holds the queues, so everything released below is
    // released on this thread.
    handshakeQueue->shutdown();  // its results go to the server queue: first
    serverQueue->shutdown();
    globals->shutdown();
    lifecycle.reset();
    terminal.reset();
    frontEnd.reset();
    server.reset();
    injector.reset();
    poster.reset();
    globals.reset();
    handshakeQueue.reset();
    serverQueue.reset();
    // The widgets go before the application object they were made with.
    mainQueue.reset();
    desktop.reset();
    if (status == 0 && *execInPlace) {
        return becomeMovedCopy(**execInPlace);
    }
    return status;
}

}  // namespace tovelo
