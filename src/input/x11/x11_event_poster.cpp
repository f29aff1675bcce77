#include "input/x11/x11_event_poster.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "input/events/wheel_steps.hpp"
#include "input/x11/x11_pointer_placement.hpp"
#include "input/x11/x11_quiet_errors.hpp"
#include "input/x11/x11_resources.hpp"
#include "input/x11/x11_xsettings.hpp"
#include "platform/dispatch/clock.hpp"

namespace tovelo {
namespace {

constexpr double standardDpi = 96;          // the resolution of an unscaled desktop
constexpr double eventPollInterval = 0.05;  // seconds between looks for RandR news
// Seconds a cached monitor list is trusted: RandR announces output changes but not monitors
// defined with RRSetMonitor, so the list is also read again now and then.
constexpr double monitorRefreshInterval = 1.0;
constexpr double scaleRefreshInterval = 1.0;  // seconds a read desktop scale is trusted
constexpr double reconnectInterval = 1.0;     // seconds between attempts to reach a display that went away

// A global coordinate as the whole pixel that holds it, within X's 16-bit range.
int pixelOf(double coordinate) {
    return static_cast<int>(std::floor(std::clamp(coordinate, -32768.0, 32767.0)));
}

unsigned int xButtonOf(MouseButton button) {
    switch (button) {
        case MouseButton::left:
            return Button1;
        case MouseButton::right:
            return Button3;
        case MouseButton::middle:
            break;
    }
    return Button2;
}

}  // namespace

// The connection of the pointer path; every use holds the poster's mutex.
struct X11EventPoster::Pointer {
    Display* display = nullptr;
    Window root = 0;
    std::atomic<bool> lost{false};
    int randrEventBase = -1;
    std::vector<Rect> monitors;
    double monitorsReadAt = -std::numeric_limits<double>::infinity();
    bool monitorsStale = true;
    double eventsPolledAt = 0;
    X11PointerPlacement placement;
    WheelSteps scrollSteps;
    Atom xsettingsSelection = 0;
    Atom xsettingsProperty = 0;
    double scale = 1;
    double toldScale = 1;  // the scale pointerForm() gave, by which the injector scales motion
    double scaleReadAt = -std::numeric_limits<double>::infinity();
    double lastAttempt = -std::numeric_limits<double>::infinity();

    static void onConnectionLost(Display*, void* self) { static_cast<Pointer*>(self)->lost.store(true); }

    bool usable() const { return display && !lost.load(std::memory_order_relaxed); }

    // Usable now, reaching the display again (at most once a second) when it went away.
    bool reach(const std::string& name) {
        if (usable()) return true;
        const double now = monotonicSeconds();
        if (now - lastAttempt < reconnectInterval) return false;
        close();
        return open(name);
    }

    bool open(const std::string& name) {
        lastAttempt = monotonicSeconds();
        installQuietX11ErrorHandlers();
        std::lock_guard extensions(x11ExtensionMutex());
        display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
        if (!display) return false;
        lost = false;
        XSetIOErrorExitHandler(display, &Pointer::onConnectionLost, this);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
            close();
            return false;
        }
        root = DefaultRootWindow(display);
        // Our synthetic events must not be held back by another client's server grab.
        XTestGrabControl(display, True);
        int randrErrorBase = 0;
        randrEventBase = -1;
        if (XRRQueryExtension(display, &eventBase, &randrErrorBase)) {
            randrEventBase = eventBase;
            XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
        }
        const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
        xsettingsSelection = XInternAtom(display, selection.c_str(), False);
        xsettingsProperty = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
        monitorsStale = true;
        const double now = monotonicSeconds();
        refreshScale(now);
        readMonitors(now);
        XFlush(display);
        return usable();
    }

    void close() {
        if (!display) return;
        std::lock_guard extensions(x11ExtensionMutex());
        // Xlib frees a connection that broke without talking to the server.
        XCloseDisplay(display);
        display = nullptr;
    }

    void flush() { XFlush(display); }

    // Reads the RandR news that arrived, without waiting for any.
    void pollEvents(double now) {
        eventsPolledAt = now;
        if (XEventsQueued(display, QueuedAfterReading) == 0) return;
        while (usable() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (randrEventBase >= 0 && (event.type == randrEventBase + RRScreenChangeNotify ||
                                        event.type == randrEventBase + RRNotify))
                monitorsStale = true;
        }
    }

    void readMonitors(double now) {
        monitors.clear();
        monitorsReadAt = now;
        monitorsStale = false;
        int count = 0;
        XRRMonitorInfo* list = randrEventBase >= 0 ? XRRGetMonitors(display, root, True, &count) : nullptr;
        if (list) {
            for (int i = 0; i < count; ++i)
                monitors.push_back({static_cast<double>(list[i].x), static_cast<double>(list[i].y),
                                    static_cast<double>(list[i].width), static_cast<double>(list[i].height)});
            XRRFreeMonitors(list);
        }
        if (monitors.empty()) {
            // Without RandR the screen is one display.
            const int screen = DefaultScreen(display);
            monitors.push_back({0, 0, static_cast<double>(DisplayWidth(display, screen)),
                                static_cast<double>(DisplayHeight(display, screen))});
        }
    }

    // The monitors as last read: RandR news is looked for at most every eventPollInterval.
    std::span<const Rect> currentMonitors(double now) {
        if (now - eventsPolledAt >= eventPollInterval) pollEvents(now);
        if (!usable()) return {};
        if (monitorsStale || now - monitorsReadAt >= monitorRefreshInterval) readMonitors(now);
        return monitors;
    }

    std::optional<Point> queryPointer() {
        Window rootReturn = 0, child = 0;
        int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &windowX, &windowY, &mask))
            return std::nullopt;  // the pointer is on another screen
        if (!usable()) return std::nullopt;
        return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
    }

    void refreshScale(double now) {
        scale = readScale();
        scaleReadAt = now;
    }

    void clickButton(unsigned int button) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }

    std::optional<int32_t> xsettingsInteger(std::string_view name) {
        const Window owner = XGetSelectionOwner(display, xsettingsSelection);
        if (owner == None) return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display, owner, xsettingsProperty, 0, 0x10000, False,
                                              xsettingsProperty, &type, &format, &count, &remaining, &data);
        std::optional<int32_t> value;
        if (status == Success && data && format == 8)
            value = tovelo::xsettingsInteger(std::span<const uint8_t>(data, count), name);
        if (data) XFree(data);
        return value;
    }

    std::optional<double> resourceDpi() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display, root, XA_RESOURCE_MANAGER, 0, 0x100000, False,
                                              XA_STRING, &type, &format, &count, &remaining, &data);
        std::optional<double> dpi;
        if (status == Success && data && format == 8)
            dpi = xftDpiFromResources(std::string_view(reinterpret_cast<const char*>(data), count));
        if (data) XFree(data);
        return dpi;
    }

    double readScale() {
        double dpi = standardDpi;
        if (const auto fixed = xsettingsInteger("Xft/DPI"); fixed && *fixed > 0) {
            dpi = *fixed / 1024.0;  // XSETTINGS gives dots per inch times 1024
        } else if (const auto resource = resourceDpi()) {
            dpi = *resource;
        }
        // Beyond these a value is a mistake, not a desktop.
        return std::clamp(dpi / standardDpi, 0.5, 8.0);
    }

    // The desktop's double-click time and distance, where it publishes them.
    ClickRule clickRule() {
        ClickRule rule;
        if (const auto time = xsettingsInteger("Net/DoubleClickTime"); time && *time > 0)
            rule.interval = *time / 1000.0;
        if (const auto distance = xsettingsInteger("Net/DoubleClickDistance"); distance && *distance >= 0)
            rule.distance = static_cast<double>(*distance);
        return rule;
    }
};

X11EventPoster::X11EventPoster(const std::string& displayName, X11EventPosterOptions options)
    : displayName_(displayName), pointer_(std::make_unique<Pointer>()) {
    pointer_->open(displayName_);
    typist_ =
        std::make_unique<X11Typist>(displayName_, options.typing, [this] { untypedCharactersChanged(); });
}

X11EventPoster::~X11EventPoster() {
    typist_.reset();
    std::scoped_lock lock(mutex_, x11ExtensionMutex());
    pointer_->close();
}

bool X11EventPoster::isConnected() const {
    return pointer_->usable() && typist_->isConnected();
}

bool X11EventPoster::reconnect() {
    {
        std::scoped_lock lock(mutex_, x11ExtensionMutex());
        // A display that went away while nothing was posted is only noticed by talking to it.
        if (pointer_->usable()) XSync(pointer_->display, False);
        if (!pointer_->usable()) {
            pointer_->close();
            pointer_->open(displayName_);
        }
    }
    // The typist tries on its own thread; a later call sees whether it got there.
    if (!typist_->isConnected()) typist_->reconnect();
    return isConnected();
}

void X11EventPoster::postMotion(const PointerMotion& motion) {
    bool formChanged = false;
    {
        std::scoped_lock lock(mutex_, x11ExtensionMutex());
        Pointer& p = *pointer_;
        if (p.reach(displayName_)) {
            const double now = monotonicSeconds();
            Point delta = motion.delta;
            if (now - p.scaleReadAt >= scaleRefreshInterval) p.refreshScale(now);
            // The injector scaled by the resolution it was told; a new one counts from this motion on.
            if (p.scale != p.toldScale)
                delta = {delta.x / p.toldScale * p.scale, delta.y / p.toldScale * p.scale};
            const std::span<const Rect> monitors = p.currentMonitors(now);
            if (p.usable()) {
                const Point target =
                    p.placement.target(delta, now, monitors, [&p] { return p.queryPointer(); });
                // X knows which buttons are held: a drag is motion.
                if (p.usable()) {
                    XTestFakeMotionEvent(p.display, -1, pixelOf(target.x), pixelOf(target.y), CurrentTime);
                    p.flush();
                }
            }
        }
        formChanged = p.scale != p.toldScale;
    }
    if (formChanged) pointerFormChanged();
}

void X11EventPoster::postButton(const ButtonEvent& event) {
    std::scoped_lock lock(mutex_, x11ExtensionMutex());
    Pointer& p = *pointer_;
    if (!p.reach(displayName_)) return;
    // The press happens where the pointer is: where this poster placed it, or another device moved it since.
    XTestFakeButtonEvent(p.display, xButtonOf(event.button), event.isDown ? True : False, CurrentTime);
    p.flush();
}

void X11EventPoster::postScroll(const ScrollEvent& event) {
    std::scoped_lock lock(mutex_, x11ExtensionMutex());
    Pointer& p = *pointer_;
    if (!p.reach(displayName_)) return;
    const WheelSteps::Steps steps = p.scrollSteps.add(event.dx, event.dy, event.phase);
    for (int64_t i = 0; i < std::abs(steps.down); ++i) p.clickButton(steps.down > 0 ? 5 : 4);
    for (int64_t i = 0; i < std::abs(steps.right); ++i) p.clickButton(steps.right > 0 ? 7 : 6);
    if (steps.down != 0 || steps.right != 0) p.flush();
}

void X11EventPoster::postKey(const KeyStroke& stroke) {
    typist_->post(stroke);
}

void X11EventPoster::postGrapheme(const Grapheme& grapheme) {
    typist_->post(grapheme);
}

void X11EventPoster::postMediaKey(MediaKey key) {
    typist_->post(key);
}

std::size_t X11EventPoster::activeDisplays(std::span<Rect> out) {
    std::scoped_lock lock(mutex_, x11ExtensionMutex());
    Pointer& p = *pointer_;
    if (!p.reach(displayName_)) return 0;
    const std::span<const Rect> monitors = p.currentMonitors(monotonicSeconds());
    const std::size_t count = std::min(out.size(), monitors.size());
    std::copy_n(monitors.begin(), count, out.begin());
    return count;
}

std::optional<Point> X11EventPoster::pointerLocation() {
    std::scoped_lock lock(mutex_, x11ExtensionMutex());
    Pointer& p = *pointer_;
    if (!p.reach(displayName_)) return std::nullopt;
    return p.queryPointer();
}

ClickRule X11EventPoster::clickRule() {
    std::scoped_lock lock(mutex_, x11ExtensionMutex());
    Pointer& p = *pointer_;
    if (!p.usable()) return {};
    return p.clickRule();
}

PointerForm X11EventPoster::pointerForm() {
    std::scoped_lock lock(mutex_, x11ExtensionMutex());
    Pointer& p = *pointer_;
    p.toldScale = p.scale;
    // The placement works in fractions of a pixel, so motion arrives exact.
    return {.absolute = true, .step = 0, .pixelsPerPoint = p.scale};
}

bool X11EventPoster::canPost() {
    std::scoped_lock lock(mutex_, x11ExtensionMutex());
    return pointer_->usable();
}

int X11EventPoster::watchedDescriptor() {
    std::scoped_lock lock(mutex_, x11ExtensionMutex());
    return pointer_->usable() ? ConnectionNumber(pointer_->display) : -1;
}

void X11EventPoster::readNews() {
    std::scoped_lock lock(mutex_, x11ExtensionMutex());
    // Reading is what notices a server that has gone: the error handler then marks the connection lost.
    if (pointer_->usable()) pointer_->pollEvents(monotonicSeconds());
}

uint64_t X11EventPoster::untypedCharacters() const {
    return typist_->untypedCharacters();
}

void X11EventPoster::waitUntilTyped() {
    typist_->waitUntilIdle();
}

void X11EventPoster::restoreKeymap() {
    typist_->restoreKeymap();
}

}  // namespace tovelo
