#include "input/input_injector.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "base/utf8.hpp"
#include "input/key_chords.hpp"
#include "platform/dispatch/clock.hpp"
#include "platform/text/text_segmentation.hpp"

namespace tovelo {
namespace {

constexpr double basePointWindow = 0.15;   // seconds; within it motion builds on the position we posted
constexpr double edgeInset = 0.25;         // pixels; keeps a clamped position inside its display
constexpr std::size_t maxDisplays = 16;
constexpr Rect fallbackDisplay{0, 0, 1920, 1080};

int32_t clampedToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

double InputInjector::systemUptime() {
    return monotonicSeconds();
}

InputInjector::InputInjector(std::shared_ptr<EventPoster> poster, UptimeSource uptime)
    : poster_(std::move(poster)), uptime_(std::move(uptime)) {}

Point InputInjector::currentLocation() {
    if (!poster_->readsPositions()) return relativePosition_;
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
    const double scale = poster_->pixelsPerPoint();
    dx *= scale, dy *= scale;

    PointerMotion motion;
    if (poster_->readsPositions()) {
        const double now = uptime_();
        const Point base = (now - lastMove_ < basePointWindow && tracked_) ? *tracked_ : currentLocation();
        const Point target = clampToDisplays({base.x + dx, base.y + dy}, base);
        tracked_ = target;
        lastMove_ = now;
        motion.target = target;
        motion.delta = {target.x - base.x, target.y - base.y};
    } else {
        // The compositor places and clamps the pointer; only the motion itself is ours to say.
        motion.delta = {dx, dy};
        relativePosition_ = {relativePosition_.x + dx, relativePosition_.y + dy};
    }

    // Whole pixels actually travelled; the fraction waits until it adds up.
    const double sumX = deltaResidual_.x + motion.delta.x;
    const double sumY = deltaResidual_.y + motion.delta.y;
    const double wholeX = std::trunc(sumX);
    const double wholeY = std::trunc(sumY);
    deltaResidual_ = {sumX - wholeX, sumY - wholeY};
    motion.wholeDx = static_cast<int64_t>(wholeX);
    motion.wholeDy = static_cast<int64_t>(wholeY);

    // Left wins over right, right over middle.
    for (MouseButton button : {MouseButton::left, MouseButton::right, MouseButton::middle}) {
        if (heldButtons_.contains(button)) {
            motion.dragButton = button;
            break;
        }
    }
    poster_->postMotion(motion);
}

void InputInjector::press(MouseButton button, Point point, int64_t clickCount) {
    const double now = uptime_();
    const ClickRule rule = poster_->clickRule();
    for (int i = clickRun_.missingClicksBefore(button, clickCount, now, rule, point); i > 0; --i) {
        clickCount_ = clickRun_.notePress(button, now, rule, point);
        postButton(button, true, point);
        postButton(button, false, point);
    }
    clickCount_ = clickRun_.notePress(button, now, rule, point);
    if (clickCount >= 2) clickCount_ = std::min<int64_t>(clickCount, 3);
    postButton(button, true, point);
}

void InputInjector::postButton(MouseButton button, bool isDown, Point point) {
    ButtonEvent event;
    event.button = button;
    event.isDown = isDown;
    event.clickCount = clickCount_;
    if (poster_->readsPositions()) event.location = point;
    poster_->postButton(event);
}

void InputInjector::setButton(MouseButton button, bool isDown) {
    const Point point = currentLocation();
    if (isDown) {
        heldButtons_.insert(button);
        press(button, point, 0);
    } else {
        heldButtons_.erase(button);
        postButton(button, false, point);
    }
}

void InputInjector::click(MouseButton button, int count) {
    const Point point = currentLocation();
    press(button, point, count);
    postButton(button, false, point);
}

void InputInjector::scroll(int64_t dx, int64_t dy, std::optional<ScrollPhase> phase) {
    ScrollEvent event;
    event.dx = clampedToInt32(dx);
    event.dy = clampedToInt32(dy);
    event.phase = phase;
    poster_->postScroll(event);
}

void InputInjector::typeText(std::string_view text) {
    // Backends are promised well-formed UTF-8; an ill-formed byte stands for U+FFFD.
    std::string wellFormed;
    if (!utf8::isValid(utf8::asBytes(text))) {
        wellFormed = utf8::decodeLossy(utf8::asBytes(text));
        text = wellFormed;
    }
    for (std::string& character : text::graphemeClusters(text)) {
        if (character == "\n" || character == "\r" || character == "\r\n") {
            poster_->postKey({KeyboardKey::returnKey, {}});
        } else if (character == "\t") {
            poster_->postKey({KeyboardKey::tab, {}});
        } else {
            // A character of several code points (an emoji with a skin tone) travels whole.
            poster_->postGrapheme({std::move(character)});
        }
    }
}

void InputInjector::pressKey(KeyboardKey key, KeyModifiers modifiers) {
    for (const KeyStroke& stroke : strokesForKey(key, modifiers)) poster_->postKey(stroke);
}

void InputInjector::pressMediaKey(MediaKey key) {
    poster_->postMediaKey(key);
}

void InputInjector::releaseAllButtons() {
    if (heldButtons_.empty()) return;
    const Point point = currentLocation();
    for (MouseButton button : heldButtons_) postButton(button, false, point);
    heldButtons_.clear();
}

}  // namespace tovelo
