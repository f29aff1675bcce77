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
    for (const Case& c : cases) {
        injector.releaseAllButtons();
        for (MouseButton b : c.held) injector.setButton(b, true);
        now += 1;
        injector.moveBy(3, 0);
        EXPECT_EQ(lastMotion().dragButton, c.drag) << c.held.size();
    }
}

TEST_F(InjectorTest, PressesCountUpToTripleByTimeDistanceAndButton) {
    poster->setForm({.absolute = true});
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
    now += 0.3;                               // 0.5 s after the previous press: too late
    pressAndRelease(MouseButton::left, 0);
    EXPECT_EQ(pressClickCounts(), (std::vector<int64_t>{1, 2, 3, 3, 1, 1, 1, 2, 1}));

    // A release carries the count of the press before it.
    const auto buttons = poster->eventsOf<ButtonEvent>();
    EXPECT_FALSE(buttons[3].isDown);
    EXPECT_EQ(buttons[3].clickCount, 2);
}

TEST_F(InjectorTest, ClickCountFromMessageCapsAtThreeAndLeavesButtonsUnheld) {
    // Announced with nothing before it, a triple click brings the two clicks the window system has not seen.
    injector.click(MouseButton::left, 5);
    const std::vector<PostedEvent> expected = {
        ButtonEvent{MouseButton::left, true, 1}, ButtonEvent{MouseButton::left, false, 1},
        ButtonEvent{MouseButton::left, true, 2}, ButtonEvent{MouseButton::left, false, 2},
        ButtonEvent{MouseButton::left, true, 3}, ButtonEvent{MouseButton::left, false, 3}};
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
    EXPECT_EQ(lastButton(), (ButtonEvent{MouseButton::middle, false, 2}));

    injector.moveBy(1, 0);
    EXPECT_FALSE(lastMotion().dragButton);
}

// Each backend says once how it takes motion; every motion then goes out in exactly that form.
TEST_F(InjectorTest, MotionGoesOutScaledInTheStepsTheBackendTakesWithTheRestCarried) {
    struct Case {
        const char* name;
        PointerForm form;
        std::vector<Point> moves;   // points
        std::vector<Point> posted;  // pixels
    };
    const std::vector<Case> cases = {
        {"any fraction", {.step = 0}, {{0.25, -0.5}, {1000.25, 3}}, {{0.25, -0.5}, {1000.25, 3}}},
        {"whole pixels: quarters add up",
         {.step = 1},
         {{0.25, 0}, {0.25, 0}, {0.25, 0}, {0.25, 0}},
         {{0, 0}, {0, 0}, {0, 0}, {1, 0}}},
        {"whole pixels: negative fractions truncate toward zero too",
         {.step = 1},
         {{-0.25, 0}, {-0.25, 0}, {-0.25, 0}, {-0.25, 0}, {-0.25, 0}, {-0.25, 0}},
         {{0, 0}, {0, 0}, {0, 0}, {-1, 0}, {0, 0}, {0, 0}}},
        {"whole pixels, both axes", {.step = 1}, {{1000.25, -0.5}, {0.75, -0.75}}, {{1000, 0}, {1, -1}}},
        {"fixed point", {.step = 1.0 / 256}, {{0.001, 0}, {0.003, 1.5}}, {{0, 0}, {1.0 / 256, 1.5}}},
        {"scaled to 200 %", {.step = 1, .pixelsPerPoint = 2}, {{0.25, 0.75}, {0.25, 1}}, {{0, 1}, {1, 2}}},
        {"absolute at 150 %", {.absolute = true, .pixelsPerPoint = 1.5}, {{10, -2}}, {{15, -3}}},
    };
    for (const Case& c : cases) {
        poster->setForm(c.form);
        poster->events.clear();
        for (const Point& m : c.moves) injector.moveBy(m.x, m.y);
        std::vector<Point> posted;
        for (const PointerMotion& m : poster->eventsOf<PointerMotion>()) posted.push_back(m.delta);
        EXPECT_EQ(posted, c.posted) << c.name;
    }
}

TEST_F(InjectorTest, AsksForTheFormOnlyWhenTheBackendSaysItChanged) {
    for (int i = 0; i < 100; ++i) injector.moveBy(1, 0);
    EXPECT_EQ(poster->formReads, 1);

    // A fraction carried in the old form does not leak into the new one.
    poster->setForm({.step = 1});
    injector.moveBy(0.5, 0);
    poster->setForm({.step = 1, .pixelsPerPoint = 2});
    injector.moveBy(0.25, 0);
    injector.moveBy(0.25, 0);
    EXPECT_EQ(poster->formReads, 3);
    const auto motions = poster->eventsOf<PointerMotion>();
    EXPECT_EQ(motions[motions.size() - 2].delta, (Point{0, 0}));
    EXPECT_EQ(motions.back().delta, (Point{1, 0}));
}

TEST_F(InjectorTest, IgnoresNonFiniteMotion) {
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
        {3, -5, std::nullopt},      {1, 2, ScrollPhase::began},           {1, 2, ScrollPhase::changed},
        {0, 0, ScrollPhase::ended}, {INT32_MIN, INT32_MAX, std::nullopt},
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
    injector.releaseAllButtons();
    EXPECT_TRUE(poster->events.empty());

    injector.setButton(MouseButton::left, true);
    injector.setButton(MouseButton::middle, true);
    injector.setButton(MouseButton::right, false);  // not held: still posted, nothing changes
    poster->events.clear();
    injector.releaseAllButtons();
    auto released = poster->eventsOf<ButtonEvent>();
    ASSERT_EQ(released.size(), 2u);
    std::vector<MouseButton> buttons{released[0].button, released[1].button};
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<MouseButton>{MouseButton::left, MouseButton::middle}));
    for (const ButtonEvent& e : released) {
        EXPECT_FALSE(e.isDown);
        EXPECT_EQ(e.clickCount, injector.clickCount());
    }
    EXPECT_TRUE(injector.heldButtons().empty());
    now += 1;
    injector.moveBy(1, 1);
    EXPECT_FALSE(lastMotion().dragButton);
}

// Where the backend places the pointer, another device may move it: presses count by where it really is.
TEST_F(InjectorTest, PressesCountByTheSystemPointerWhereTheBackendPlacesIt) {
    poster->setForm({.absolute = true});
    poster->pointer = Point{10, 10};
    injector.click(MouseButton::left, 1);
    now += 0.1;
    injector.moveBy(100, 0);  // the backend's business; the pointer did not follow
    injector.click(MouseButton::left, 1);
    now += 0.1;
    poster->pointer = Point{300, 10};
    injector.click(MouseButton::left, 1);
    EXPECT_EQ(pressClickCounts(), (std::vector<int64_t>{1, 2, 1}));
}

// Where the compositor places the pointer, a press after moving beyond the radius starts a new run.
TEST_F(InjectorTest, WithRelativeMotionClicksCountByTheMotionPosted) {
    poster->setForm({.step = 1});
    injector.click(MouseButton::left, 1);
    now += 0.1;
    injector.moveBy(0.75, 0);
    injector.click(MouseButton::left, 1);
    now += 0.1;
    injector.moveBy(10, 0);
    injector.click(MouseButton::left, 1);
    EXPECT_EQ(pressClickCounts(), (std::vector<int64_t>{1, 2, 1}));
}

}  // namespace
}  // namespace tovelo
