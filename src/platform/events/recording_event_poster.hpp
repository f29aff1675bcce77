// Test double of the event poster: keeps every posted event in order and answers the display list,
// pointer position and double-click interval that a test sets.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "platform/events/event_poster.hpp"

namespace tovelo {

using PostedEvent = std::variant<MouseEvent, ScrollWheelEvent, KeyEvent, UnicodeKeyEvent, SystemDefinedEvent>;

class RecordingEventPoster final : public EventPoster {
  public:
    std::vector<PostedEvent> events;
    std::vector<Rect> displays;
    // Like a real pointer, it moves to the location of every posted mouse event unless a test
    // clears pointerFollowsEvents to stand for a stuck pointer.
    std::optional<Point> pointer = Point{};
    bool pointerFollowsEvents = true;
    double interval = 0.5;  // seconds

    void postMouse(const MouseEvent& event) override;
    void postScrollWheel(const ScrollWheelEvent& event) override { events.emplace_back(event); }
    void postKey(const KeyEvent& event) override { events.emplace_back(event); }
    void postUnicodeKey(const UnicodeKeyEvent& event) override { events.emplace_back(event); }
    void postSystemDefined(const SystemDefinedEvent& event) override { events.emplace_back(event); }

    std::size_t activeDisplays(std::span<Rect> out) override;
    std::optional<Point> pointerLocation() override { return pointer; }
    double doubleClickInterval() override { return interval; }

    // The posted events of one kind, in order.
    template <typename Event>
    std::vector<Event> eventsOf() const {
        std::vector<Event> result;
        for (const auto& e : events)
            if (const auto* found = std::get_if<Event>(&e)) result.push_back(*found);
        return result;
    }
};

}  // namespace tovelo
