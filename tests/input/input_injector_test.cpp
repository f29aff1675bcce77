#include "input/input_injector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "support/recording_event_poster.hpp"

namespace tovelo {
namespace {

class InjectorTest : public ::testing::Test {
  protected:
    std::shared_ptr<RecordingEventPoster> poster = std::make_shared<RecordingEventPoster>();
    double now = 1000;
    InputInjector injector{poster, [this] { return now; }};

    PointerMotion lastMotion() const { return poster->eventsOf<PointerMotion>().back(); }
    ButtonEvent lastButton() const { return poster->eventsOf<ButtonEvent>().back(); }
    std::vector<int64_t> pressClickCounts() const {
        std::vector<int64_t> counts;
        for (const auto& e : poster->eventsOf<ButtonEvent>())
            if (e.isDown) counts.push_back(e.clickCount);
        return counts;
    }
};

TEST_F(InjectorTest, MotionDragsWithTheHeldButtonLeftOverRightOverMiddle) {
    struct Case {
        std::vector<MouseButton> held;
        std::optional<MouseButton> drag;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{MouseButton::left}, MouseButton::left},
        {{MouseButton::left, MouseButton::right}, MouseButton::left},
        {{MouseButton::middle, MouseButton::right}, MouseButton::right},
        {{MouseButton::middle}, MouseButton::middle},
    };
    poster->displays = {{0, 0, 1920, 1080}};
    for (const Case& c : cases) {
        injector.releaseAllButtons();
        for (MouseButton b : c.held) injector.setButton(b, true);
        now += 1;
        injector.moveBy(3, 0);
        EXPECT_EQ(lastMotion().dragButton, c.drag) << c.held.size();
    }
}

TEST_F(InjectorTest, PressesCountUpToTripleByTimeDistanceAndButton) {
    poster->displays = {{0, 0, 1920, 1080}};
    poster->interval = 0.5;
    poster->pointer = Point{100, 100};
    auto pressAndRelease = [&](MouseButton b, double dx) {
        poster->pointer->x += dx;
        injector.setButton(b, true);
        injector.setButton(b, false);
        now += 0.2;
    };
    pressAndRelease(MouseButton::left, 0);
    pressAndRelease(MouseButton::left, 3);
    pressAndRelease(MouseButton::left, 3);
    pressAndRelease(MouseButton::left, 3);
    pressAndRelease(MouseButton::right, 0);  // another button starts afresh
    pressAndRelease(MouseButton::left, 0);
    pressAndRelease(MouseButton::left, 6.5);  // beyond the desktop's distance
    pressAndRelease(MouseButton::left, 6.0);  // exactly the distance still counts
    now += 0.3;  // 0.5 s after the previous press: too late
    pressAndRelease(MouseButton::left, 0);
    EXPECT_EQ(pressClickCounts(), (std::vector<int64_t>{1, 2, 3, 3, 1, 1, 1, 2, 1}));

    // A release carries the count of the press before it.
    const auto buttons = poster->eventsOf<ButtonEvent>();
    EXPECT_FALSE(buttons[3].isDown);
    EXPECT_EQ(buttons[3].clickCount, 2);
}

TEST_F(InjectorTest, ClickCountFromMessageCapsAtThreeAndLeavesButtonsUnheld) {
    poster->displays = {{0, 0, 1920, 1080}};
    // Announced with nothing before it, a triple click brings the two clicks the window system has not seen.
    injector.click(MouseButton::left, 5);
    const std::vector<PostedEvent> expected = {
        ButtonEvent{MouseButton::left, true, 1, Point{}}, ButtonEvent{MouseButton::left, false, 1, Point{}},
        ButtonEvent{MouseButton::left, true, 2, Point{}}, ButtonEvent{MouseButton::left, false, 2, Point{}},
        ButtonEvent{MouseButton::left, true, 3, Point{}}, ButtonEvent{MouseButton::left, false, 3, Point{}}};
    EXPECT_EQ(poster->events, expected);
    EXPECT_TRUE(injector.heldButtons().empty());

    now += 10;
    injector.click(MouseButton::left, 2);
    EXPECT_EQ(lastButton().clickCount, 2);

    // Counts 0 and 1 keep the count that timing gives, so quick single clicks still add up.
    now += 10;
    injector.click(MouseButton::middle, 1);
    now += 0.1;
    injector.click(MouseButton::middle, 0);
    EXPECT_EQ(lastButton(), (ButtonEvent{MouseButton::middle, false, 2, Point{}}));

    injector.moveBy(1, 0);
    EXPECT_FALSE(lastMotion().dragButton);
}

TEST_F(InjectorTest, QuarterPointsMoveTheLocationAndAddUpInTheDelta) {
    poster->displays = {{0, 0, 1920, 1080}};
    poster->pointer = Point{100, 100};
    std::vector<double> xs;
    std::vector<int64_t> deltas;
    for (int i = 0; i < 4; ++i) {
        injector.moveBy(0.25, 0);
        now += 0.01;
        xs.push_back(lastMotion().target->x);
        deltas.push_back(lastMotion().wholeDx);
    }
    EXPECT_EQ(xs, (std::vector<double>{100.25, 100.5, 100.75, 101}));
    EXPECT_EQ(deltas, (std::vector<int64_t>{0, 0, 0, 1}));

    // Negative fractions are truncated toward zero too.
    deltas.clear();
    for (int i = 0; i < 6; ++i) {
        injector.moveBy(-0.25, 0);
        deltas.push_back(lastMotion().wholeDx);
    }
    EXPECT_EQ(lastMotion().target->x, 99.5);
    EXPECT_EQ(deltas, (std::vector<int64_t>{0, 0, 0, -1, 0, 0}));
}

TEST_F(InjectorTest, ClampsOnlyTargetsOffEveryDisplay) {
    const std::vector<Rect> twoDisplays = {{0, 0, 1920, 1080}, {1920, 0, 1440, 900}};
    struct Case {
        const char* name;
        std::vector<Rect> displays;
        Point target;
        Point previous;
        Point expected;
    };
    const std::vector<Case> cases = {
        {"beyond the right edge", {{0, 0, 1440, 900}}, {1500, 10}, {1400, 10}, {1439.75, 10}},
        {"beyond the left edge", {{0, 0, 1440, 900}}, {-10, 10}, {5, 10}, {0, 10}},
        {"on the minimum edge", {{0, 0, 1440, 900}}, {0, 0}, {5, 5}, {0, 0}},
        {"on the maximum edge", {{0, 0, 1440, 900}}, {1440, 900}, {5, 5}, {1439.75, 899.75}},
        {"no display at all", {}, {5000, -3}, {0, 0}, {1919.75, 0}},
        {"no display, below", {}, {10, 2000}, {0, 0}, {10, 1079.75}},
        {"crossing onto the second display", twoDisplays, {1925, 500}, {1915, 500}, {1925, 500}},
        {"below the shorter second display", twoDisplays, {2000, 950}, {2000, 890}, {2000, 899.75}},
        {"previous on no display: first display", twoDisplays, {-50, -50}, {-1, -1}, {0, 0}},
    };
    for (const Case& c : cases) {
        poster->displays = c.displays;
        EXPECT_EQ(injector.clampToDisplays(c.target, c.previous), c.expected) << c.name;
    }
}

TEST_F(InjectorTest, ClampedMotionReportsOnlyTheDistanceTravelled) {
    poster->displays = {{0, 0, 1440, 900}};
    poster->pointer = Point{1400, 10};
    injector.moveBy(100, 0);
    EXPECT_EQ(lastMotion().target, (Point{1439.75, 10}));
    EXPECT_EQ(lastMotion().wholeDx, 39);
    // 0.75 of that travel is still unreported; pushing against the edge travels nothing, so the
    // requested quarter must not complete the point.
    now += 0.01;
    injector.moveBy(0.25, 0);
    EXPECT_EQ(lastMotion().target, (Point{1439.75, 10}));
    EXPECT_EQ(lastMotion().wholeDx, 0);
    now += 0.01;
    injector.moveBy(-2, 0);
    EXPECT_EQ(lastMotion().target, (Point{1437.75, 10}));
    EXPECT_EQ(lastMotion().wholeDx, -1);
}

TEST_F(InjectorTest, BuildsOnItsOwnPositionWithin150msOnly) {
    poster->displays = {{0, 0, 1920, 1080}};
    poster->pointerFollowsEvents = false;
    poster->pointer = Point{100, 100};
    injector.moveBy(10, 0);
    EXPECT_EQ(lastMotion().target, (Point{110, 100}));

    // The system pointer still says 100: within 150 ms the injector trusts what it posted.
    now += 0.149;
    injector.moveBy(10, 0);
    EXPECT_EQ(lastMotion().target, (Point{120, 100}));

    // Later, another device may have moved the pointer: start from where it is.
    poster->pointer = Point{500, 500};
    now += 0.2;
    injector.moveBy(10, 0);
    EXPECT_EQ(lastMotion().target, (Point{510, 500}));

    // An unreadable pointer counts as the origin.
    poster->pointer.reset();
    now += 1;
    injector.moveBy(7, 8);
    EXPECT_EQ(lastMotion().target, (Point{7, 8}));
}

TEST_F(InjectorTest, IgnoresNonFiniteMotion) {
    poster->displays = {{0, 0, 1920, 1080}};
    injector.moveBy(std::numeric_limits<double>::quiet_NaN(), 1);
    injector.moveBy(1, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(poster->events.empty());
}

TEST_F(InjectorTest, ScrollKeepsThePhoneDirectionWithOptionalPhase) {
    injector.scroll(3, -5);
    injector.scroll(1, 2, ScrollPhase::began);
    injector.scroll(1, 2, ScrollPhase::changed);
    injector.scroll(0, 0, ScrollPhase::ended);
    injector.scroll(INT64_MIN, INT64_MAX);
    const std::vector<ScrollEvent> expected = {
        {3, -5, std::nullopt},
        {1, 2, ScrollPhase::began},
        {1, 2, ScrollPhase::changed},
        {0, 0, ScrollPhase::ended},
        {INT32_MIN, INT32_MAX, std::nullopt},
    };
    EXPECT_EQ(poster->eventsOf<ScrollEvent>(), expected);
}

TEST_F(InjectorTest, TypesTextByGraphemeWithLineBreaksAndTabsAsKeys) {
    injector.typeText("a\r\nb\n\r\tc");
    const KeyStroke returnKey{KeyboardKey::returnKey, {}};
    const std::vector<PostedEvent> expected = {
        Grapheme{"a"}, returnKey, Grapheme{"b"}, returnKey, returnKey, KeyStroke{KeyboardKey::tab, {}},
        Grapheme{"c"},
    };
    EXPECT_EQ(poster->events, expected);
}

TEST_F(InjectorTest, MultiCodePointCharactersTravelWholeAndIllFormedBytesAsReplacement) {
    struct Case {
        const char* utf8;
        std::vector<std::string> graphemes;
    };
    const std::vector<Case> cases = {
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"}},  // thumbs up, skin tone
        {"e\xCC\x81", {"e\xCC\x81"}},                                                // e with combining acute
        {"\xE4\xB8\xAD\xC3\xA9", {"\xE4\xB8\xAD", "\xC3\xA9"}},
        {"a\xFF"
         "b\xE4\xB8",
         {"a", "\xEF\xBF\xBD", "b", "\xEF\xBF\xBD"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        poster->events.clear();
        injector.typeText(c.utf8);
        std::vector<PostedEvent> expected;
        for (const std::string& g : c.graphemes) expected.push_back(Grapheme{g});
        EXPECT_EQ(poster->events, expected) << c.utf8;
    }
}

TEST_F(InjectorTest, KeysGoThroughTheChordTableInOrder) {
    injector.pressKey(KeyboardKey::escape, {KeyModifiers::shift, KeyModifiers::alt});
    injector.pressKey(KeyboardKey::backspace, KeyModifiers::super);
    const std::vector<PostedEvent> expected = {
        KeyStroke{KeyboardKey::escape, {KeyModifiers::shift | KeyModifiers::alt}},
        KeyStroke{KeyboardKey::home, {KeyModifiers::shift}},
        KeyStroke{KeyboardKey::backspace, {}},
    };
    EXPECT_EQ(poster->events, expected);
}

TEST_F(InjectorTest, MediaKeysKeepTheirKind) {
    const std::vector<std::pair<MediaKey, MediaKey>> cases = {
        {MediaKey::playPause, MediaKey::playPause},   {MediaKey::next, MediaKey::next},
        {MediaKey::previous, MediaKey::previous},     {MediaKey::volumeUp, MediaKey::volumeUp},
        {MediaKey::volumeDown, MediaKey::volumeDown}, {MediaKey::mute, MediaKey::mute}};
    for (const auto& [key, kind] : cases) {
        poster->events.clear();
        injector.pressMediaKey(key);
        EXPECT_EQ(poster->events, std::vector<PostedEvent>{kind}) << int(key);
    }
}

TEST_F(InjectorTest, ReleaseAllButtonsReleasesWhatIsHeldOnly) {
    poster->displays = {{0, 0, 1920, 1080}};
    injector.releaseAllButtons();
    EXPECT_TRUE(poster->events.empty());

    injector.setButton(MouseButton::left, true);
    injector.setButton(MouseButton::middle, true);
    injector.setButton(MouseButton::right, false);  // not held: still posted, nothing changes
    poster->events.clear();
    poster->pointer = Point{40, 50};
    injector.releaseAllButtons();
    auto released = poster->eventsOf<ButtonEvent>();
    ASSERT_EQ(released.size(), 2u);
    std::vector<MouseButton> buttons{released[0].button, released[1].button};
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<MouseButton>{MouseButton::left, MouseButton::middle}));
    for (const ButtonEvent& e : released) {
        EXPECT_FALSE(e.isDown);
        EXPECT_EQ(e.location, (Point{40, 50}));
        EXPECT_EQ(e.clickCount, injector.clickCount());
    }
    EXPECT_TRUE(injector.heldButtons().empty());
    now += 1;
    injector.moveBy(1, 1);
    EXPECT_FALSE(lastMotion().dragButton);
}

TEST_F(InjectorTest, ButtonsActAtTheSystemPointerNotTheTrackedPosition) {
    poster->displays = {{0, 0, 1920, 1080}};
    poster->pointerFollowsEvents = false;
    poster->pointer = Point{10, 10};
    injector.moveBy(100, 0);
    injector.setButton(MouseButton::right, true);
    EXPECT_EQ(lastButton(), (ButtonEvent{MouseButton::right, true, 1, Point{10, 10}}));
}

// Where the backend cannot read positions, motion is relative and the compositor clamps it.
TEST_F(InjectorTest, WithoutReadablePositionsMotionIsRelativeAndClicksCountByMotion) {
    poster->positionsReadable = false;
    poster->displays = {{0, 0, 100, 100}};
    injector.moveBy(1000.25, -0.5);
    injector.moveBy(0.75, -0.75);
    const auto motions = poster->eventsOf<PointerMotion>();
    ASSERT_EQ(motions.size(), 2u);
    EXPECT_EQ(motions[0], (PointerMotion{{1000.25, -0.5}, 1000, 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(motions[1], (PointerMotion{{0.75, -0.75}, 1, -1, std::nullopt, std::nullopt}));

    // Presses carry no location; a press after moving beyond the radius starts a new run.
    injector.click(MouseButton::left, 1);
    now += 0.1;
    injector.click(MouseButton::left, 1);
    now += 0.1;
    injector.moveBy(10, 0);
    injector.click(MouseButton::left, 1);
    EXPECT_EQ(pressClickCounts(), (std::vector<int64_t>{1, 2, 1}));
    EXPECT_FALSE(lastButton().location);
}

}  // namespace
}  // namespace tovelo
