// A plain X client's window as the witness of the shared desktop cases: it reads its input events as they
// arrive (so text is read with the keymap of that moment, as applications read it) and answers in the shared
// terms, stating each X equivalent where X reports differently from Wayland.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input_witness.hpp"
#include "x11_test_window.hpp"

namespace tovelo::testing {

class X11InputWitness : public InputWitness {
  public:
    explicit X11InputWitness(const std::string& displayName) : window_(displayName) {}

    // Shown, with the keyboard focus.
    bool isReady() const;
    // Moves the pointer to (x, y) of the window, as the user's own mouse would, and waits until the window
    // has seen it get there.
    bool warpPointer(int x, int y);

    std::size_t count() override;
    std::string output() const override;
    bool waitForMarker(EventPoster& poster) override;
    std::pair<double, double> pointerNow(EventPoster& poster) override;
    bool waitForButton(int code, bool pressed, std::size_t from, double timeoutSeconds) override;
    std::vector<std::string> buttonsSeen(std::size_t from) override;
    std::vector<std::pair<std::string, int>> wheelSteps(std::size_t from) override;
    bool waitForTyped(const std::string& text, std::size_t from, double timeoutSeconds) override;
    std::string typedText(std::size_t from) override;
    bool waitForKey(const std::string& keysym, std::size_t from, double timeoutSeconds) override;
    std::vector<std::string> strokesSeen(std::size_t from) override;

  private:
    // One input event, read when it arrived.
    struct Seen {
        int type = 0;  // KeyPress, KeyRelease, ButtonPress, ButtonRelease or MotionNotify
        unsigned int button = 0;
        unsigned int state = 0;  // modifiers and held buttons before the event
        int x = 0, y = 0;
        std::string keysym;  // its name
        std::string utf8;    // what a key press types
    };

    // The index of the first event from `from` on that matches, reading more for up to timeoutSeconds.
    std::optional<std::size_t> waitFor(const std::function<bool(const Seen&)>& matches, std::size_t from,
                                       double timeoutSeconds);
    std::optional<std::size_t> waitForMarkerAt(EventPoster& poster);
    void record(XEvent& event);

    X11TestWindow window_;
    std::vector<Seen> seen_;
};

}  // namespace tovelo::testing
