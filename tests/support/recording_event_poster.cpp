#include "support/recording_event_poster.hpp"

#include <algorithm>

namespace tovelo {

void RecordingEventPoster::postMotion(const PointerMotion& motion) {
    events.emplace_back(motion);
    if (pointerFollowsEvents && motion.target) pointer = motion.target;
}

void RecordingEventPoster::postButton(const ButtonEvent& event) {
    events.emplace_back(event);
    if (pointerFollowsEvents && event.location) pointer = event.location;
}

std::size_t RecordingEventPoster::activeDisplays(std::span<Rect> out) {
    if (!positionsReadable) return 0;
    const std::size_t count = std::min(out.size(), displays.size());
    std::copy_n(displays.begin(), count, out.begin());
    return count;
}

std::optional<Point> RecordingEventPoster::pointerLocation() {
    if (!positionsReadable) return std::nullopt;
    return pointer;
}

}  // namespace tovelo
