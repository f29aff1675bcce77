// Wheel scrolling goes out in whole steps; pixel distances are gathered here and given out one step per
// pixelsPerWheelStep. Within a gesture the remainder is kept, so slow gestures still scroll; a gesture starts
// from nothing and its end rounds what is left, so a short flick scrolls once and what one gesture left over
// never adds to the next. Turning back drops what was gathered the other way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "input/events/event_vocabulary.hpp"

namespace tovelo {

// 40 pixels make one step: a wheel step of desktop toolkits moves about three lines, close to what a pixel
// distance of that length moves on the phone.
inline constexpr int64_t pixelsPerWheelStep = 40;
// A bound on the steps of one event, so an absurd distance cannot flood the window system with steps.
inline constexpr int64_t maxWheelStepsPerEvent = 1024;

class WheelSteps {
  public:
    struct Steps {
        int64_t down = 0;   // negative scrolls up
        int64_t right = 0;  // negative scrolls left
    };

    // dx, dy in pixels: positive dy scrolls down, positive dx right.
    Steps add(int32_t dx, int32_t dy, std::optional<ScrollPhase> phase = std::nullopt) {
        if (phase == ScrollPhase::began) verticalPixels_ = horizontalPixels_ = 0;
        Steps steps{take(verticalPixels_, dy), take(horizontalPixels_, dx)};
        if (phase == ScrollPhase::ended) {
            steps.down += rounded(verticalPixels_);
            steps.right += rounded(horizontalPixels_);
        }
        return steps;
    }

  private:
    static int64_t take(int64_t& pixels, int32_t added) {
        if ((pixels > 0 && added < 0) || (pixels < 0 && added > 0)) pixels = 0;
        pixels += added;
        const int64_t steps = pixels / pixelsPerWheelStep;  // toward zero: the remainder keeps its sign
        pixels -= steps * pixelsPerWheelStep;
        return std::clamp(steps, -maxWheelStepsPerEvent, maxWheelStepsPerEvent);
    }

    // Half a step or more at a gesture's end is a step; the rest is dropped.
    static int64_t rounded(int64_t& pixels) {
        const int64_t step =
            2 * pixels >= pixelsPerWheelStep ? 1 : (2 * pixels <= -pixelsPerWheelStep ? -1 : 0);
        pixels = 0;
        return step;
    }

    int64_t verticalPixels_ = 0;
    int64_t horizontalPixels_ = 0;
};

}  // namespace tovelo
