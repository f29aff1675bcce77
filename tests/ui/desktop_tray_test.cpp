// The tray item on a private session bus with a StatusNotifierWatcher stand-in and a private Xvfb: it
// registers, its icon turns filled while a phone is connected and back when it leaves, and activating it
// opens the panel. Run without the watcher, the panel opens as a window instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/lifecycle_harness.hpp"
#include "test_toolkit.hpp"
#include "ui/desktop/desktop_front_end.hpp"
#include "ui/qt/qt_toolkit.hpp"
#include "x11_test_server.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace tovelo {
namespace {

using namespace tovelo::testing;

// A child whose standard output is read line by line.
struct Child {
    pid_t pid = -1;
    FILE* output = nullptr;

    static Child spawn(const std::vector<std::string>& arguments) {
        int fds[2];
        if (pipe(fds) != 0) return {};
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            // Its complaints (a file limit it may not raise) are not the test's output.
            if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
            for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        return Child{pid, fdopen(fds[0], "r")};
    }
    bool readable(int milliseconds) const {
        if (!output) return false;
        pollfd p{fileno(output), POLLIN, 0};
        return poll(&p, 1, milliseconds) > 0;
    }
    std::string line() const {
        char buffer[1024];
        if (!output || !fgets(buffer, sizeof buffer, output)) return {};
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    void end() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (output) fclose(output);
        pid = -1;
        output = nullptr;
    }
};

Child watcher;
bool withWatcher = false;

// Runs a command while the event loop turns, so that this process can answer it on the bus.
std::string runTurning(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(5);
    }
    return process.readAllStandardOutput().toStdString();
}

template <class Condition>
bool turnUntil(Condition condition, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct TrayHarness {
    Harness h;
    std::shared_ptr<DesktopFrontEnd> frontEnd;
    int quits = 0;

    TrayHarness() {
        frontEnd = std::make_shared<DesktopFrontEnd>(h.scheduler->queues().main, *toolkit(), true);
        frontEnd->attach(h.server, h.lifecycle, TransportStatus::create(h.scheduler->queues().main));
        frontEnd->setQuitHandler([this] { ++quits; });
        settle();
    }
    void settle() {
        h.scheduler->runUntilIdle();
        QApplication::processEvents();
        h.scheduler->runUntilIdle();
    }
    void advance(double seconds) {
        h.scheduler->advance(seconds);
        settle();
    }
};

QWidget* panelWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("toveloPanel")) return w;
    return nullptr;
}

// A property of the item as dbus-send prints it, without the reply's header line (time and serial).
std::string itemProperty(const std::string& service, const std::string& name) {
    const std::string reply = runTurning(
        "dbus-send", {"--session", "--print-reply", QString::fromStdString("--dest=" + service),
                      "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                      "string:org.kde.StatusNotifierItem", QString::fromStdString("string:" + name)});
    const auto body = reply.find('\n');
    return body == std::string::npos ? std::string() : reply.substr(body + 1);
}

// The item's icon pixmaps.
std::string itemIcon(const std::string& service) {
    return itemProperty(service, "IconPixmap");
}

TEST(DesktopTray, RegistersSwitchesItsIconWithTheConnectedPhoneAndOpensThePanel) {
    if (!withWatcher) GTEST_SKIP() << "run with the watcher";
    TrayHarness f;
    ASSERT_NE(f.frontEnd->trayItem(), nullptr) << "the watcher's host makes a tray available";
    EXPECT_FALSE(f.frontEnd->panel().isOpen()) << "with a tray the panel waits for a click";

    // The watcher reports the registration on its output.
    ASSERT_TRUE(turnUntil([] { return watcher.readable(0); })) << "the item never registered";
    const std::string registered = watcher.line();
    ASSERT_EQ(registered.rfind("item ", 0), 0u) << registered;
    const std::string service = registered.substr(5, registered.find(' ', 5) - 5);

    ASSERT_TRUE(turnUntil([&] { return !itemIcon(service).empty(); }));
    const std::string outline = itemIcon(service);

    const Uuid anna = Uuid::fromRandomBytes({1});
    SessionSnapshot connected;
    connected.id = Uuid::fromRandomBytes({9});
    connected.name = "Anna";
    connected.state = ClientSession::State::approved;
    connected.clientID = anna;
    f.h.server->sessions.set({connected});
    f.settle();
    EXPECT_TRUE(f.frontEnd->trayItem()->isConnected());
    const std::string filled = itemIcon(service);
    EXPECT_TRUE(filled != outline) << "the icon did not change";
    // By name, so that the host draws the theme's symbolic icon in its own colour.
    EXPECT_NE(itemProperty(service, "IconName").find("\"org.tovelo.receiver-connected-symbolic\""),
              std::string::npos);
    // The tool tip tells the state without a click.
    EXPECT_NE(itemProperty(service, "ToolTip").find("Tovelo Receiver — 1 phone connected"), std::string::npos)
        << itemProperty(service, "ToolTip");

    f.h.server->sessions.set({});
    f.settle();
    EXPECT_TRUE(itemIcon(service) == outline) << "the icon did not return to the outline";
    EXPECT_NE(itemProperty(service, "IconName").find("\"org.tovelo.receiver-symbolic\""), std::string::npos);
    EXPECT_NE(itemProperty(service, "ToolTip").find("Tovelo Receiver — no phone connected"),
              std::string::npos);

    // The host says where it was clicked in its own terms; the user clicked on the item, so the panel opens
    // as a popup at the pointer, not as a window in the middle of the screen.
    const QPoint pointer(900, 3);
    {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, pointer.x(), pointer.y());
        XCloseDisplay(display);
    }
    runTurning("dbus-send",
               {"--session", "--type=method_call", QString::fromStdString("--dest=" + service),
                "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "int32:10", "int32:10"});
    EXPECT_TRUE(turnUntil([&] { return f.frontEnd->panel().isOpen(); }));
    QWidget* panel = panelWindow();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(turnUntil([&] { return panel->frameGeometry().top() > pointer.y(); }, 2000));
    const QRect at = panel->frameGeometry();
    EXPECT_LT(at.top(), pointer.y() + 12) << "not under the pointer: top at " << at.top();
    EXPECT_TRUE(at.left() <= pointer.x() && pointer.x() <= at.right()) << "left at " << at.left();
    EXPECT_TRUE(panel->windowFlags() & Qt::FramelessWindowHint) << "opened as a window";
}

// The window manager's close: a WM_DELETE_WINDOW message, which Qt turns into a spontaneous close.
void closeAsTheWindowManagerDoes(QWidget* window) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window->winId());
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(display);
}

// An XEmbed tray of its own on the test's display: it owns the screen's tray selection, announces itself as
// trays do, and notes the windows that ask to be docked.
class XEmbedTray {
  public:
    XEmbedTray() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        const Window root = DefaultRootWindow(display_);
        window_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
        selection_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
        opcode_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
        XSetSelectionOwner(display_, selection_, window_, CurrentTime);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = root;
        event.xclient.message_type = XInternAtom(display_, "MANAGER", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = static_cast<long>(selection_);
        event.xclient.data.l[2] = static_cast<long>(window_);
        XSendEvent(display_, root, False, StructureNotifyMask, &event);
        XFlush(display_);
    }
    ~XEmbedTray() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    bool running() const { return display_ != nullptr; }
    // Reads what came in; true once some window asked to be docked.
    bool askedToDock() {
        while (display_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.message_type == opcode_ &&
                event.xclient.data.l[1] == 0 /* SYSTEM_TRAY_REQUEST_DOCK */)
                docked_ = true;
        }
        return docked_;
    }

  private:
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom selection_ = 0;
    Atom opcode_ = 0;
    bool docked_ = false;
};

// With no tray at all, the panel opens as a window, but only once a tray has had its time to come up; after
// that nothing is left waiting on the clock.
TEST(DesktopTray, WithoutATrayThePanelOpensAsAWindowAfterAGracePeriod) {
    if (withWatcher) GTEST_SKIP() << "run without the watcher";
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    TrayHarness f;
    ASSERT_NE(f.frontEnd->trayItem(), nullptr) << "the item is made for a tray that may still come";
    EXPECT_FALSE(f.frontEnd->panel().isOpen());
    f.advance(trayGraceSeconds - 0.5);
    EXPECT_FALSE(f.frontEnd->panel().isOpen()) << "opened before the tray had its time";
    f.advance(0.5);
    EXPECT_TRUE(f.frontEnd->panel().isOpen());
    EXPECT_EQ(f.h.scheduler->nextDeadline(), std::nullopt) << "a timer still runs while nothing changes";
    // Closing the window keeps it at hand, minimised: it is the only way back to the panel.
    QWidget* window = panelWindow();
    ASSERT_NE(window, nullptr);
    closeAsTheWindowManagerDoes(window);
    ASSERT_TRUE(turnUntil([&] { return window->isMinimized(); }, 2000));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
}

// The ordinary race at login: the tray comes up after the receiver. The item goes into it as the tray
// announces itself, and no window opens, nor does any timer run while the tray is there. A tray that goes
// and comes back within the grace period gets the item again, still without a window; one gone for good
// leaves the window.
TEST(DesktopTray, AnXEmbedTrayStartedAfterTheReceiverGetsTheItemAndFollowsItsComings) {
    if (withWatcher) GTEST_SKIP() << "run without the watcher";
    TrayHarness f;
    f.advance(1);
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    auto trayShown = [&] {
        return turnUntil([&] {
            f.settle();
            return f.h.scheduler->nextDeadline() == std::nullopt;
        });
    };
    {
        XEmbedTray tray;
        ASSERT_TRUE(tray.running());
        EXPECT_TRUE(trayShown()) << "the tray's arrival was not heard: the grace period still runs";
        EXPECT_TRUE(turnUntil([&] { return tray.askedToDock(); }))
            << "the item never asked the tray for a place";
        f.advance(2 * trayGraceSeconds);
        EXPECT_FALSE(f.frontEnd->panel().isOpen()) << "a window opened although the tray shows the item";
    }
    // Gone: the grace period starts again; back before it ends, the tray gets the item again.
    ASSERT_TRUE(turnUntil([&] {
        f.settle();
        return f.h.scheduler->nextDeadline() != std::nullopt;
    })) << "the tray's going was not heard";
    f.advance(trayGraceSeconds / 2);
    {
        XEmbedTray tray;
        EXPECT_TRUE(trayShown());
        EXPECT_TRUE(turnUntil([&] { return tray.askedToDock(); })) << "the item did not go into the new tray";
        f.advance(2 * trayGraceSeconds);
        EXPECT_FALSE(f.frontEnd->panel().isOpen());
    }
    ASSERT_TRUE(turnUntil([&] {
        f.settle();
        return f.h.scheduler->nextDeadline() != std::nullopt;
    }));
    f.advance(trayGraceSeconds);
    EXPECT_TRUE(f.frontEnd->panel().isOpen()) << "with the tray gone, nothing leads back to the panel";
}

// A StatusNotifierWatcher that goes (the desktop's panel restarting) is heard going and coming back as the
// bus tells it: back within the grace period, it leaves no window behind, and no timer runs once it is back.
TEST(DesktopTray, AWatcherThatGoesAndComesBackOpensNoWindow) {
    if (!withWatcher) GTEST_SKIP() << "run with the watcher";
    TrayHarness f;
    f.advance(2 * trayGraceSeconds);
    ASSERT_FALSE(f.frontEnd->panel().isOpen());
    ASSERT_EQ(f.h.scheduler->nextDeadline(), std::nullopt);
    watcher.end();
    EXPECT_TRUE(turnUntil([&] {
        f.settle();
        return f.h.scheduler->nextDeadline() != std::nullopt;
    })) << "the watcher's going was not heard";
    f.advance(trayGraceSeconds / 2);
    watcher = Child::spawn({"/usr/bin/python3", TOVELO_WATCHER_SCRIPT});
    ASSERT_EQ(watcher.line(), "ready");
    EXPECT_TRUE(turnUntil([&] {
        f.settle();
        return f.h.scheduler->nextDeadline() == std::nullopt;
    })) << "the watcher's return was not heard";
    f.advance(2 * trayGraceSeconds);
    EXPECT_FALSE(f.frontEnd->panel().isOpen()) << "a window opened although the watcher came back";
}

// The item's context menu: the panel, the pairing code (which shows the panel with it) and Quit.
TEST(DesktopTray, TheMenuOpensThePanelShowsTheCodeAndQuits) {
    if (withWatcher) GTEST_SKIP() << "run without the watcher";
    XEmbedTray tray;
    ASSERT_TRUE(turnUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    TrayHarness f;
    QMenu* menu = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMenu*>(w)) menu = m;
    ASSERT_NE(menu, nullptr);
    auto entries = [&] {
        std::vector<std::string> texts;
        for (QAction* action : menu->actions()) texts.push_back(action->text().toStdString());
        return texts;
    };
    ASSERT_EQ(entries().size(), 4u) << "three entries, a line before the last";
    EXPECT_EQ(entries()[0], "Open Tovelo Receiver");
    EXPECT_EQ(entries()[1], "Show pairing code");
    EXPECT_TRUE(menu->actions()[2]->isSeparator());

    menu->actions()[0]->trigger();
    f.settle();
    EXPECT_TRUE(f.frontEnd->panel().isOpen());
    f.frontEnd->panel().close();

    menu->actions()[1]->trigger();
    f.settle();
    EXPECT_TRUE(f.h.server->pairingLink.get());
    EXPECT_TRUE(f.frontEnd->panel().isOpen()) << "the code shows in the panel";
    EXPECT_EQ(entries()[1], "Hide code");

    menu->actions()[3]->trigger();
    f.settle();
    EXPECT_EQ(f.quits, 1);
}

}  // namespace
}  // namespace tovelo

// Qt's D-Bus keeps its bus connection for the life of the process and lets the process's end free it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6DBus.so\n";
}
// Qt's libraries keep no frame pointers: the fast unwinder stops inside them and loses the frames that
// show where an allocation came from, so leaks are traced the slow, complete way here.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

int main(int argc, char** argv) {
    using namespace tovelo;
    ::testing::InitGoogleTest(&argc, argv);
    withWatcher = std::getenv("TOVELO_TRAY_WATCHER") != nullptr;
    std::string why;
    if (!tovelo::testing::X11TestServer::xvfbInstalled()) {
        std::puts("Xvfb is not installed: nothing to test");
        return 0;
    }
    auto x = tovelo::testing::X11TestServer::start(why);
    if (!x) {
        std::fprintf(stderr, "no Xvfb: %s\n", why.c_str());
        return 1;
    }
    setenv("DISPLAY", x->displayName().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Its own session bus, so that no desktop's tray or watcher answers.
    Child bus = Child::spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const std::string address = bus.line();
    if (address.empty()) {
        std::fprintf(stderr, "no session bus\n");
        bus.end();
        return 1;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (withWatcher) {
        watcher = Child::spawn({"/usr/bin/python3", TOVELO_WATCHER_SCRIPT});
        if (watcher.line() != "ready") {
            std::fprintf(stderr, "the watcher stand-in did not start\n");
            watcher.end();
            bus.end();
            return 1;
        }
    }
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    int status = 0;
    {
        QApplication application(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        status = RUN_ALL_TESTS();
    }
    watcher.end();
    bus.end();
    return status;
}
