// A test client of its own: a window over both monitors that has the keyboard focus and reports
// what arrives, the way an ordinary X application would see it.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovelo::testing {

class X11TestWindow {
  public:
    explicit X11TestWindow(const std::string& displayName);
    ~X11TestWindow();
    X11TestWindow(const X11TestWindow&) = delete;
    X11TestWindow& operator=(const X11TestWindow&) = delete;

    bool isReady() const { return ready_; }
    Display* display() const { return display_; }
    Window window() const { return window_; }

    // Input events (keys, buttons, motion) in arrival order, until done says enough or the
    // timeout (seconds) passes. Keymap changes are handled on the way, as clients do.
    std::vector<XEvent> collect(const std::function<bool(const std::vector<XEvent>&)>& done, double timeout);
    // Input events that arrive within quiet seconds after the last one.
    std::vector<XEvent> drain(double quiet);
    // The text of count key presses, read with the keymap of the moment they are read.
    std::string typedText(std::size_t count, double timeout);
    // Polls the pointer until it is at (x, y) or timeout seconds pass; returns where it was.
    std::pair<int, int> waitForPointer(int x, int y, double timeout);
    // The next input event within timeout seconds, for a reader that keeps its own record.
    std::optional<XEvent> nextInputEvent(double timeout);

    static std::string utf8OfKeyPress(XKeyEvent& event);
    static KeySym keysymOf(XKeyEvent& event);

  private:
    Display* display_ = nullptr;
    Window window_ = 0;
    bool ready_ = false;
};

}  // namespace tovelo::testing
