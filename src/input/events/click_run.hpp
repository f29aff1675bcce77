// Applications count double and triple clicks from the presses they see: the same button again within the
// double-click time and, where the pointer position is known, without moving beyond the double-click
// distance. The injector keeps the one run of presses it has posted, so the count it announces is the count
// applications see, and a click announced as the second or third of a run can be preceded by the clicks the
// window system has not seen yet.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "input/events/event_vocabulary.hpp"

namespace tovelo {

// How a desktop tells a double click: the seconds between presses and the pixels the pointer may move
// between them (a distance equal to it still counts).
struct ClickRule {
    double interval = 0.4;
    double distance = 5;  // GTK's and Qt's default where a desktop says nothing
};

class ClickRun {
  public:
    // Clicks to post before a press of button (at a place, where known) whose click count is clickCount
    // (capped at 3).
    int missingClicksBefore(MouseButton button, int64_t clickCount, double now, const ClickRule& rule,
                            std::optional<Point> at = std::nullopt) const {
        const int seen = continuesRun(button, now, rule, at) ? runLength_ : 0;
        const int wanted = static_cast<int>(std::clamp<int64_t>(clickCount, 1, 3)) - 1;
        return std::max(0, wanted - seen);
    }

    // Records a press that was posted at now; answers its click count (1 to 3).
    int64_t notePress(MouseButton button, double now, const ClickRule& rule, std::optional<Point> at = std::nullopt) {
        runLength_ = continuesRun(button, now, rule, at) ? runLength_ + 1 : 1;
        lastButton_ = button;
        lastPress_ = now;
        lastPlace_ = at;
        return std::min<int64_t>(runLength_, 3);
    }

  private:
    bool continuesRun(MouseButton button, double now, const ClickRule& rule, std::optional<Point> at) const {
        if (runLength_ == 0 || lastButton_ != button || now - lastPress_ >= rule.interval) return false;
        return !at || !lastPlace_ || std::hypot(at->x - lastPlace_->x, at->y - lastPlace_->y) <= rule.distance;
    }

    int64_t runLength_ = 0;
    MouseButton lastButton_ = MouseButton::left;
    double lastPress_ = 0;
    std::optional<Point> lastPlace_;
};

}  // namespace tovelo
