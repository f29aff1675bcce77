// The cases every desktop's event backend passes alike (X11, KWin, Mutter, sway), as a table over the
// desktops: each test program starts its one display server, describes it in a DesktopUnderTest and
// instantiates DesktopPoster with it. The cases watch input through an InputWitness, the window of that
// window system (the recording Wayland client, or a plain X client). What differs between desktops (how the
// pointer first enters the window, how exactly motion and scrolling arrive, which characters can be typed) is
// a column of the table; what only one desktop has stays in its own program.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/input_witness.hpp"
#include "input/input_injector.hpp"

namespace tovelo::testing {

struct DesktopUnderTest {
    std::string name;
    // Whether the desktop runs, with why not in missing.
    std::function<bool(std::string& missing)> available;
    std::function<bool()> isAlive;
    // A poster that can post on it now, or nothing.
    std::function<std::unique_ptr<EventPoster>()> makePoster;
    // Opens the watching window, waits until it has the keyboard and puts the pointer into it; nothing, with
    // why, when a step failed.
    std::function<std::unique_ptr<InputWitness>(EventPoster&, std::string& why)> openWitness;
    // Phone motion through the injector, the travel the window sees, and how near it must come.
    std::vector<Point> moves;
    Point travelled;
    Point tolerance;  // per axis
    // The text typed of the layout's sample, and how many of its characters could not be typed.
    std::string typed;
    uint64_t untyped = 0;
    // Posts finger and wheel scrolling and checks what the window saw.
    std::function<void(EventPoster&, InputWitness&)> checkScrolling;
};

class DesktopPoster : public ::testing::TestWithParam<const DesktopUnderTest*> {
  protected:
    void SetUp() override {
        const DesktopUnderTest& d = *GetParam();
        std::string missing;
        if (!d.available(missing)) GTEST_SKIP() << "no " << d.name << ": " << missing;
        running_ = true;
        ASSERT_TRUE(d.isAlive());
        poster_ = d.makePoster();
        ASSERT_TRUE(poster_);
        std::string why;
        window_ = d.openWitness(*poster_, why);
        ASSERT_TRUE(window_) << why;
    }
    void TearDown() override {
        window_.reset();
        poster_.reset();
        if (running_) {
            EXPECT_TRUE(GetParam()->isAlive()) << "the compositor died";
        }
    }

    bool running_ = false;
    std::unique_ptr<EventPoster> poster_;
    std::unique_ptr<InputWitness> window_;
};

inline std::string desktopName(const ::testing::TestParamInfo<const DesktopUnderTest*>& info) {
    return info.param->name;
}

TEST_P(DesktopPoster, MotionFromThePhoneArrivesInTheFormTheBackendTakes) {
    const DesktopUnderTest& d = *GetParam();
    const auto [x0, y0] = window_->pointerNow(*poster_);
    ASSERT_FALSE(std::isnan(x0)) << window_->output();
    InputInjector injector(std::shared_ptr<EventPoster>(poster_.get(), [](EventPoster*) {}));
    for (const Point& m : d.moves) injector.moveBy(m.x, m.y);
    const auto [x1, y1] = window_->pointerNow(*poster_);
    EXPECT_NEAR(x1 - x0, d.travelled.x, d.tolerance.x) << window_->output();
    EXPECT_NEAR(y1 - y0, d.travelled.y, d.tolerance.y);
}

TEST_P(DesktopPoster, ButtonsAndADragReachTheWindow) {
    const std::size_t from = window_->count();
    poster_->postButton({MouseButton::left, true, 1});
    poster_->postMotion({{10, 5}, MouseButton::left});
    poster_->postButton({MouseButton::left, false, 1});
    poster_->postButton({MouseButton::right, true, 1});
    poster_->postButton({MouseButton::right, false, 1});
    poster_->postButton({MouseButton::middle, true, 1});
    poster_->postButton({MouseButton::middle, false, 1});
    // Mutter's pointer and keyboard are devices of their own, so a key is no marker for pointer events: the
    // last release is.
    ASSERT_TRUE(window_->waitForButton(274, false, from, 10)) << window_->output();
    EXPECT_EQ(window_->buttonsSeen(from),
              (std::vector<std::string>{"272 pressed", "drag", "272 released", "273 pressed", "273 released",
                                        "274 pressed", "274 released"}));
}

TEST_P(DesktopPoster, FingerScrollingAndTheWheelArrive) {
    GetParam()->checkScrolling(*poster_, *window_);
}

// What a backend cannot type exactly it counts, and never types wrong.
TEST_P(DesktopPoster, TextOfTheLayoutIsTypedAndTheRestIsCountedNeverTypedWrong) {
    const std::size_t from = window_->count();
    for (const char* g : {"H", "e", "l", "l",  "o", ",", " ", "W",       "ö", "r", "l",
                          "d", "!", " ", "中", " ", "😀", " ", "e\u0301", "~", "|", "A"})
        poster_->postGrapheme({g});
    ASSERT_TRUE(window_->waitForTyped("A", from, 10)) << window_->output();
    EXPECT_EQ(window_->typedText(from), GetParam()->typed);
    EXPECT_EQ(poster_->untypedCharacters(), GetParam()->untyped);
}

TEST_P(DesktopPoster, SpecialKeysCarryTheirModifiersAndMediaKeysArrive) {
    const std::size_t from = window_->count();
    poster_->postKey({KeyboardKey::left, {KeyModifiers::control | KeyModifiers::shift}});
    poster_->postKey({KeyboardKey::returnKey, {}});
    poster_->postKey({KeyboardKey::backspace, {KeyModifiers::alt}});
    poster_->postKey({KeyboardKey::pageDown, {}});
    poster_->postMediaKey(MediaKey::volumeUp);
    poster_->postKey({KeyboardKey::escape, {}});
    ASSERT_TRUE(window_->waitForKey("Escape", from, 10)) << window_->output();
    EXPECT_EQ(window_->strokesSeen(from),
              (std::vector<std::string>{"Left+Shift+Control", "Return", "BackSpace+Mod1", "Next",
                                        "XF86AudioRaiseVolume", "Escape"}));
}

}  // namespace tovelo::testing
