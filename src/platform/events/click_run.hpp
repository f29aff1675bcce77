// Applications count double and triple clicks from the timing of the presses they see. This keeps the run of
// presses a window system has been sent, so a press announced as the second or third click of a run can be
// preceded by the clicks the window system has not seen yet.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tovelo {

class ClickRun {
  public:
    // Clicks to post before a press of button whose click count is clickCount (capped at 3).
    int missingClicksBefore(int button, int64_t clickCount, double now, double interval) const {
        const int seen = continuesRun(button, now, interval) ? runLength_ : 0;
        const int wanted = static_cast<int>(std::clamp<int64_t>(clickCount, 1, 3)) - 1;
        return std::max(0, wanted - seen);
    }

    // Records a press that was posted at now.
    void notePress(int button, double now, double interval) {
        runLength_ = continuesRun(button, now, interval) ? runLength_ + 1 : 1;
        lastButton_ = button;
        lastPress_ = now;
    }

  private:
    bool continuesRun(int button, double now, double interval) const {
        return runLength_ > 0 && lastButton_ == button && now - lastPress_ < interval;
    }

    int runLength_ = 0;
    int lastButton_ = 0;
    double lastPress_ = 0;
};

}  // namespace tovelo
