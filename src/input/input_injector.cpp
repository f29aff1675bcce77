#include "input/input_injector.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include "platform/text/text_segmentation.hpp"

namespace tovelo {
namespace {

constexpr double basePointWindow = 0.15;   // seconds; within it motion builds on the position we posted
constexpr double doubleClickRadius = 6.0;  // points
constexpr double edgeInset = 0.25;         // points; keeps a clamped position inside its display
constexpr std::size_t maxDisplays = 16;
constexpr Rect fallbackDisplay{0, 0, 1920, 1080};
constexpr uint64_t arrowKeyFlags = eventFlags::numericPad | eventFlags::secondaryFn;
constexpr uint64_t mediaPressFlags = 0xA00;
constexpr uint64_t mediaReleaseFlags = 0xB00;

struct ButtonEvents {
    MouseEventType press;
    MouseEventType release;
    int64_t number;
};

ButtonEvents eventsOf(MouseButton button) {
    switch (button) {
        case MouseButton::left:
            return {MouseEventType::leftMouseDown, MouseEventType::leftMouseUp, 0};
        case MouseButton::right:
            return {MouseEventType::rightMouseDown, MouseEventType::rightMouseUp, 1};
        case MouseButton::middle:
            break;
    }
    return {MouseEventType::otherMouseDown, MouseEventType::otherMouseUp, 2};
}

// -v limited to the signed 32-bit range, without overflowing on the most negative 64-bit value.
int32_t negatedWheel(int64_t v) {
    return static_cast<int32_t>(-std::clamp<int64_t>(v, -2147483647LL, 2147483648LL));
}

// UTF-16 code units of a UTF-8 text; an ill-formed byte stands for U+FFFD.
std::u16string utf16Units(std::string_view utf8) {
    std::u16string units;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        char32_t cp = 0xFFFD;
        std::size_t length = 1;
        std::size_t extra = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, cp = lead & 0x07, minimum = 0x10000;
        }
        if (extra > 0) {
            bool wellFormed = i + extra < utf8.size();
            for (std::size_t k = 1; wellFormed && k <= extra; ++k) {
                const auto next = static_cast<uint8_t>(utf8[i + k]);
                if ((next & 0xC0) != 0x80) wellFormed = false;
                cp = (cp << 6) | (next & 0x3F);
            }
            if (wellFormed && cp >= minimum && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
                length = extra + 1;
            } else {
                cp = 0xFFFD;
            }
        }
        if (cp >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return units;
}

}  // namespace

double InputInjector::systemUptime() {
    // steady_clock is CLOCK_MONOTONIC on Linux: seconds since boot, never going backwards.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

InputInjector::InputInjector(std::shared_ptr<EventPoster> poster, UptimeSource uptime)
    : poster_(std::move(poster)), uptime_(std::move(uptime)) {}

Point InputInjector::currentLocation() {
    return poster_->pointerLocation().value_or(Point{});
}

Point InputInjector::clampToDisplays(Point target, Point previous) {
    std::array<Rect, maxDisplays> displays;
    const std::size_t count = poster_->activeDisplays(displays);
    for (std::size_t i = 0; i < count; ++i)
        if (displays[i].contains(target)) return target;

    Rect bounds = count > 0 ? displays[0] : fallbackDisplay;
    for (std::size_t i = 0; i < count; ++i) {
        if (displays[i].contains(previous)) {
            bounds = displays[i];
            break;
        }
    }
    return {std::min(std::max(target.x, bounds.minX()), bounds.maxX() - edgeInset),
            std::min(std::max(target.y, bounds.minY()), bounds.maxY() - edgeInset)};
}

void InputInjector::moveBy(double dx, double dy) {
    // A non-finite delta has no position to go to; dropping it keeps the state sound.
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    const double now = uptime_();
    const Point base = (now - lastMove_ < basePointWindow && tracked_) ? *tracked_ : currentLocation();
    const Point target = clampToDisplays({base.x + dx, base.y + dy}, base);
    tracked_ = target;
    lastMove_ = now;

    MouseEvent event;
    event.location = target;
    if (heldButtons_.contains(MouseButton::left)) {
        event.type = MouseEventType::leftMouseDragged, event.buttonNumber = 0;
    } else if (heldButtons_.contains(MouseButton::right)) {
        event.type = MouseEventType::rightMouseDragged, event.buttonNumber = 1;
    } else if (heldButtons_.contains(MouseButton::middle)) {
        event.type = MouseEventType::otherMouseDragged, event.buttonNumber = 2;
    } else {
        event.type = MouseEventType::mouseMoved, event.buttonNumber = 0;
    }

    // Report whole points actually travelled; the fraction waits until it adds up.
    const double sumX = deltaResidual_.x + (target.x - base.x);
    const double sumY = deltaResidual_.y + (target.y - base.y);
    const double wholeX = std::trunc(sumX);
    const double wholeY = std::trunc(sumY);
    deltaResidual_ = {sumX - wholeX, sumY - wholeY};
    event.deltaX = static_cast<int64_t>(wholeX);
    event.deltaY = static_cast<int64_t>(wholeY);

    if (event.type != MouseEventType::mouseMoved) event.clickState = clickCount_;
    poster_->postMouse(event);
}

void InputInjector::registerClick(MouseButton button, Point point) {
    const double now = uptime_();
    const bool continuesRun =
        lastClickButton_ == button && now - lastClickTime_ < poster_->doubleClickInterval() &&
        std::hypot(point.x - lastClickPoint_.x, point.y - lastClickPoint_.y) < doubleClickRadius;
    clickCount_ = continuesRun ? std::min<int64_t>(clickCount_ + 1, 3) : 1;
    lastClickButton_ = button;
    lastClickTime_ = now;
    lastClickPoint_ = point;
}

void InputInjector::postButton(MouseButton button, bool isDown, Point point) {
    const ButtonEvents events = eventsOf(button);
    MouseEvent event;
    event.type = isDown ? events.press : events.release;
    event.location = point;
    event.buttonNumber = events.number;
    event.clickState = clickCount_;
    poster_->postMouse(event);
}

void InputInjector::setButton(MouseButton button, bool isDown) {
    const Point point = currentLocation();
    if (isDown) {
        registerClick(button, point);
        heldButtons_.insert(button);
    } else {
        heldButtons_.erase(button);
    }
    postButton(button, isDown, point);
}

void InputInjector::click(MouseButton button, int count) {
    const Point point = currentLocation();
    registerClick(button, point);
    if (count >= 2) clickCount_ = std::min(count, 3);
    postButton(button, true, point);
    postButton(button, false, point);
}

void InputInjector::scroll(int64_t dx, int64_t dy, std::optional<ScrollPhase> phase) {
    ScrollWheelEvent event;
    event.wheel1 = negatedWheel(dy);
    event.wheel2 = negatedWheel(dx);
    if (phase) {
        switch (*phase) {
            case ScrollPhase::began:
                event.phase = ScrollWheelPhase::began;
                break;
            case ScrollPhase::changed:
                event.phase = ScrollWheelPhase::changed;
                break;
            case ScrollPhase::ended:
                event.phase = ScrollWheelPhase::ended;
                break;
        }
    }
    poster_->postScrollWheel(event);
}

void InputInjector::postUnicodeCharacter(std::string_view character) {
    // All code units of the character travel together, so a composed emoji stays one character.
    std::u16string units = utf16Units(character);
    if (units.empty()) return;
    poster_->postUnicodeKey({units, true});
    poster_->postUnicodeKey({std::move(units), false});
}

void InputInjector::typeText(std::string_view text) {
    for (const std::string& character : text::graphemeClusters(text)) {
        if (character == "\n" || character == "\r" || character == "\r\n") {
            pressKey(KeyboardKey::returnKey, {});
        } else if (character == "\t") {
            pressKey(KeyboardKey::tab, {});
        } else {
            postUnicodeCharacter(character);
        }
    }
}

void InputInjector::pressKey(KeyboardKey key, KeyModifiers modifiers) {
    uint64_t flags = 0;
    if (modifiers.contains(KeyModifiers::shift)) flags |= eventFlags::shift;
    if (modifiers.contains(KeyModifiers::control)) flags |= eventFlags::control;
    if (modifiers.contains(KeyModifiers::option)) flags |= eventFlags::alternate;
    if (modifiers.contains(KeyModifiers::command)) flags |= eventFlags::command;

    uint16_t code = virtualKey::returnKey;
    switch (key) {
        case KeyboardKey::returnKey:
            code = virtualKey::returnKey;
            break;
        case KeyboardKey::backspace:
            code = virtualKey::backspace;
            break;
        case KeyboardKey::escape:
            code = virtualKey::escape;
            break;
        case KeyboardKey::tab:
            code = virtualKey::tab;
            break;
        case KeyboardKey::left:
            code = virtualKey::left, flags |= arrowKeyFlags;
            break;
        case KeyboardKey::right:
            code = virtualKey::right, flags |= arrowKeyFlags;
            break;
        case KeyboardKey::up:
            code = virtualKey::up, flags |= arrowKeyFlags;
            break;
        case KeyboardKey::down:
            code = virtualKey::down, flags |= arrowKeyFlags;
            break;
    }
    poster_->postKey({code, true, flags});
    poster_->postKey({code, false, flags});
}

void InputInjector::pressMediaKey(MediaKey key) {
    int64_t type = mediaKeyType::play;
    switch (key) {
        case MediaKey::playPause:
            type = mediaKeyType::play;
            break;
        case MediaKey::next:
            type = mediaKeyType::next;
            break;
        case MediaKey::previous:
            type = mediaKeyType::previous;
            break;
        case MediaKey::volumeUp:
            type = mediaKeyType::soundUp;
            break;
        case MediaKey::volumeDown:
            type = mediaKeyType::soundDown;
            break;
        case MediaKey::mute:
            type = mediaKeyType::mute;
            break;
    }
    poster_->postSystemDefined(
        {mediaPressFlags, auxControlButtonsSubtype, (type << 16) | (mediaKeyDownState << 8), -1});
    poster_->postSystemDefined(
        {mediaReleaseFlags, auxControlButtonsSubtype, (type << 16) | (mediaKeyUpState << 8), -1});
}

void InputInjector::releaseAllButtons() {
    if (heldButtons_.empty()) return;
    const Point point = currentLocation();
    for (MouseButton button : heldButtons_) postButton(button, false, point);
    heldButtons_.clear();
}

}  // namespace tovelo
