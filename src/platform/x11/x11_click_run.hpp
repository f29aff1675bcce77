// X applications count double and triple clicks from the timing of the presses they see. This
// keeps the run of presses X has seen, so a press announced as the second or third click of a run
// can be preceded by the clicks X has not seen yet.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tovelo {

class X11ClickRun {
  public:
    // Clicks to post before a press of xButton whose click state is clickState (capped at 3).
    int missingClicksBefore(int xButton, int64_t clickState, double now, double interval) const {
        const int seen = continuesRun(xButton, now, interval) ? runLength_ : 0;
        const int wanted = static_cast<int>(std::clamp<int64_t>(clickState, 1, 3)) - 1;
        return std::max(0, wanted - seen);
    }

    // Records a press that X received at now.
    void notePress(int xButton, double now, double interval) {
        runLength_ = continuesRun(xButton, now, interval) ? runLength_ + 1 : 1;
        lastButton_ = xButton;
        lastPress_ = now;
    }

  private:
    bool continuesRun(int xButton, double now, double interval) const {
        return runLength_ > 0 && lastButton_ == xButton && now - lastPress_ < interval;
    }

    int runLength_ = 0;
    int lastButton_ = 0;
    double lastPress_ = 0;
};

}  // namespace tovelo
