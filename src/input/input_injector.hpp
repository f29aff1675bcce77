// Turns decoded phone input into synthetic pointer, button, scroll and keyboard events, keeping the
// little state a real pointing device keeps: held buttons, the click count and the fraction of motion not
// yet posted in the whole steps the backend takes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "input/events/event_poster.hpp"
#include "input/input_operations.hpp"

namespace tovelo {

class InputInjector final : public InputOperations {
  public:
    using UptimeSource = std::function<double()>;  // seconds since boot

    static double systemUptime();

    explicit InputInjector(std::shared_ptr<EventPoster> poster, UptimeSource uptime = systemUptime);

    void moveBy(double dx, double dy) override;
    void setButton(MouseButton button, bool isDown) override;
    void click(MouseButton button, int count) override;
    void scroll(int64_t dx, int64_t dy, std::optional<ScrollPhase> phase = std::nullopt) override;
    void typeText(std::string_view text) override;
    void pressKey(KeyboardKey key, KeyModifiers modifiers) override;
    void pressMediaKey(MediaKey key) override;
    void releaseAllButtons() override;
    uint64_t untypedCharacters() const override { return poster_->untypedCharacters(); }
    void watchUntypedCharacters(std::function<void(uint64_t)> handler) override {
        poster_->onUntypedCharacters(
            [poster = poster_.get(), handler = std::move(handler)] { handler(poster->untypedCharacters()); });
    }

    const std::set<MouseButton>& heldButtons() const { return heldButtons_; }
    int64_t clickCount() const { return clickCount_; }

  private:
    // The backend's form of motion, asked again only when the backend says it changed.
    const PointerForm& form() {
        const uint64_t generation = poster_->pointerFormGeneration();
        if (generation != formGeneration_) refreshForm(generation);
        return form_;
    }
    void refreshForm(uint64_t generation);
    Point currentLocation();
    // Posts a press (announced as the clickCount-th click of a run, 0 for as the run has it) and the clicks
    // before it that the window system has not seen.
    void press(MouseButton button, Point point, int64_t clickCount);
    void postButton(MouseButton button, bool isDown);

    std::shared_ptr<EventPoster> poster_;
    UptimeSource uptime_;
    std::set<MouseButton> heldButtons_;
    ClickRun clickRun_;
    int64_t clickCount_ = 1;  // of the last press, which its release repeats
    PointerForm form_;
    uint64_t formGeneration_ = 0;
    Point deltaResidual_;  // what the backend's whole steps have not carried yet
    // Where the compositor of a relative backend would have the pointer, had nothing else moved it: the sum
    // of the motion posted, so a second press far from the first still starts a new run of clicks.
    Point relativePosition_;
};

}  // namespace tovelo
