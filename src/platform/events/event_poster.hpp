// The events the input injector posts and the few facts about the screen it reads back. The
// vocabulary is that of the receiver's event model (event types, click state, delta fields, pixel
// scroll wheels with a phase, virtual key codes with flags, Unicode key events and system-defined
// media-key events); each backend turns it into what its window system understands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tovelo {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// A display's bounds in global coordinates (points, y grows downwards).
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

enum class MouseEventType : uint8_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
};

struct MouseEvent {
    MouseEventType type = MouseEventType::mouseMoved;
    Point location;
    int64_t buttonNumber = 0;           // 0 left, 1 right, 2 middle
    std::optional<int64_t> clickState;  // absent on plain motion
    int64_t deltaX = 0;                 // whole points travelled, after clamping
    int64_t deltaY = 0;
    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

enum class ScrollWheelPhase : uint8_t { began = 1, changed = 2, ended = 4 };

// Pixel scrolling; positive wheel1 scrolls up, positive wheel2 scrolls left.
struct ScrollWheelEvent {
    int32_t wheel1 = 0;  // vertical
    int32_t wheel2 = 0;  // horizontal
    std::optional<ScrollWheelPhase> phase;
    friend bool operator==(const ScrollWheelEvent&, const ScrollWheelEvent&) = default;
};

// Virtual key codes of the special keys.
namespace virtualKey {
inline constexpr uint16_t returnKey = 36;
inline constexpr uint16_t tab = 48;
inline constexpr uint16_t backspace = 51;
inline constexpr uint16_t escape = 53;
inline constexpr uint16_t left = 123;
inline constexpr uint16_t right = 124;
inline constexpr uint16_t down = 125;
inline constexpr uint16_t up = 126;
}  // namespace virtualKey

// Modifier and key-class flags carried by key events.
namespace eventFlags {
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t alternate = 0x80000;
inline constexpr uint64_t command = 0x100000;
inline constexpr uint64_t numericPad = 0x200000;
inline constexpr uint64_t secondaryFn = 0x800000;
}  // namespace eventFlags

struct KeyEvent {
    uint16_t keyCode = 0;
    bool isDown = true;
    uint64_t flags = 0;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// A key event that carries the text it produces (UTF-16 code units) rather than a key; flags are 0.
struct UnicodeKeyEvent {
    std::u16string text;
    bool isDown = true;
    friend bool operator==(const UnicodeKeyEvent&, const UnicodeKeyEvent&) = default;
};

// Auxiliary control buttons (media keys) travel as system-defined events of this subtype.
inline constexpr int64_t auxControlButtonsSubtype = 8;

// Key types of the media keys, carried in bits 16 and up of data1.
namespace mediaKeyType {
inline constexpr int64_t soundUp = 0;
inline constexpr int64_t soundDown = 1;
inline constexpr int64_t mute = 7;
inline constexpr int64_t play = 16;
inline constexpr int64_t next = 17;
inline constexpr int64_t previous = 18;
}  // namespace mediaKeyType

// data1 = key type << 16 | key state << 8 | repeat flag; key state 0x0A is down, 0x0B up.
struct SystemDefinedEvent {
    uint64_t modifierFlags = 0;
    int64_t subtype = auxControlButtonsSubtype;
    int64_t data1 = 0;
    int64_t data2 = -1;
    friend bool operator==(const SystemDefinedEvent&, const SystemDefinedEvent&) = default;
};

inline constexpr int64_t mediaKeyDownState = 0x0A;
inline constexpr int64_t mediaKeyUpState = 0x0B;

// Where synthetic input goes. Posting is synchronous and never reports failure: events that cannot
// be delivered (no display, no permission) are dropped without notice.
class EventPoster {
  public:
    virtual ~EventPoster() = default;

    virtual void postMouse(const MouseEvent& event) = 0;
    virtual void postScrollWheel(const ScrollWheelEvent& event) = 0;
    virtual void postKey(const KeyEvent& event) = 0;
    virtual void postUnicodeKey(const UnicodeKeyEvent& event) = 0;
    virtual void postSystemDefined(const SystemDefinedEvent& event) = 0;

    // Fills out with the bounds of the active displays, in the system's order, and returns how many
    // it wrote (at most out.size()). Called on every motion, so it must be cheap.
    virtual std::size_t activeDisplays(std::span<Rect> out) = 0;
    // The system pointer position; nothing when it cannot be read.
    virtual std::optional<Point> pointerLocation() = 0;
    // Seconds within which a second press counts as a double click.
    virtual double doubleClickInterval() = 0;
};

}  // namespace tovelo
