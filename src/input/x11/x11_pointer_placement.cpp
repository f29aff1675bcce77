#include "input/x11/x11_pointer_placement.hpp"

#include <algorithm>

namespace tovelo {
namespace {

constexpr double edgeInset = 0.25;  // pixels; keeps a clamped position inside its display
constexpr Rect fallbackDisplay{0, 0, 1920, 1080};

}  // namespace

Point X11PointerPlacement::clampToDisplays(Point target, Point previous, std::span<const Rect> displays) {
    for (const Rect& display : displays)
        if (display.contains(target)) return target;

    Rect bounds = displays.empty() ? fallbackDisplay : displays.front();
    for (const Rect& display : displays) {
        if (display.contains(previous)) {
            bounds = display;
            break;
        }
    }
    return {std::min(std::max(target.x, bounds.minX()), bounds.maxX() - edgeInset),
            std::min(std::max(target.y, bounds.minY()), bounds.maxY() - edgeInset)};
}

}  // namespace tovelo
