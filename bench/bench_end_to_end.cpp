// How long one pointer motion takes from the phone's datagram to an ordinary window, per backend: a sealed
// motion datagram handed to the receiver's server (token, decrypt, dispatch, the injector, the backend) until
// the window hears the pointer move, against a bare program that posts the same motion through the same
// interface until the same window hears it. Both run in turns in the same private session and the same run,
// so the session's and the machine's own delays fall on both alike; medians, p99 and their ratios.
//
// X11: a private Xvfb, XTEST, and an X client's window. wlroots: a private headless sway, the virtual
// pointer, and the recording Wayland client. Runs as root (sway runs as a throwaway user).
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bare_clients.hpp"
#include "desktop_test_session.hpp"
#include "input/input_injector.hpp"
#include "input/kwin/kwin_event_poster.hpp"
#include "input/mutter/mutter_event_poster.hpp"
#include "input/wlroots/wlr_event_poster.hpp"
#include "input/x11/x11_event_poster.hpp"
#include "protocol/datagram_envelope.hpp"
#include "server/datagram_connection.hpp"
#include "support/server_rig.hpp"
#include "support/x11_test_server.hpp"
#include "sway_test_compositor.hpp"
#include "wayland_recorder_window.hpp"

// Last: Xlib's macros (Status, None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tovelo {
namespace {

using Clock = std::chrono::steady_clock;
using M = MouseMessage;
constexpr int samples = 400;
constexpr double eventTimeout = 2.0;

class NoReplies final : public DatagramConnection {
  public:
    void send(ByteView) override {}
};

// The receiver's side: the server over the real injector and backend, and an approved phone's channel.
struct Receiver {
    explicit Receiver(std::shared_ptr<EventPoster> poster)
        : rig(std::make_shared<InputInjector>(std::move(poster))), phone(rig.approvedPhone(1)) {}

    // One motion of dx, dy points, as the phone's running totals say it.
    void move(int dx, int dy) {
        cumX = static_cast<int16_t>(cumX + dx), cumY = static_cast<int16_t>(cumY + dy), ++ms;
        const auto sealed = phone->sealDatagram(M{M::Motion{cumX, cumY, ms, ms}});
        if (!sealed) std::abort();
        rig.server->handleDatagram(DatagramEnvelope::encode(rig.token, *sealed), replies);
    }

    testing::ServerRig<InputInjector> rig;
    std::shared_ptr<SecureChannel> phone;
    std::shared_ptr<NoReplies> replies = std::make_shared<NoReplies>();
    int16_t cumX = 0, cumY = 0;
    uint32_t ms = 0;
};

struct Latencies {
    std::vector<double> bare, receiver;  // microseconds
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Takes samples of each way in turns, moving back and forth so that the pointer stays where the window is.
Latencies measure(const std::function<void(int)>& bare, const std::function<void(int)>& receiver,
                  const std::function<bool(const std::function<void()>&)>& seen) {
    Latencies out;
    for (int i = 0; i < samples; ++i) {
        const int dx = i % 2 ? -4 : 4;
        for (bool viaReceiver : {false, true}) {
            const auto start = Clock::now();
            const bool heard = seen([&] { viaReceiver ? receiver(dx) : bare(dx); });
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            if (!heard) continue;
            (viaReceiver ? out.receiver : out.bare).push_back(us);
        }
    }
    return out;
}

void report(const char* backend, const Latencies& l) {
    if (l.bare.size() < samples / 2 || l.receiver.size() < samples / 2) {
        std::printf("%s: too few motions seen (%zu bare, %zu through the receiver)\n", backend, l.bare.size(),
                    l.receiver.size());
        return;
    }
    const double bareMedian = percentile(l.bare, 0.5), bareP99 = percentile(l.bare, 0.99);
    const double median = percentile(l.receiver, 0.5), p99 = percentile(l.receiver, 0.99);
    std::printf(
        "%-8s datagram → window: median %7.1f µs, p99 %8.1f µs | bare: median %7.1f µs, p99 %8.1f µs"
        " | ratio median %.2f, p99 %.2f\n",
        backend, median, p99, bareMedian, bareP99, median / bareMedian, p99 / bareP99);
}

// An ordinary X client's window over the whole screen, told of every pointer motion.
class X11Window {
  public:
    explicit X11Window(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        if (!display_) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = PointerMotionMask;
        const int screen = DefaultScreen(display_);
        window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                                DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display_, window_);
        XWarpPointer(display_, None, window_, 0, 0, 0, 0, 400, 400);
        XSync(display_, False);
    }
    ~X11Window() {
        if (display_) XCloseDisplay(display_);
    }
    bool isReady() const { return display_ != nullptr; }

    // Posts, then waits until the window hears the pointer move.
    bool seen(const std::function<void()>& post) {
        XSync(display_, False);
        while (XPending(display_)) {
            XEvent ignored;
            XNextEvent(display_, &ignored);
        }
        post();
        const auto deadline = Clock::now() + std::chrono::duration<double>(eventTimeout);
        while (Clock::now() < deadline) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MotionNotify) return true;
            }
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            poll(&p, 1, 100);
        }
        return false;
    }

  private:
    Display* display_;
    Window window_ = 0;
};

// The Wayland window's side of a measurement: posts, then waits for the window's next motion line.
auto recorderSeen(testing::RecorderWindow& window) {
    return [&window](const std::function<void()>& post) {
        const auto from = window.lineCount();
        post();
        return window.waitForKind("motion", eventTimeout, from);
    };
}

void onX11() {
    std::string why;
    auto server = testing::X11TestServer::start(why);
    if (!server) {
        std::printf("X11: no Xvfb: %s\n", why.c_str());
        return;
    }
    X11Window window(server->displayName());
    Display* bare = XOpenDisplay(server->displayName().c_str());
    Receiver receiver(std::make_shared<X11EventPoster>(server->displayName()));
    if (!window.isReady() || !bare) {
        std::printf("X11: the display did not open\n");
        return;
    }
    const auto latencies = measure(
        [&](int dx) {
            XTestFakeRelativeMotionEvent(bare, dx, 0, CurrentTime);
            XFlush(bare);
        },
        [&](int dx) { receiver.move(dx, 0); }, [&](const auto& post) { return window.seen(post); });
    report("X11", latencies);
    XCloseDisplay(bare);
}

void onSway() {
    std::string why;
    auto sway = testing::SwayTestCompositor::start(why);
    if (!sway) {
        std::printf("wlroots: no sway: %s\n", why.c_str());
        return;
    }
    const std::string socket = sway->runtimeDir() + "/" + sway->socketName();
    sway->command("focus output HEADLESS-1");
    // The virtual devices give the seat its pointer and keyboard, which the window waits for.
    BarePointer bare(socket);
    Receiver receiver(std::make_shared<WlrootsEventPoster>(socket));
    testing::RecorderWindow window(TOVELO_WAYLAND_RECORDER, sway->clientEnvironment());
    if (!bare.isReady() || !window.waitUntilReady()) {
        std::printf("wlroots: no virtual pointer, or the recording window did not come up\n");
        return;
    }
    sway->command("seat - cursor set 512 384");
    report("wlroots", measure([&](int dx) { bare.move(wl_fixed_from_int(dx)); },
                              [&](int dx) { receiver.move(dx, 0); }, recorderSeen(window)));
}

void onKwin() {
    std::string why;
    auto session = testing::DesktopTestSession::create(why);
    if (session) {
        const auto compositor = testing::kwinCompositor(*session, true, why);
        if (compositor.arguments.empty() || !session->start(compositor, why)) session.reset();
    }
    if (!session) {
        std::printf("KWin: no KWin: %s\n", why.c_str());
        return;
    }
    // The fake input devices give the seat its pointer, which the window waits for.
    BareFakeInput bare(session->socketPath());
    Receiver receiver(std::make_shared<KwinEventPoster>(session->socketPath()));
    testing::RecorderWindow window(TOVELO_WAYLAND_RECORDER, session->clientEnvironment());
    if (!bare.isReady() || !window.waitUntilReady()) {
        std::printf("KWin: no fake input, or the recording window did not come up\n");
        return;
    }
    report("KWin", measure([&](int dx) { bare.move(wl_fixed_from_int(dx)); },
                           [&](int dx) { receiver.move(dx, 0); }, recorderSeen(window)));
}

void onMutter() {
    std::string why;
    auto session = testing::DesktopTestSession::create(why);
    if (!session || !session->start(testing::mutterCompositor(), why)) {
        std::printf("Mutter: no Mutter: %s\n", why.c_str());
        return;
    }
    session->enterFromThisProcess();
    for (int i = 0; i < 100 && !MutterEventPoster::isOffered(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    BareRemoteDesktop bare;
    Receiver receiver(std::make_shared<MutterEventPoster>());
    testing::RecorderWindow window(TOVELO_WAYLAND_RECORDER, session->clientEnvironment());
    if (!bare.isReady() || !window.waitUntilReady()) {
        std::printf("Mutter: no remote desktop, or the recording window did not come up\n");
        return;
    }
    // Mutter places the window near the middle: the pointer walks there from the top left first.
    bare.move(-4000, -4000);
    bool entered = false;
    for (int step = 0; step < 16 && !entered; ++step) {
        const auto from = window.lineCount();
        bare.move(40, 22.5);
        entered = window.waitForKind("enter", 0.2, from);
    }
    if (!entered) {
        std::printf("Mutter: the pointer never reached the window\n");
        return;
    }
    report("Mutter", measure([&](int dx) { bare.move(dx); }, [&](int dx) { receiver.move(dx, 0); },
                             recorderSeen(window)));
}

}  // namespace
}  // namespace tovelo

int main() {
    tovelo::onX11();
    tovelo::onSway();
    tovelo::onKwin();
    tovelo::onMutter();
    return 0;
}
