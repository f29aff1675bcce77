// The recording Wayland client as the witness of the shared desktop cases. Its events carry evdev button
// codes, keysym names and axis values already; wheel steps are its axis_discrete events.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "input_witness.hpp"
#include "posted_input_checks.hpp"
#include "wayland_recorder_window.hpp"

namespace tovelo::testing {

class RecorderWitness : public InputWitness {
  public:
    explicit RecorderWitness(std::unique_ptr<RecorderWindow> window) : window_(std::move(window)) {}

    RecorderWindow& window() { return *window_; }

    std::size_t count() override { return window_->count(); }
    std::string output() const override { return window_->output(); }
    bool waitForMarker(EventPoster& poster) override { return testing::waitForMarker(poster, *window_); }
    std::pair<double, double> pointerNow(EventPoster& poster) override {
        return testing::pointerNow(poster, *window_);
    }
    bool waitForButton(int code, bool pressed, std::size_t from, double timeoutSeconds) override {
        const char* state = pressed ? "pressed" : "released";
        return window_
            ->waitFor(
                [&](const RecorderWindow::Event& e) {
                    return is(e, "button") && e["button"] == code && e["state"] == state;
                },
                timeoutSeconds, from)
            .has_value();
    }
    std::vector<std::string> buttonsSeen(std::size_t from) override {
        return testing::buttonsSeen(*window_, from);
    }
    std::vector<std::pair<std::string, int>> wheelSteps(std::size_t from) override {
        std::vector<std::pair<std::string, int>> steps;
        for (const auto& e : window_->eventsOf("axis_discrete", from))
            steps.emplace_back(e["axis"], e["discrete"]);
        return steps;
    }
    bool waitForTyped(const std::string& text, std::size_t from, double timeoutSeconds) override {
        return window_
            ->waitFor([&](const RecorderWindow::Event& e) { return is(e, "key") && e["utf8"] == text; },
                      timeoutSeconds, from)
            .has_value();
    }
    std::string typedText(std::size_t from) override { return window_->typedText(from); }
    bool waitForKey(const std::string& keysym, std::size_t from, double timeoutSeconds) override {
        return window_
            ->waitFor([&](const RecorderWindow::Event& e) { return is(e, "key") && e["keysym"] == keysym; },
                      timeoutSeconds, from)
            .has_value();
    }
    std::vector<std::string> strokesSeen(std::size_t from) override {
        return testing::strokesSeen(*window_, from);
    }

  private:
    std::unique_ptr<RecorderWindow> window_;
};

// Opens the recorder on a compositor, waits until it has the keyboard and lets `enter` put the pointer into
// it; nothing, with why, when a step failed.
inline std::unique_ptr<InputWitness> openRecorderWitness(
    const std::map<std::string, std::string>& environment, EventPoster& poster,
    const std::function<bool(EventPoster&, RecorderWindow&)>& enter, std::string& why) {
    auto window = std::make_unique<RecorderWindow>(TOVELO_WAYLAND_RECORDER, environment);
    if (!window->waitUntilReady()) return why = "the window did not come up\n" + window->output(), nullptr;
    if (!window->waitFor([](const RecorderWindow::Event& e) { return is(e, "keyboard_enter"); }, 10))
        return why = "the window did not get the keyboard\n" + window->output(), nullptr;
    if (!enter(poster, *window))
        return why = "the pointer did not enter the window\n" + window->output(), nullptr;
    return std::make_unique<RecorderWitness>(std::move(window));
}

// The recorder behind a witness, for what only Wayland reports (axis values, sources and stops).
inline RecorderWindow& recorderOf(InputWitness& witness) {
    return static_cast<RecorderWitness&>(witness).window();
}

}  // namespace tovelo::testing
