#include "input/input_injector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "platform/events/recording_event_poster.hpp"

namespace tovelo {
namespace {

class InjectorTest : public ::testing::Test {
  protected:
    std::shared_ptr<RecordingEventPoster> poster = std::make_shared<RecordingEventPoster>();
    double now = 1000;
    InputInjector injector{poster, [this] { return now; }};

    MouseEvent lastMouse() const { return poster->eventsOf<MouseEvent>().back(); }
    std::vector<int64_t> pressClickStates() const {
        std::vector<int64_t> states;
        for (const auto& e : poster->eventsOf<MouseEvent>())
            if (e.type == MouseEventType::leftMouseDown || e.type == MouseEventType::rightMouseDown)
                states.push_back(*e.clickState);
        return states;
    }
};

TEST_F(InjectorTest, MotionTypeFollowsHeldButtonsLeftOverRightOverMiddle) {
    struct Case {
        std::vector<MouseButton> held;
        MouseEventType type;
        int64_t buttonNumber;
    };
    const std::vector<Case> cases = {
        {{}, MouseEventType::mouseMoved, 0},
        {{MouseButton::left}, MouseEventType::leftMouseDragged, 0},
        {{MouseButton::left, MouseButton::right}, MouseEventType::leftMouseDragged, 0},
        {{MouseButton::middle, MouseButton::right}, MouseEventType::rightMouseDragged, 1},
        {{MouseButton::middle}, MouseEventType::otherMouseDragged, 2},
    };
    poster->displays = {{0, 0, 1920, 1080}};
    for (const Case& c : cases) {
        injector.releaseAllButtons();
        for (MouseButton b : c.held) injector.setButton(b, true);
        now += 1;
        injector.moveBy(3, 0);
        const MouseEvent e = lastMouse();
        EXPECT_EQ(e.type, c.type) << c.held.size();
        EXPECT_EQ(e.buttonNumber, c.buttonNumber);
        // Drags carry the click count, plain motion carries none.
        if (c.held.empty()) {
            EXPECT_FALSE(e.clickState);
        } else {
            EXPECT_EQ(e.clickState, injector.clickCount());
        }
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
    pressAndRelease(MouseButton::left, 6.0);  // exactly the radius is too far
    pressAndRelease(MouseButton::left, 5.9);
    now += 0.3;  // 0.5 s after the previous press: too late
    pressAndRelease(MouseButton::left, 0);
    EXPECT_EQ(pressClickStates(), (std::vector<int64_t>{1, 2, 3, 3, 1, 1, 1, 2, 1}));

    // A release carries the count of the press before it.
    const auto mouse = poster->eventsOf<MouseEvent>();
    EXPECT_EQ(mouse[3].type, MouseEventType::leftMouseUp);
    EXPECT_EQ(mouse[3].clickState, 2);
}

TEST_F(InjectorTest, ClickCountFromMessageCapsAtThreeAndLeavesButtonsUnheld) {
    poster->displays = {{0, 0, 1920, 1080}};
    injector.click(MouseButton::left, 5);
    auto mouse = poster->eventsOf<MouseEvent>();
    ASSERT_EQ(mouse.size(), 2u);
    EXPECT_EQ(mouse[0].type, MouseEventType::leftMouseDown);
    EXPECT_EQ(mouse[1].type, MouseEventType::leftMouseUp);
    EXPECT_EQ(mouse[0].clickState, 3);
    EXPECT_EQ(mouse[1].clickState, 3);
    EXPECT_TRUE(injector.heldButtons().empty());

    now += 10;
    injector.click(MouseButton::left, 2);
    EXPECT_EQ(lastMouse().clickState, 2);

    // Counts 0 and 1 keep the count that timing gives, so quick single clicks still add up.
    now += 10;
    injector.click(MouseButton::middle, 1);
    now += 0.1;
    injector.click(MouseButton::middle, 0);
    EXPECT_EQ(lastMouse().type, MouseEventType::otherMouseUp);
    EXPECT_EQ(lastMouse().buttonNumber, 2);
    EXPECT_EQ(lastMouse().clickState, 2);

    injector.moveBy(1, 0);
    EXPECT_EQ(lastMouse().type, MouseEventType::mouseMoved);
}

TEST_F(InjectorTest, QuarterPointsMoveTheLocationAndAddUpInTheDelta) {
    poster->displays = {{0, 0, 1920, 1080}};
    poster->pointer = Point{100, 100};
    std::vector<double> xs;
    std::vector<int64_t> deltas;
    for (int i = 0; i < 4; ++i) {
        injector.moveBy(0.25, 0);
        now += 0.01;
        xs.push_back(lastMouse().location.x);
        deltas.push_back(lastMouse().deltaX);
    }
    EXPECT_EQ(xs, (std::vector<double>{100.25, 100.5, 100.75, 101}));
    EXPECT_EQ(deltas, (std::vector<int64_t>{0, 0, 0, 1}));

    // Negative fractions are truncated toward zero too.
    deltas.clear();
    for (int i = 0; i < 6; ++i) {
        injector.moveBy(-0.25, 0);
        deltas.push_back(lastMouse().deltaX);
    }
    EXPECT_EQ(lastMouse().location.x, 99.5);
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
    EXPECT_EQ(lastMouse().location, (Point{1439.75, 10}));
    EXPECT_EQ(lastMouse().deltaX, 39);
    // 0.75 of that travel is still unreported; pushing against the edge travels nothing, so the
    // requested quarter must not complete the point.
    now += 0.01;
    injector.moveBy(0.25, 0);
    EXPECT_EQ(lastMouse().location, (Point{1439.75, 10}));
    EXPECT_EQ(lastMouse().deltaX, 0);
    now += 0.01;
    injector.moveBy(-2, 0);
    EXPECT_EQ(lastMouse().location, (Point{1437.75, 10}));
    EXPECT_EQ(lastMouse().deltaX, -1);
}

TEST_F(InjectorTest, BuildsOnItsOwnPositionWithin150msOnly) {
    poster->displays = {{0, 0, 1920, 1080}};
    poster->pointerFollowsEvents = false;
    poster->pointer = Point{100, 100};
    injector.moveBy(10, 0);
    EXPECT_EQ(lastMouse().location, (Point{110, 100}));

    // The system pointer still says 100: within 150 ms the injector trusts what it posted.
    now += 0.149;
    injector.moveBy(10, 0);
    EXPECT_EQ(lastMouse().location, (Point{120, 100}));

    // Later, another device may have moved the pointer: start from where it is.
    poster->pointer = Point{500, 500};
    now += 0.2;
    injector.moveBy(10, 0);
    EXPECT_EQ(lastMouse().location, (Point{510, 500}));

    // An unreadable pointer counts as the origin.
    poster->pointer.reset();
    now += 1;
    injector.moveBy(7, 8);
    EXPECT_EQ(lastMouse().location, (Point{7, 8}));
}

TEST_F(InjectorTest, IgnoresNonFiniteMotion) {
    poster->displays = {{0, 0, 1920, 1080}};
    injector.moveBy(std::numeric_limits<double>::quiet_NaN(), 1);
    injector.moveBy(1, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(poster->events.empty());
}

TEST_F(InjectorTest, ScrollNegatesDeltasIntoWheelsWithOptionalPhase) {
    injector.scroll(3, -5);
    injector.scroll(1, 2, ScrollPhase::began);
    injector.scroll(1, 2, ScrollPhase::changed);
    injector.scroll(0, 0, ScrollPhase::ended);
    injector.scroll(INT64_MIN, INT64_MAX);
    const std::vector<ScrollWheelEvent> expected = {
        {5, -3, std::nullopt},
        {-2, -1, ScrollWheelPhase::began},
        {-2, -1, ScrollWheelPhase::changed},
        {0, 0, ScrollWheelPhase::ended},
        {INT32_MIN, INT32_MAX, std::nullopt},
    };
    EXPECT_EQ(poster->eventsOf<ScrollWheelEvent>(), expected);
    EXPECT_EQ(static_cast<int>(ScrollWheelPhase::ended), 4);
}

TEST_F(InjectorTest, TypesTextByGraphemeWithLineBreaksAndTabsAsKeys) {
    injector.typeText("a\r\nb\n\r\tc");
    const std::vector<PostedEvent> expected = {
        UnicodeKeyEvent{u"a", true}, UnicodeKeyEvent{u"a", false}, KeyEvent{36, true, 0},
        KeyEvent{36, false, 0},      UnicodeKeyEvent{u"b", true},  UnicodeKeyEvent{u"b", false},
        KeyEvent{36, true, 0},       KeyEvent{36, false, 0},       KeyEvent{36, true, 0},
        KeyEvent{36, false, 0},      KeyEvent{48, true, 0},        KeyEvent{48, false, 0},
        UnicodeKeyEvent{u"c", true}, UnicodeKeyEvent{u"c", false},
    };
    EXPECT_EQ(poster->events, expected);
}

TEST_F(InjectorTest, MultiCodePointCharactersTravelInOneKeyPair) {
    struct Case {
        const char* utf8;
        std::u16string units;
    };
    const std::vector<Case> cases = {
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", u"\U0001F44D\U0001F3FD"},  // thumbs up, skin tone: 4 units
        {"e\xCC\x81", u"e\u0301"},                                      // e with combining acute
        {"\xE4\xB8\xAD", u"\u4E2D"},
        {"\xC3\xA9", u"\u00E9"},
    };
    for (const Case& c : cases) {
        poster->events.clear();
        injector.typeText(c.utf8);
        const std::vector<PostedEvent> expected = {UnicodeKeyEvent{c.units, true},
                                                   UnicodeKeyEvent{c.units, false}};
        EXPECT_EQ(poster->events, expected) << c.utf8;
    }
    poster->events.clear();
    injector.typeText("");
    EXPECT_TRUE(poster->events.empty());
}

TEST_F(InjectorTest, SpecialKeysCarryTheirCodesAndFlags) {
    struct Case {
        KeyboardKey key;
        KeyModifiers modifiers;
        uint16_t code;
        uint64_t flags;
    };
    const std::vector<Case> cases = {
        {KeyboardKey::left, KeyModifiers::command, 123, 0xB00000},
        {KeyboardKey::escape, {KeyModifiers::shift, KeyModifiers::option}, 53, 0xA0000},
        {KeyboardKey::returnKey, {}, 36, 0},
        {KeyboardKey::backspace, KeyModifiers::control, 51, 0x40000},
        {KeyboardKey::tab, KeyModifiers(0xF0), 48, 0},  // unknown bits are ignored
        {KeyboardKey::right, {}, 124, 0xA00000},
        {KeyboardKey::up, KeyModifiers(0x0F), 126, 0xBE0000},
        {KeyboardKey::down, {}, 125, 0xA00000},
    };
    for (const Case& c : cases) {
        poster->events.clear();
        injector.pressKey(c.key, c.modifiers);
        const std::vector<PostedEvent> expected = {KeyEvent{c.code, true, c.flags},
                                                   KeyEvent{c.code, false, c.flags}};
        EXPECT_EQ(poster->events, expected) << int(c.code);
    }
}

TEST_F(InjectorTest, MediaKeysAreSystemDefinedPressAndRelease) {
    struct Case {
        MediaKey key;
        int64_t type;
    };
    const std::vector<Case> cases = {{MediaKey::playPause, 16}, {MediaKey::next, 17},
                                     {MediaKey::previous, 18},  {MediaKey::volumeUp, 0},
                                     {MediaKey::volumeDown, 1}, {MediaKey::mute, 7}};
    for (const Case& c : cases) {
        poster->events.clear();
        injector.pressMediaKey(c.key);
        const std::vector<PostedEvent> expected = {
            SystemDefinedEvent{0xA00, 8, (c.type << 16) | 0x0A00, -1},
            SystemDefinedEvent{0xB00, 8, (c.type << 16) | 0x0B00, -1},
        };
        EXPECT_EQ(poster->events, expected) << c.type;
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
    auto released = poster->eventsOf<MouseEvent>();
    ASSERT_EQ(released.size(), 2u);
    std::vector<MouseEventType> types{released[0].type, released[1].type};
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types,
              (std::vector<MouseEventType>{MouseEventType::leftMouseUp, MouseEventType::otherMouseUp}));
    for (const MouseEvent& e : released) {
        EXPECT_EQ(e.location, (Point{40, 50}));
        EXPECT_EQ(e.clickState, injector.clickCount());
    }
    EXPECT_TRUE(injector.heldButtons().empty());
    now += 1;
    injector.moveBy(1, 1);
    EXPECT_EQ(lastMouse().type, MouseEventType::mouseMoved);
}

TEST_F(InjectorTest, ButtonsActAtTheSystemPointerNotTheTrackedPosition) {
    poster->displays = {{0, 0, 1920, 1080}};
    poster->pointerFollowsEvents = false;
    poster->pointer = Point{10, 10};
    injector.moveBy(100, 0);
    injector.setButton(MouseButton::right, true);
    EXPECT_EQ(lastMouse().type, MouseEventType::rightMouseDown);
    EXPECT_EQ(lastMouse().buttonNumber, 1);
    EXPECT_EQ(lastMouse().location, (Point{10, 10}));
}

}  // namespace
}  // namespace tovelo
