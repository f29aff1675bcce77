#include "input/input_injector.hpp"

#include <algorithm>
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

int32_t clampedToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

double InputInjector::systemUptime() {
    return monotonicSeconds();
}

InputInjector::InputInjector(std::shared_ptr<EventPoster> poster, UptimeSource uptime)
    : poster_(std::move(poster)), uptime_(std::move(uptime)) {}

void InputInjector::refreshForm(uint64_t generation) {
    formGeneration_ = generation;
    form_ = poster_->pointerForm();
    deltaResidual_ = {};
}

Point InputInjector::currentLocation() {
    if (!form().absolute) return relativePosition_;
    return poster_->pointerLocation().value_or(Point{});
}

void InputInjector::moveBy(double dx, double dy) {
    // A non-finite delta has no position to go to; dropping it keeps the state sound.
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    const PointerForm& f = form();
    dx *= f.pixelsPerPoint, dy *= f.pixelsPerPoint;

    PointerMotion motion;
    if (f.step > 0) {
        // Whole steps only; the fraction waits until it adds up.
        const double sumX = deltaResidual_.x + dx;
        const double sumY = deltaResidual_.y + dy;
        const double wholeX = std::trunc(sumX / f.step) * f.step;
        const double wholeY = std::trunc(sumY / f.step) * f.step;
        deltaResidual_ = {sumX - wholeX, sumY - wholeY};
        motion.delta = {wholeX, wholeY};
    } else {
        motion.delta = {dx, dy};
    }
    // Where the compositor places the pointer, the sum of the motion stands for its position at presses.
    if (!f.absolute) relativePosition_ = {relativePosition_.x + dx, relativePosition_.y + dy};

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
        postButton(button, true);
        postButton(button, false);
    }
    clickCount_ = clickRun_.notePress(button, now, rule, point);
    if (clickCount >= 2) clickCount_ = std::min<int64_t>(clickCount, 3);
    postButton(button, true);
}

void InputInjector::postButton(MouseButton button, bool isDown) {
    ButtonEvent event;
    event.button = button;
    event.isDown = isDown;
    event.clickCount = clickCount_;
    poster_->postButton(event);
}

void InputInjector::setButton(MouseButton button, bool isDown) {
    if (isDown) {
        heldButtons_.insert(button);
        press(button, currentLocation(), 0);
    } else {
        heldButtons_.erase(button);
        postButton(button, false);
    }
}

void InputInjector::click(MouseButton button, int count) {
    press(button, currentLocation(), count);
    postButton(button, false);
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
    for (MouseButton button : heldButtons_) postButton(button, false);
    heldButtons_.clear();
}

}  // namespace tovelo
