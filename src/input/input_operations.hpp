// What the server asks of input injection, one operation per kind of phone input. The injector (a layer
// above) implements it; server tests substitute a recorder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "input/events/event_vocabulary.hpp"

namespace tovelo {

class InputOperations {
  public:
    virtual ~InputOperations() = default;

    virtual void moveBy(double dx, double dy) = 0;  // points
    virtual void setButton(MouseButton button, bool isDown) = 0;
    virtual void click(MouseButton button, int count) = 0;  // count 0 to 255
    virtual void scroll(int64_t dx, int64_t dy,
                        std::optional<ScrollPhase> phase = std::nullopt) = 0;  // pixels
    virtual void typeText(std::string_view text) = 0;                          // UTF-8
    virtual void pressKey(KeyboardKey key, KeyModifiers modifiers) = 0;
    virtual void pressMediaKey(MediaKey key) = 0;
    virtual void releaseAllButtons() = 0;
    // Characters of typed text skipped so far because nothing on this desktop types them exactly.
    virtual uint64_t untypedCharacters() const { return 0; }
    // Before input is injected: hands the count to handler whenever it grows, on the thread that counted
    // (a backend may type on a thread of its own).
    virtual void watchUntypedCharacters(std::function<void(uint64_t)> handler) { (void)handler; }
};

}  // namespace tovelo
