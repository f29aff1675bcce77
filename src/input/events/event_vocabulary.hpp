// The receiver's own vocabulary of synthetic input, spoken between the input injector and every event
// backend (X11, Wayland, ...). It names what a user does (move, press, scroll, type), not what any one window
// system calls it, so each backend translates it once into its own protocol. Buttons, media keys and
// modifiers are the decoded wire's own types (protocol/input_vocabulary.hpp): one vocabulary from the
// message to the backend's codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/input_vocabulary.hpp"

namespace tovelo {

// A position in the desktop's global coordinates (pixels, y grows downwards).
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// A display's bounds in global coordinates.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    // Minimum edges belong to the rectangle, maximum edges do not.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// One pointer motion, in the form its backend takes (see PointerForm): delta is in pixels, already scaled,
// and where the backend takes whole steps it is a whole number of them, the rest carried by the injector.
struct PointerMotion {
    Point delta;
    std::optional<MouseButton> dragButton;  // the held button this motion drags with, if any
    friend bool operator==(const PointerMotion&, const PointerMotion&) = default;
};

// A press or release. clickCount is 1, 2 or 3: the run of quick presses it belongs to, as applications will
// count it, since the injector posts every press of the run; backends post the press and nothing more.
struct ButtonEvent {
    MouseButton button = MouseButton::left;
    bool isDown = true;
    int64_t clickCount = 1;
    friend bool operator==(const ButtonEvent&, const ButtonEvent&) = default;
};

enum class ScrollPhase : uint8_t { began, changed, ended };

// Scrolling in pixels: positive dy scrolls down (towards later content), positive dx scrolls right. A scroll
// with a phase belongs to a finger gesture (smooth scrolling where the backend can; ended carries no
// distance and stops the gesture, so kinetic scrolling may follow); one without a phase is a wheel turned by
// discrete steps.
struct ScrollEvent {
    int32_t dx = 0;
    int32_t dy = 0;
    std::optional<ScrollPhase> phase;
    friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

// A special key pressed and released with the modifiers held around it.
struct KeyStroke {
    KeyboardKey key = KeyboardKey::returnKey;
    KeyModifiers modifiers;
    friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// One user-perceived character (an extended grapheme cluster) to type exactly, whatever the keyboard layout
// and whatever modifiers the user holds.
struct Grapheme {
    std::string utf8;
    friend bool operator==(const Grapheme&, const Grapheme&) = default;
};

}  // namespace tovelo
