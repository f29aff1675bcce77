#include "platform/events/recording_event_poster.hpp"

#include <algorithm>

namespace tovelo {

void RecordingEventPoster::postMouse(const MouseEvent& event) {
    events.emplace_back(event);
    if (pointerFollowsEvents) pointer = event.location;
}

std::size_t RecordingEventPoster::activeDisplays(std::span<Rect> out) {
    const std::size_t count = std::min(out.size(), displays.size());
    std::copy_n(displays.begin(), count, out.begin());
    return count;
}

}  // namespace tovelo
