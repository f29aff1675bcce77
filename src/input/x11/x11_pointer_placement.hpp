// Where the X11 backend puts the pointer for a motion. X takes absolute positions, so each motion builds on a
// base point, the position posted last while motion keeps coming and the system pointer after a pause
// (another device may have moved it), and a target off every display is pulled back inside one.
#pragma once

#include <optional>
#include <span>

#include "input/events/event_vocabulary.hpp"

namespace tovelo {

class X11PointerPlacement {
  public:
    static constexpr double basePointWindow =
        0.15;  // seconds; within it motion builds on the position posted

    // The target of a motion by delta (pixels) at now (seconds); readPointer gives the system pointer, and is
    // called only when the base point is not the position posted last.
    template <typename ReadPointer>
    Point target(Point delta, double now, std::span<const Rect> displays, ReadPointer&& readPointer) {
        const Point base = (now - lastMove_ < basePointWindow && tracked_)
                               ? *tracked_
                               : std::optional<Point>(readPointer()).value_or(Point{});
        const Point placed = clampToDisplays({base.x + delta.x, base.y + delta.y}, base, displays);
        tracked_ = placed;
        lastMove_ = now;
        return placed;
    }

    // Where target may land: unchanged when it lies on any display, otherwise pulled inside the display that
    // holds previous (or the first display, or 1920 x 1080 at the origin).
    static Point clampToDisplays(Point target, Point previous, std::span<const Rect> displays);

  private:
    std::optional<Point> tracked_;
    double lastMove_ = 0;
};

}  // namespace tovelo
