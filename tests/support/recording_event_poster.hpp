// Test double of the event poster: keeps every posted event in order and answers the display list,
// pointer position and double-click interval that a test sets.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "input/events/event_poster.hpp"

namespace tovelo {

using PostedEvent = std::variant<PointerMotion, ButtonEvent, ScrollEvent, KeyStroke, Grapheme, MediaKey>;

class RecordingEventPoster final : public EventPoster {
  public:
    std::vector<PostedEvent> events;
    std::vector<Rect> displays;
    // Like a real pointer, it moves to the target of every posted motion and the location of every
    // button event, unless a test clears pointerFollowsEvents to stand for a stuck pointer.
    std::optional<Point> pointer = Point{};
    bool pointerFollowsEvents = true;
    // Cleared, it stands for a backend that cannot read positions (as on Wayland).
    bool positionsReadable = true;
    double interval = 0.5;  // seconds
    double distance = 6;    // pixels
    double scale = 1.0;     // pixels per point

    void postMotion(const PointerMotion& motion) override;
    void postButton(const ButtonEvent& event) override;
    void postScroll(const ScrollEvent& event) override { events.emplace_back(event); }
    void postKey(const KeyStroke& stroke) override { events.emplace_back(stroke); }
    void postGrapheme(const Grapheme& grapheme) override { events.emplace_back(grapheme); }
    void postMediaKey(MediaKey key) override { events.emplace_back(key); }

    bool readsPositions() const override { return positionsReadable; }
    std::size_t activeDisplays(std::span<Rect> out) override;
    std::optional<Point> pointerLocation() override;
    ClickRule clickRule() override { return {interval, distance}; }
    double pixelsPerPoint() override { return scale; }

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
