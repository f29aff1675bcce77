// The window a desktop backend's shared cases watch, as those cases ask of it: where the pointer is, the
// buttons, wheel steps, typed text and keys it saw. Each window system answers in its own terms (the
// recording Wayland client, a plain X client) and states here, in the shared terms, what it saw.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "input/events/event_poster.hpp"

namespace tovelo::testing {

class InputWitness {
  public:
    virtual ~InputWitness() = default;

    // How many events have arrived so far: the start for the questions below that look from there on.
    virtual std::size_t count() = 0;
    // What the window saw, for a failure's message.
    virtual std::string output() const = 0;

    // Types the marker (a character of every layout) and waits for it: pointer and key events reach a window
    // in the order they were posted, so the marker ends a batch.
    virtual bool waitForMarker(EventPoster& poster) = 0;
    // Where the pointer is in the window once everything posted so far has arrived; NaN when it is not known.
    virtual std::pair<double, double> pointerNow(EventPoster& poster) = 0;

    // Waits for a press or release of a button (an evdev code, 272 for the left one) from index `from` on.
    virtual bool waitForButton(int code, bool pressed, std::size_t from, double timeoutSeconds) = 0;
    // "272 pressed", "drag", … from index `from` on: buttons, and a motion while the first press is held.
    virtual std::vector<std::string> buttonsSeen(std::size_t from) = 0;
    // Whole wheel steps from index `from` on, as ("vertical", 1) for a step down or ("horizontal", -1) left.
    virtual std::vector<std::pair<std::string, int>> wheelSteps(std::size_t from) = 0;

    // Waits for a key press that types `text`.
    virtual bool waitForTyped(const std::string& text, std::size_t from, double timeoutSeconds) = 0;
    // The text typed by key presses from index `from` on.
    virtual std::string typedText(std::size_t from) = 0;
    // Waits for a press of the key whose keysym is named `keysym` ("Escape").
    virtual bool waitForKey(const std::string& keysym, std::size_t from, double timeoutSeconds) = 0;
    // Each pressed key from index `from` on as "keysym+Modifier+…" (Shift, Control, Mod1, Mod4 in that
    // order), modifier keys left out.
    virtual std::vector<std::string> strokesSeen(std::size_t from) = 0;
};

}  // namespace tovelo::testing
