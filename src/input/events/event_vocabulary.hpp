// The receiver's own vocabulary of synthetic input, spoken between the input injector and every event
// backend (X11, Wayland, ...). It names what a user does (move, press, scroll, type), not what any one window
// system calls it, so each backend translates it once into its own protocol.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

enum class PointerButton : uint8_t { left, right, middle };

// One pointer motion. delta is the exact distance travelled (after clamping, where the backend reads
// positions); wholeDx/wholeDy are the same motion in whole pixels with the fraction carried to the next
// motion, so a backend that only takes integers still travels exactly. target is the absolute position,
// present only when the backend can read positions (where it cannot, the compositor clamps).
struct PointerMotion {
    Point delta;
    int64_t wholeDx = 0;
    int64_t wholeDy = 0;
    std::optional<Point> target;
    std::optional<PointerButton> dragButton;  // the held button this motion drags with, if any
    friend bool operator==(const PointerMotion&, const PointerMotion&) = default;
};

// A press or release. clickCount is 1, 2 or 3 (the run of quick presses it belongs to); backends whose
// applications count clicks themselves keep only the timing.
struct ButtonEvent {
    PointerButton button = PointerButton::left;
    bool isDown = true;
    int64_t clickCount = 1;
    std::optional<Point> location;  // where the press happens, when the backend reads positions
    friend bool operator==(const ButtonEvent&, const ButtonEvent&) = default;
};

enum class ScrollGesturePhase : uint8_t { began, changed, ended };

// Scrolling in pixels: positive dy scrolls down (towards later content), positive dx scrolls right. A scroll
// with a phase belongs to a finger gesture (smooth scrolling where the backend can; ended carries no
// distance and stops the gesture, so kinetic scrolling may follow); one without a phase is a wheel turned by
// discrete steps.
struct ScrollEvent {
    int32_t dx = 0;
    int32_t dy = 0;
    std::optional<ScrollGesturePhase> phase;
    friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

// Keys that are not text.
enum class SpecialKey : uint8_t {
    returnKey,
    tab,
    backspace,
    deleteForward,
    escape,
    left,
    right,
    up,
    down,
    home,
    end,
    pageUp,
    pageDown
};

// Modifier keys held around a special key, as a set of bits.
struct ModifierSet {
    uint8_t bits = 0;

    static constexpr uint8_t shift = 0x01;
    static constexpr uint8_t control = 0x02;
    static constexpr uint8_t alt = 0x04;
    static constexpr uint8_t super = 0x08;

    constexpr bool has(uint8_t bit) const { return (bits & bit) != 0; }
    constexpr bool isEmpty() const { return bits == 0; }
    friend constexpr bool operator==(ModifierSet, ModifierSet) = default;
};

// A special key pressed and released with the modifiers held around it.
struct KeyStroke {
    SpecialKey key = SpecialKey::returnKey;
    ModifierSet modifiers;
    friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// One user-perceived character (an extended grapheme cluster) to type exactly, whatever the keyboard layout
// and whatever modifiers the user holds.
struct Grapheme {
    std::string utf8;
    friend bool operator==(const Grapheme&, const Grapheme&) = default;
};

enum class MediaKeyKind : uint8_t { playPause, next, previous, volumeUp, volumeDown, mute };

}  // namespace tovelo
