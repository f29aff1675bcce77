#include "platform/x11/x11_event_poster.hpp"

#include <X11/XF86keysym.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/events/click_run.hpp"
#include "platform/events/wheel_steps.hpp"
#include "platform/text/code_points.hpp"
#include "platform/x11/x11_keycode_pool.hpp"
#include "platform/x11/x11_quiet_errors.hpp"
#include "platform/x11/x11_xsettings.hpp"

namespace tovelo {
namespace {

constexpr double defaultDoubleClickInterval = 0.4;  // seconds, when no desktop publishes one
constexpr double eventPollInterval = 0.05;          // seconds between looks for RandR and keymap news
// Seconds a cached monitor list is trusted: RandR announces output changes but not monitors
// defined with RRSetMonitor, so the list is also read again now and then.
constexpr double monitorRefreshInterval = 1.0;

// A global coordinate as the whole pixel that holds it, within X's 16-bit range.
int pixelOf(double coordinate) {
    return static_cast<int>(std::floor(std::clamp(coordinate, -32768.0, 32767.0)));
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

unsigned int xButtonOf(PointerButton button) {
    switch (button) {
        case PointerButton::left:
            return Button1;
        case PointerButton::right:
            return Button3;
        case PointerButton::middle:
            break;
    }
    return Button2;
}

KeySym keysymOfSpecialKey(SpecialKey key) {
    switch (key) {
        case SpecialKey::returnKey:
            return XK_Return;
        case SpecialKey::tab:
            return XK_Tab;
        case SpecialKey::backspace:
            return XK_BackSpace;
        case SpecialKey::deleteForward:
            return XK_Delete;
        case SpecialKey::escape:
            return XK_Escape;
        case SpecialKey::left:
            return XK_Left;
        case SpecialKey::right:
            return XK_Right;
        case SpecialKey::up:
            return XK_Up;
        case SpecialKey::down:
            return XK_Down;
        case SpecialKey::home:
            return XK_Home;
        case SpecialKey::end:
            return XK_End;
        case SpecialKey::pageUp:
            return XK_Prior;
        case SpecialKey::pageDown:
            return XK_Next;
    }
    return NoSymbol;
}

KeySym keysymOfMediaKey(MediaKeyKind key) {
    switch (key) {
        case MediaKeyKind::playPause:
            return XF86XK_AudioPlay;
        case MediaKeyKind::next:
            return XF86XK_AudioNext;
        case MediaKeyKind::previous:
            return XF86XK_AudioPrev;
        case MediaKeyKind::volumeUp:
            return XF86XK_AudioRaiseVolume;
        case MediaKeyKind::volumeDown:
            return XF86XK_AudioLowerVolume;
        case MediaKeyKind::mute:
            return XF86XK_AudioMute;
    }
    return NoSymbol;
}

// The keysym that types a code point: Latin-1 keysyms equal the code point, the few control
// characters have function keysyms, everything else uses the Unicode keysym range.
KeySym keysymOfCodePoint(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    switch (cp) {
        case 0x08:
            return XK_BackSpace;
        case 0x09:
            return XK_Tab;
        case 0x0A:
        case 0x0D:
            return XK_Return;
        case 0x1B:
            return XK_Escape;
        case 0x7F:
            return XK_Delete;
        default:
            break;
    }
    if (cp < 0x100 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return NoSymbol;
    return 0x01000000 | cp;
}

// A key of the keymap: its keycode, and whether Shift must be held for the wanted keysym.
struct KeyPlace {
    KeyCode keycode = 0;
    bool withShift = false;
};

}  // namespace

struct X11EventPoster::Connection {
    Display* display = nullptr;
    Window root = 0;
    X11EventPosterOptions options;
    std::atomic<bool> lost{false};
    int randrEventBase = -1;

    // Pointer and motion path (the caller's thread only).
    std::vector<Rect> monitors;
    double monitorsReadAt = -std::numeric_limits<double>::infinity();
    bool monitorsStale = true;
    double eventsPolledAt = 0;
    int pointerX = std::numeric_limits<int>::min();
    int pointerY = std::numeric_limits<int>::min();
    ClickRun clickRun;
    WheelSteps scrollSteps;

    // Keymap state, shared with the restorer thread.
    std::mutex keymapMutex;
    std::condition_variable restoreWake;
    bool stopping = false;
    std::atomic<bool> keymapStale{true};
    int minKeycode = 0;
    int maxKeycode = 0;
    int keysymsPerKeycode = 0;
    std::vector<KeySym> keymap;
    std::vector<KeySym> originalRows;  // the mapping at start, to give spare keycodes back
    std::unique_ptr<X11KeycodePool> pool;
    KeyCode capsLockSuspended = 0;  // the Caps Lock key to press again after the character
    std::thread restorer;

    Atom xsettingsSelection = 0;
    Atom xsettingsProperty = 0;

    bool usable() const { return display && !lost.load(std::memory_order_relaxed); }

    static void onConnectionLost(Display*, void* self) { static_cast<Connection*>(self)->lost.store(true); }

    void flush() { XFlush(display); }

    // Reads events that arrived without waiting for any: RandR changes and keymap changes.
    void pollEvents(double now) {
        eventsPolledAt = now;
        if (XEventsQueued(display, QueuedAfterReading) == 0) return;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                keymapStale = true;
            } else if (randrEventBase >= 0 && (event.type == randrEventBase + RRScreenChangeNotify ||
                                               event.type == randrEventBase + RRNotify)) {
                monitorsStale = true;
            }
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

    void moveTo(int x, int y) {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        pointerX = x, pointerY = y;
    }

    void clickButton(unsigned int button) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }

    // Keymap (keymapMutex held).

    void loadKeymapLocked() {
        keymapStale = false;
        int perKeycode = 0;
        const int count = maxKeycode - minKeycode + 1;
        KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), count, &perKeycode);
        if (!syms) return;
        keymap.assign(syms, syms + static_cast<std::size_t>(count) * perKeycode);
        keysymsPerKeycode = perKeycode;
        XFree(syms);
    }

    KeySym keymapAt(int keycode, int column) const {
        if (column >= keysymsPerKeycode) return NoSymbol;
        return keymap[static_cast<std::size_t>(keycode - minKeycode) * keysymsPerKeycode + column];
    }

    // The keymap's own key for keysym: unshifted if possible, else shifted. Spare keycodes do not
    // count, their bindings belong to the pool.
    std::optional<KeyPlace> keymapKeyLocked(KeySym keysym) {
        if (keymapStale) loadKeymapLocked();
        for (int column = 0; column < 2; ++column)
            for (int code = minKeycode; code <= maxKeycode; ++code)
                if (keymapAt(code, column) == keysym && !(pool && pool->isSpare(code)))
                    return KeyPlace{static_cast<KeyCode>(code), column == 1};
        return std::nullopt;
    }

    // A key that types keysym, lending a spare keycode when the keymap lacks one.
    std::optional<KeyPlace> keyForLocked(std::unique_lock<std::mutex>& lock, KeySym keysym) {
        if (auto stroke = keymapKeyLocked(keysym)) return stroke;
        if (!pool) return std::nullopt;
        for (;;) {
            const double now = steadySeconds();
            if (auto lease = pool->acquire(static_cast<uint32_t>(keysym), now)) {
                if (lease->needsBinding) {
                    KeySym row[2] = {keysym, keysym};  // both levels, so a held Shift changes nothing
                    XChangeKeyboardMapping(display, lease->keycode, 2, row, 1);
                }
                restoreWake.notify_all();
                return KeyPlace{static_cast<KeyCode>(lease->keycode), false};
            }
            // Every spare was used moments ago; wait until the oldest has rested.
            const double retryAt = pool->retryAt();
            if (!std::isfinite(retryAt)) return std::nullopt;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, retryAt - now)));
            lock.lock();
        }
    }

    void restoreLocked() {
        if (!pool) return;
        for (int keycode : pool->takeBindings()) {
            KeySym* row =
                &originalRows[static_cast<std::size_t>(keycode - minKeycode) * keysymsPerKeycodeAtStart];
            XChangeKeyboardMapping(display, keycode, keysymsPerKeycodeAtStart, row, 1);
        }
        XFlush(display);
    }
    int keysymsPerKeycodeAtStart = 0;

    void restorerLoop() {
        std::unique_lock lock(keymapMutex);
        while (!stopping) {
            if (!pool || !pool->hasBindings()) {
                restoreWake.wait(lock);
                continue;
            }
            // Giving a keycode back is a change of binding too: never sooner than a rebinding.
            const double due = pool->lastUse() + std::max(options.restoreDelay, options.rebindSettle);
            const double now = steadySeconds();
            if (now >= due) {
                if (usable()) restoreLocked();
                continue;
            }
            restoreWake.wait_for(lock, std::chrono::duration<double>(due - now));
        }
    }

    void tapKey(const KeyPlace& place, KeyCode shiftKey) {
        if (place.withShift && shiftKey) XTestFakeKeyEvent(display, shiftKey, True, CurrentTime);
        XTestFakeKeyEvent(display, place.keycode, True, CurrentTime);
        XTestFakeKeyEvent(display, place.keycode, False, CurrentTime);
        if (place.withShift && shiftKey) XTestFakeKeyEvent(display, shiftKey, False, CurrentTime);
    }
    // Text arrives as written whatever the lock state: a locked Caps Lock is switched off for the
    // character and on again after it.
    void suspendCapsLockLocked() {
        Window rootReturn = 0, child = 0;
        int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        unsigned int mask = 0;
        XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &windowX, &windowY, &mask);
        if (!(mask & LockMask)) return;
        const auto capsLock = keymapKeyLocked(XK_Caps_Lock);
        if (!capsLock || capsLock->withShift) return;
        XTestFakeKeyEvent(display, capsLock->keycode, True, CurrentTime);
        XTestFakeKeyEvent(display, capsLock->keycode, False, CurrentTime);
        capsLockSuspended = capsLock->keycode;
    }

    void resumeCapsLockLocked() {
        if (!capsLockSuspended) return;
        XTestFakeKeyEvent(display, capsLockSuspended, True, CurrentTime);
        XTestFakeKeyEvent(display, capsLockSuspended, False, CurrentTime);
        capsLockSuspended = 0;
    }

    KeyCode shiftKeyLocked() {
        const auto shift = keymapKeyLocked(XK_Shift_L);
        return shift && !shift->withShift ? shift->keycode : 0;
    }
};

X11EventPoster::X11EventPoster(const std::string& displayName, X11EventPosterOptions options)
    : connection_(std::make_unique<Connection>()) {
    Connection& c = *connection_;
    c.options = options;
    installQuietX11ErrorHandlers();
    c.display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!c.display) return;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(c.display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(c.display);
        c.display = nullptr;
        return;
    }
    XSetIOErrorExitHandler(c.display, &Connection::onConnectionLost, &c);
    c.root = DefaultRootWindow(c.display);
    // Our synthetic events must not be held back by another client's server grab.
    XTestGrabControl(c.display, True);

    int randrEventBase = 0, randrErrorBase = 0;
    if (XRRQueryExtension(c.display, &randrEventBase, &randrErrorBase)) {
        c.randrEventBase = randrEventBase;
        XRRSelectInput(c.display, c.root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
    }

    const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(c.display));
    c.xsettingsSelection = XInternAtom(c.display, selection.c_str(), False);
    c.xsettingsProperty = XInternAtom(c.display, "_XSETTINGS_SETTINGS", False);

    XDisplayKeycodes(c.display, &c.minKeycode, &c.maxKeycode);
    c.loadKeymapLocked();
    c.originalRows = c.keymap;
    c.keysymsPerKeycodeAtStart = c.keysymsPerKeycode;

    // Spare keycodes: empty in the keymap and bound to no modifier.
    std::vector<bool> isModifier(static_cast<std::size_t>(c.maxKeycode) + 1, false);
    if (XModifierKeymap* modifiers = XGetModifierMapping(c.display)) {
        for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
            const KeyCode code = modifiers->modifiermap[i];
            if (code != 0 && code <= c.maxKeycode) isModifier[code] = true;
        }
        XFreeModifiermap(modifiers);
    }
    std::vector<int> spares;
    for (int code = c.minKeycode; code <= c.maxKeycode; ++code) {
        bool empty = !isModifier[static_cast<std::size_t>(code)];
        for (int column = 0; empty && column < c.keysymsPerKeycode; ++column)
            empty = c.keymapAt(code, column) == NoSymbol;
        if (empty) spares.push_back(code);
    }
    c.pool = std::make_unique<X11KeycodePool>(std::move(spares), options.rebindSettle);
    c.readMonitors(steadySeconds());
    c.flush();
    c.restorer = std::thread([&c] { c.restorerLoop(); });
}

X11EventPoster::~X11EventPoster() {
    Connection& c = *connection_;
    if (!c.display) return;
    {
        std::lock_guard lock(c.keymapMutex);
        c.stopping = true;
        if (c.usable()) {
            c.restoreLocked();
            XSync(c.display, False);
        }
    }
    c.restoreWake.notify_all();
    c.restorer.join();
    // A display whose connection broke is left alone: Xlib cannot shut it down cleanly.
    if (!c.lost) XCloseDisplay(c.display);
}

bool X11EventPoster::isConnected() const {
    return connection_->usable();
}

void X11EventPoster::postMotion(const PointerMotion& motion) {
    Connection& c = *connection_;
    if (!c.usable()) return;
    // X knows which buttons are held: a drag is motion.
    if (motion.target) {
        c.moveTo(pixelOf(motion.target->x), pixelOf(motion.target->y));
    } else {
        XTestFakeRelativeMotionEvent(
            c.display, static_cast<int>(std::clamp<int64_t>(motion.wholeDx, -32768, 32767)),
            static_cast<int>(std::clamp<int64_t>(motion.wholeDy, -32768, 32767)), CurrentTime);
        c.pointerX = c.pointerY = std::numeric_limits<int>::min();
    }
    c.flush();
}

void X11EventPoster::postButton(const ButtonEvent& event) {
    Connection& c = *connection_;
    if (!c.usable()) return;
    const unsigned int button = xButtonOf(event.button);
    if (event.location) {
        const int x = pixelOf(event.location->x);
        const int y = pixelOf(event.location->y);
        if (x != c.pointerX || y != c.pointerY) c.moveTo(x, y);
    }
    if (event.isDown) {
        const double now = steadySeconds();
        const double interval = doubleClickInterval();
        const int missing =
            c.clickRun.missingClicksBefore(static_cast<int>(button), event.clickCount, now, interval);
        for (int i = 0; i < missing; ++i) {
            c.clickButton(button);
            c.clickRun.notePress(static_cast<int>(button), now, interval);
        }
        XTestFakeButtonEvent(c.display, button, True, CurrentTime);
        c.clickRun.notePress(static_cast<int>(button), now, interval);
    } else {
        XTestFakeButtonEvent(c.display, button, False, CurrentTime);
    }
    c.flush();
}

void X11EventPoster::postScroll(const ScrollEvent& event) {
    Connection& c = *connection_;
    if (!c.usable()) return;
    const WheelSteps::Steps steps = c.scrollSteps.add(event.dx, event.dy);
    for (int64_t i = 0; i < std::abs(steps.down); ++i) c.clickButton(steps.down > 0 ? 5 : 4);
    for (int64_t i = 0; i < std::abs(steps.right); ++i) c.clickButton(steps.right > 0 ? 7 : 6);
    if (steps.down != 0 || steps.right != 0) c.flush();
}

void X11EventPoster::postKey(const KeyStroke& stroke) {
    Connection& c = *connection_;
    if (!c.usable()) return;
    const KeySym keysym = keysymOfSpecialKey(stroke.key);
    if (keysym == NoSymbol) return;
    std::unique_lock lock(c.keymapMutex);
    const auto place = c.keyForLocked(lock, keysym);
    if (!place) return;
    // X events carry no flags: the modifiers are keys pressed around the key.
    const std::pair<uint8_t, KeySym> modifierKeys[] = {{ModifierSet::shift, XK_Shift_L},
                                                       {ModifierSet::control, XK_Control_L},
                                                       {ModifierSet::alt, XK_Alt_L},
                                                       {ModifierSet::super, XK_Super_L}};
    std::vector<KeyCode> held;
    for (const auto& [bit, modifierKeysym] : modifierKeys) {
        if (!stroke.modifiers.has(bit)) continue;
        const auto modifier = c.keymapKeyLocked(modifierKeysym);
        if (!modifier || modifier->withShift) continue;
        if (std::find(held.begin(), held.end(), modifier->keycode) != held.end()) continue;
        XTestFakeKeyEvent(c.display, modifier->keycode, True, CurrentTime);
        held.push_back(modifier->keycode);
    }
    XTestFakeKeyEvent(c.display, place->keycode, True, CurrentTime);
    XTestFakeKeyEvent(c.display, place->keycode, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        XTestFakeKeyEvent(c.display, *it, False, CurrentTime);
    c.flush();
}

void X11EventPoster::postGrapheme(const Grapheme& grapheme) {
    Connection& c = *connection_;
    if (!c.usable()) return;
    std::unique_lock lock(c.keymapMutex);
    if (steadySeconds() - c.eventsPolledAt >= eventPollInterval) {
        lock.unlock();
        c.pollEvents(steadySeconds());
        lock.lock();
    }
    const KeyCode shiftKey = c.shiftKeyLocked();
    c.suspendCapsLockLocked();
    // A character of several code points is typed as its code points in order.
    for (char32_t point : text::codePoints(grapheme.utf8)) {
        const KeySym keysym = keysymOfCodePoint(point);
        if (keysym == NoSymbol) continue;
        if (const auto place = c.keyForLocked(lock, keysym)) c.tapKey(*place, shiftKey);
    }
    c.resumeCapsLockLocked();
    c.flush();
}

void X11EventPoster::postMediaKey(MediaKeyKind key) {
    Connection& c = *connection_;
    if (!c.usable()) return;
    const KeySym keysym = keysymOfMediaKey(key);
    if (keysym == NoSymbol) return;
    std::unique_lock lock(c.keymapMutex);
    const auto place = c.keyForLocked(lock, keysym);
    if (!place) return;
    XTestFakeKeyEvent(c.display, place->keycode, True, CurrentTime);
    XTestFakeKeyEvent(c.display, place->keycode, False, CurrentTime);
    c.flush();
}

std::size_t X11EventPoster::activeDisplays(std::span<Rect> out) {
    Connection& c = *connection_;
    if (!c.usable()) return 0;
    const double now = steadySeconds();
    if (now - c.eventsPolledAt >= eventPollInterval) c.pollEvents(now);
    if (c.monitorsStale || now - c.monitorsReadAt >= monitorRefreshInterval) c.readMonitors(now);
    const std::size_t count = std::min(out.size(), c.monitors.size());
    std::copy_n(c.monitors.begin(), count, out.begin());
    return count;
}

std::optional<Point> X11EventPoster::pointerLocation() {
    Connection& c = *connection_;
    if (!c.usable()) return std::nullopt;
    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(c.display, c.root, &rootReturn, &child, &rootX, &rootY, &windowX, &windowY, &mask))
        return std::nullopt;  // the pointer is on another screen
    c.pointerX = rootX, c.pointerY = rootY;
    return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
}

double X11EventPoster::doubleClickInterval() {
    Connection& c = *connection_;
    if (!c.usable()) return defaultDoubleClickInterval;
    const Window owner = XGetSelectionOwner(c.display, c.xsettingsSelection);
    if (owner == None) return defaultDoubleClickInterval;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(c.display, owner, c.xsettingsProperty, 0, 0x10000, False,
                                          c.xsettingsProperty, &type, &format, &count, &remaining, &data);
    std::optional<int32_t> milliseconds;
    if (status == Success && data && format == 8)
        milliseconds = xsettingsInteger(std::span<const uint8_t>(data, count), "Net/DoubleClickTime");
    if (data) XFree(data);
    if (!milliseconds || *milliseconds <= 0) return defaultDoubleClickInterval;
    return *milliseconds / 1000.0;
}

void X11EventPoster::restoreKeymap() {
    Connection& c = *connection_;
    if (!c.usable()) return;
    std::lock_guard lock(c.keymapMutex);
    c.restoreLocked();
}

}  // namespace tovelo
