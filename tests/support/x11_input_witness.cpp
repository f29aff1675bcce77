#include "x11_input_witness.hpp"

#include <X11/Xutil.h>

#include <chrono>
#include <cmath>

namespace tovelo::testing {
namespace {

// X numbers the buttons 1 left, 2 middle, 3 right; the shared cases name them by their evdev codes.
int evdevCodeOf(unsigned int xButton) {
    switch (xButton) {
        case 1:
            return 272;
        case 2:
            return 274;
        case 3:
            return 273;
        default:
            return 0;
    }
}

const char* typeName(int type) {
    switch (type) {
        case KeyPress:
            return "key pressed";
        case KeyRelease:
            return "key released";
        case ButtonPress:
            return "button pressed";
        case ButtonRelease:
            return "button released";
        default:
            return "motion";
    }
}

}  // namespace

bool X11InputWitness::isReady() const {
    if (!window_.isReady()) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(window_.display(), &focus, &revert);
    return focus == window_.window();
}

bool X11InputWitness::warpPointer(int x, int y) {
    // Through a neighbouring pixel first, so the window sees motion even when the pointer was already there.
    Display* d = window_.display();
    XWarpPointer(d, None, window_.window(), 0, 0, 0, 0, x - 1, y - 1);
    XWarpPointer(d, None, window_.window(), 0, 0, 0, 0, x, y);
    XSync(d, False);
    return waitFor([&](const Seen& e) { return e.type == MotionNotify && e.x == x && e.y == y; },
                   seen_.size(), 5)
        .has_value();
}

void X11InputWitness::record(XEvent& event) {
    Seen s;
    s.type = event.type;
    if (event.type == KeyPress || event.type == KeyRelease) {
        s.state = event.xkey.state;
        const KeySym keysym = X11TestWindow::keysymOf(event.xkey);
        if (const char* name = XKeysymToString(keysym)) s.keysym = name;
        if (event.type == KeyPress && !IsModifierKey(keysym))
            s.utf8 = X11TestWindow::utf8OfKeyPress(event.xkey);
    } else if (event.type == ButtonPress || event.type == ButtonRelease) {
        s.button = event.xbutton.button;
        s.state = event.xbutton.state;
        s.x = event.xbutton.x, s.y = event.xbutton.y;
    } else {
        s.state = event.xmotion.state;
        s.x = event.xmotion.x, s.y = event.xmotion.y;
    }
    seen_.push_back(s);
}

std::optional<std::size_t> X11InputWitness::waitFor(const std::function<bool(const Seen&)>& matches,
                                                    std::size_t from, double timeoutSeconds) {
    for (std::size_t i = from; i < seen_.size(); ++i)
        if (matches(seen_[i])) return i;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        auto event = window_.nextInputEvent(left);
        if (!event) return std::nullopt;
        record(*event);
        if (seen_.size() > from && matches(seen_.back())) return seen_.size() - 1;
    }
}

std::size_t X11InputWitness::count() {
    // What has reached the connection already was posted before: it belongs before the mark.
    while (auto event = window_.nextInputEvent(0)) record(*event);
    return seen_.size();
}

std::string X11InputWitness::output() const {
    std::string text;
    for (const Seen& s : seen_) {
        text += typeName(s.type);
        if (s.button) text += " " + std::to_string(s.button);
        if (!s.keysym.empty()) text += " " + s.keysym;
        if (!s.utf8.empty()) text += " \"" + s.utf8 + "\"";
        if (s.type != KeyPress && s.type != KeyRelease)
            text += " at " + std::to_string(s.x) + "," + std::to_string(s.y);
        text += " state " + std::to_string(s.state) + "\n";
    }
    return text;
}

// The poster types on a connection of its own, and the server may serve the marker before pointer requests
// sent just before it: in X, everything posted has arrived once the marker has and the window stays quiet a
// moment after it.
std::optional<std::size_t> X11InputWitness::waitForMarkerAt(EventPoster& poster) {
    const std::size_t from = count();
    poster.postGrapheme({"#"});
    const auto marker = waitFor([](const Seen& e) { return e.type == KeyPress && e.utf8 == "#"; }, from, 10);
    if (marker)
        while (auto event = window_.nextInputEvent(0.2)) record(*event);
    return marker;
}

bool X11InputWitness::waitForMarker(EventPoster& poster) {
    return waitForMarkerAt(poster).has_value();
}

// The last motion tells where the pointer is (the warp that put it in counts): it may arrive after the
// marker.
std::pair<double, double> X11InputWitness::pointerNow(EventPoster& poster) {
    if (!waitForMarkerAt(poster)) return {NAN, NAN};
    for (std::size_t i = seen_.size(); i-- > 0;)
        if (seen_[i].type == MotionNotify) return {seen_[i].x, seen_[i].y};
    return {NAN, NAN};
}

bool X11InputWitness::waitForButton(int code, bool pressed, std::size_t from, double timeoutSeconds) {
    const int type = pressed ? ButtonPress : ButtonRelease;
    return waitFor([&](const Seen& e) { return e.type == type && evdevCodeOf(e.button) == code; }, from,
                   timeoutSeconds)
        .has_value();
}

std::vector<std::string> X11InputWitness::buttonsSeen(std::size_t from) {
    std::vector<std::string> seen;
    for (std::size_t i = from; i < seen_.size(); ++i) {
        const Seen& e = seen_[i];
        // Buttons 4 to 7 are the wheel's steps in X, not buttons.
        if ((e.type == ButtonPress || e.type == ButtonRelease) && evdevCodeOf(e.button) != 0)
            seen.push_back(std::to_string(evdevCodeOf(e.button)) +
                           (e.type == ButtonPress ? " pressed" : " released"));
        if (e.type == MotionNotify && seen.size() == 1) seen.push_back("drag");
    }
    return seen;
}

// X has no scroll distances: each wheel step is a click of button 4 (up), 5 (down), 6 (left) or 7 (right).
std::vector<std::pair<std::string, int>> X11InputWitness::wheelSteps(std::size_t from) {
    std::vector<std::pair<std::string, int>> steps;
    for (std::size_t i = from; i < seen_.size(); ++i) {
        const Seen& e = seen_[i];
        if (e.type != ButtonPress || e.button < 4 || e.button > 7) continue;
        steps.emplace_back(e.button <= 5 ? "vertical" : "horizontal", e.button % 2 == 0 ? -1 : 1);
    }
    return steps;
}

bool X11InputWitness::waitForTyped(const std::string& text, std::size_t from, double timeoutSeconds) {
    return waitFor([&](const Seen& e) { return e.type == KeyPress && e.utf8 == text; }, from, timeoutSeconds)
        .has_value();
}

std::string X11InputWitness::typedText(std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < seen_.size(); ++i)
        if (seen_[i].type == KeyPress) text += seen_[i].utf8;
    return text;
}

bool X11InputWitness::waitForKey(const std::string& keysym, std::size_t from, double timeoutSeconds) {
    return waitFor([&](const Seen& e) { return e.type == KeyPress && e.keysym == keysym; }, from,
                   timeoutSeconds)
        .has_value();
}

// The modifiers in effect are the key event's state, named as xkb names them (Mod1 is Alt, Mod4 Super).
std::vector<std::string> X11InputWitness::strokesSeen(std::size_t from) {
    std::vector<std::string> seen;
    for (std::size_t i = from; i < seen_.size(); ++i) {
        const Seen& e = seen_[i];
        if (e.type != KeyPress) continue;
        const std::string& sym = e.keysym;
        if (sym.find("Shift") != std::string::npos || sym.find("Control") != std::string::npos ||
            sym.find("Alt") != std::string::npos || sym.find("Super") != std::string::npos ||
            sym.find("Meta") != std::string::npos)
            continue;
        std::string stroke = sym;
        for (const auto& [mask, name] : {std::pair{ShiftMask, "Shift"}, std::pair{ControlMask, "Control"},
                                         std::pair{Mod1Mask, "Mod1"}, std::pair{Mod4Mask, "Mod4"}})
            if (e.state & mask) stroke += std::string("+") + name;
        seen.push_back(stroke);
    }
    return seen;
}

}  // namespace tovelo::testing
