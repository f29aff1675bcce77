// Test double of the event poster: keeps every posted event in order and answers the form of motion, pointer
// position and double-click interval that a test sets.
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
    // Where a backend that places the pointer has it (form.absolute); it stays put unless a test moves it.
    std::optional<Point> pointer = Point{};
    double interval = 0.5;  // seconds
    double distance = 6;    // pixels
    int formReads = 0;      // how often the form was asked for

    // Changes the form as a backend does when its desktop changes.
    void setForm(PointerForm form) {
        form_ = form;
        pointerFormChanged();
    }

    void postMotion(const PointerMotion& motion) override { events.emplace_back(motion); }
    void postButton(const ButtonEvent& event) override { events.emplace_back(event); }
    void postScroll(const ScrollEvent& event) override { events.emplace_back(event); }
    void postKey(const KeyStroke& stroke) override { events.emplace_back(stroke); }
    void postGrapheme(const Grapheme& grapheme) override { events.emplace_back(grapheme); }
    void postMediaKey(MediaKey key) override { events.emplace_back(key); }

    PointerForm pointerForm() override {
        ++formReads;
        return form_;
    }
    std::optional<Point> pointerLocation() override { return form_.absolute ? pointer : std::nullopt; }
    ClickRule clickRule() override { return {interval, distance}; }

    // The posted events of one kind, in order.
    template <typename Event>
    std::vector<Event> eventsOf() const {
        std::vector<Event> result;
        for (const auto& e : events)
            if (const auto* found = std::get_if<Event>(&e)) result.push_back(*found);
        return result;
    }

  private:
    PointerForm form_;
};

}  // namespace tovelo
