#include "x11_test_window.hpp"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>

namespace tovelo::testing {
namespace {

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isInput(const XEvent& e) {
    return e.type == KeyPress || e.type == KeyRelease || e.type == ButtonPress || e.type == ButtonRelease ||
           e.type == MotionNotify;
}

}  // namespace

X11TestWindow::X11TestWindow(const std::string& displayName) {
    display_ = XOpenDisplay(displayName.c_str());
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 3360, 1080, 0,
                                  BlackPixel(display_, screen), WhitePixel(display_, screen));
    XSelectInput(display_, window_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     StructureNotifyMask);
    XMapRaised(display_, window_);
    const double deadline = seconds() + 5;
    while (seconds() < deadline) {
        XEvent e;
        if (XCheckTypedWindowEvent(display_, window_, MapNotify, &e)) {
            ready_ = true;
            break;
        }
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        poll(&p, 1, 20);
    }
    if (!ready_) return;
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    // Read the keymap now, as applications do at start: Xlib loads it at the first key lookup and
    // would miss keymap changes that happen while it loads.
    XKeyEvent probe{};
    probe.type = KeyPress;
    probe.display = display_;
    probe.keycode = XKeysymToKeycode(display_, XK_space);
    keysymOf(probe);
    XSync(display_, False);
}

X11TestWindow::~X11TestWindow() {
    if (display_) XCloseDisplay(display_);
}

std::optional<XEvent> X11TestWindow::nextInputEvent(double timeout) {
    const double deadline = seconds() + timeout;
    for (;;) {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
            if (isInput(e)) return e;
        }
        const double left = deadline - seconds();
        if (left <= 0) return std::nullopt;
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left * 1000) + 1);
    }
}

std::vector<XEvent> X11TestWindow::collect(const std::function<bool(const std::vector<XEvent>&)>& done,
                                           double timeout) {
    std::vector<XEvent> events;
    const double deadline = seconds() + timeout;
    while (!done(events)) {
        const double left = deadline - seconds();
        if (left <= 0) break;
        if (auto e = nextInputEvent(left)) events.push_back(*e);
    }
    return events;
}

std::vector<XEvent> X11TestWindow::drain(double quiet) {
    std::vector<XEvent> events;
    while (auto e = nextInputEvent(quiet)) events.push_back(*e);
    return events;
}

KeySym X11TestWindow::keysymOf(XKeyEvent& event) {
    char buffer[16];
    KeySym keysym = NoSymbol;
    XLookupString(&event, buffer, sizeof buffer, &keysym, nullptr);
    return keysym;
}

std::string X11TestWindow::utf8OfKeyPress(XKeyEvent& event) {
    const KeySym keysym = keysymOf(event);
    std::string text;
    if (keysym == XK_Return) {
        text = "\n";
    } else if (keysym == XK_Tab) {
        text = "\t";
    } else if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
        appendUtf8(text, static_cast<char32_t>(keysym));
    } else if (const uint32_t cp = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym)); cp >= 0x20) {
        // Unicode keysyms and the legacy ones of other scripts (Cyrillic, Greek, ...) alike.
        appendUtf8(text, static_cast<char32_t>(cp));
    }
    return text;
}

std::string X11TestWindow::typedText(std::size_t count, double timeout) {
    std::string text;
    std::size_t presses = 0;
    const double deadline = seconds() + timeout;
    while (presses < count) {
        const double left = deadline - seconds();
        if (left <= 0) break;
        auto e = nextInputEvent(left);
        if (!e || e->type != KeyPress) continue;
        // Modifier keys pressed around a character are not characters themselves.
        const KeySym keysym = keysymOf(e->xkey);
        if (IsModifierKey(keysym)) continue;
        text += utf8OfKeyPress(e->xkey);
        ++presses;
    }
    return text;
}

std::pair<int, int> X11TestWindow::waitForPointer(int x, int y, double timeout) {
    const double deadline = seconds() + timeout;
    int rootX = 0, rootY = 0;
    for (;;) {
        Window root = 0, child = 0;
        int wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &wx, &wy, &mask);
        if ((rootX == x && rootY == y) || seconds() >= deadline) return {rootX, rootY};
        pollfd p{-1, 0, 0};
        poll(&p, 0, 5);
    }
}

}  // namespace tovelo::testing
