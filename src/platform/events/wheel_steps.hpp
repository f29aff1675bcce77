// Wheel scrolling goes out in whole steps; pixel distances are gathered here and given out one step per
// pixelsPerWheelStep, keeping the remainder so slow scrolling still scrolls and nothing is lost.
#pragma once

#include <algorithm>
#include <cstdint>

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
    Steps add(int32_t dx, int32_t dy) { return {take(verticalPixels_, dy), take(horizontalPixels_, dx)}; }

  private:
    static int64_t take(int64_t& pixels, int32_t added) {
        pixels += added;
        const int64_t steps = pixels / pixelsPerWheelStep;  // toward zero: the remainder keeps its sign
        pixels -= steps * pixelsPerWheelStep;
        return std::clamp(steps, -maxWheelStepsPerEvent, maxWheelStepsPerEvent);
    }

    int64_t verticalPixels_ = 0;
    int64_t horizontalPixels_ = 0;
};

}  // namespace tovelo
