// Applications count double and triple clicks from the presses they see: the same button again within the
// double-click time and, where the pointer position is known, without moving beyond the double-click
// distance. This keeps the run of presses a window system has been sent, so a press announced as the second
// or third click of a run can be preceded by the clicks the window system has not seen yet.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace tovelo {

// Pixels the pointer may move between the clicks of a run, as GTK and Qt assume without a desktop's word.
inline constexpr double defaultDoubleClickDistance = 5;

// Where a press happened, in pixels.
struct ClickPlace {
    int x = 0;
    int y = 0;
};

class ClickRun {
  public:
    // Clicks to post before a press of button (at a place, where known) whose click count is clickCount
    // (capped at 3).
    int missingClicksBefore(int button, int64_t clickCount, double now, double interval,
                            std::optional<ClickPlace> at = std::nullopt,
                            double distance = defaultDoubleClickDistance) const {
        const int seen = continuesRun(button, now, interval, at, distance) ? runLength_ : 0;
        const int wanted = static_cast<int>(std::clamp<int64_t>(clickCount, 1, 3)) - 1;
        return std::max(0, wanted - seen);
    }

    // Posts through click (a press and release of button) the clicks a press of button is missing, and
    // records them and the press itself, which the caller then posts.
    template <typename Click>
    void beginPress(int button, int64_t clickCount, double now, double interval, Click&& click,
                    std::optional<ClickPlace> at = std::nullopt,
                    double distance = defaultDoubleClickDistance) {
        for (int i = missingClicksBefore(button, clickCount, now, interval, at, distance); i > 0; --i) {
            click();
            notePress(button, now, interval, at, distance);
        }
        notePress(button, now, interval, at, distance);
    }

    // Records a press that was posted at now.
    void notePress(int button, double now, double interval, std::optional<ClickPlace> at = std::nullopt,
                   double distance = defaultDoubleClickDistance) {
        runLength_ = continuesRun(button, now, interval, at, distance) ? runLength_ + 1 : 1;
        lastButton_ = button;
        lastPress_ = now;
        lastPlace_ = at;
    }

  private:
    bool continuesRun(int button, double now, double interval, std::optional<ClickPlace> at,
                      double distance) const {
        if (runLength_ == 0 || lastButton_ != button || now - lastPress_ >= interval) return false;
        return !at || !lastPlace_ || std::hypot(at->x - lastPlace_->x, at->y - lastPlace_->y) <= distance;
    }

    int runLength_ = 0;
    int lastButton_ = 0;
    double lastPress_ = 0;
    std::optional<ClickPlace> lastPlace_;
};

}  // namespace tovelo
