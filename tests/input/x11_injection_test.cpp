// The injector with the X11 backend against a private Xvfb, checked from a separate X client: the cases every
// desktop shares (desktop_poster_cases.hpp) on one Xvfb, and X11's own, each on an Xvfb of its own.
// GoogleTest and the shared cases come first: Xlib defines macros (None, Bool) that clash with their names.
#include <gtest/gtest.h>

#include "desktops/desktop_poster_cases.hpp"

#include <X11/XF86keysym.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "input/input_injector.hpp"
#include "input/x11/x11_event_poster.hpp"
#include "input/x11/x11_permission.hpp"
#include "support/x11_input_witness.hpp"
#include "support/x11_test_server.hpp"
#include "support/x11_test_window.hpp"

namespace tovelo {
namespace {

using testing::DesktopPoster;
using testing::X11TestServer;
using testing::X11TestWindow;

constexpr double eventTimeout = 5.0;  // seconds to wait for the server to deliver

class X11Injection : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!X11TestServer::xvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): X11 injection not tested";
        std::string why;
        server = X11TestServer::start(why);
        ASSERT_TRUE(server) << why;
        window = std::make_unique<X11TestWindow>(server->displayName());
        ASSERT_TRUE(window->isReady());
        X11EventPosterOptions options;
        // Short enough to see the keymap restored and spare keycodes lent again within the tests.
        options.typing.quietTime = 0.5;
        options.typing.restoreDelay = 0.6;
        poster = std::make_shared<X11EventPoster>(server->displayName(), options);
        ASSERT_TRUE(poster->isConnected());
        injector = std::make_unique<InputInjector>(poster);
    }

    void warpPointer(int x, int y) {
        XWarpPointer(window->display(), None, DefaultRootWindow(window->display()), 0, 0, 0, 0, x, y);
        XSync(window->display(), False);
        window->drain(0.05);
    }

    static auto untilCount(std::size_t n, int type) {
        return [n, type](const std::vector<XEvent>& events) {
            return static_cast<std::size_t>(std::count_if(
                       events.begin(), events.end(), [type](const XEvent& e) { return e.type == type; })) >=
                   n;
        };
    }

    std::unique_ptr<X11TestServer> server;
    std::unique_ptr<X11TestWindow> window;
    std::shared_ptr<X11EventPoster> poster;
    std::unique_ptr<InputInjector> injector;
};

TEST_F(X11Injection, DisplaysAreTheRandRMonitors) {
    std::array<Rect, 16> displays;
    const std::size_t count = poster->activeDisplays(displays);
    std::vector<Rect> found(displays.begin(), displays.begin() + static_cast<long>(count));
    std::sort(found.begin(), found.end(), [](const Rect& a, const Rect& b) { return a.x < b.x; });
    EXPECT_EQ(found, (std::vector<Rect>{{0, 0, 1920, 1080}, {1920, 0, 1440, 900}}));
    EXPECT_TRUE(x11CanPostEvents(server->displayName()));
}

TEST_F(X11Injection, PointerLandsWhereMovedCrossesMonitorsAndStopsAtOuterEdges) {
    warpPointer(100, 100);
    struct Step {
        double dx, dy;
        int x, y;
    };
    const std::vector<Step> steps = {
        {50, 20, 150, 120},       // plain motion
        {-500, 0, 0, 120},        // the left edge of the left monitor
        {1900, 400, 1900, 520},   //
        {100, 0, 2000, 520},      // onto the right monitor, unhindered
        {0, 500, 2000, 899},      // below the shorter right monitor: held at its bottom edge
        {5000, 0, 3359, 899},     // the right edge of the screen
        {-2000, 100, 1359, 999},  // back onto the left monitor, which is taller
    };
    for (const Step& s : steps) {
        injector->moveBy(s.dx, s.dy);
        EXPECT_EQ(window->waitForPointer(s.x, s.y, eventTimeout), std::make_pair(s.x, s.y))
            << s.dx << "," << s.dy;
    }
}

TEST_F(X11Injection, ButtonsArriveAsXButtonsAndDragsHoldThem) {
    warpPointer(300, 300);
    injector->setButton(MouseButton::left, true);
    injector->moveBy(10, 5);
    injector->setButton(MouseButton::left, false);
    injector->click(MouseButton::right, 1);
    injector->click(MouseButton::middle, 1);
    auto events = window->collect(untilCount(3, ButtonRelease), eventTimeout);

    std::vector<std::pair<int, unsigned int>> buttons;
    bool sawDrag = false;
    for (const XEvent& e : events) {
        if (e.type == ButtonPress || e.type == ButtonRelease) buttons.emplace_back(e.type, e.xbutton.button);
        if (e.type == MotionNotify && (e.xmotion.state & Button1Mask) && e.xmotion.x_root == 310)
            sawDrag = true;
    }
    const std::vector<std::pair<int, unsigned int>> expected = {{ButtonPress, 1}, {ButtonRelease, 1},
                                                                {ButtonPress, 3}, {ButtonRelease, 3},
                                                                {ButtonPress, 2}, {ButtonRelease, 2}};
    EXPECT_EQ(buttons, expected);
    EXPECT_TRUE(sawDrag);
}

// X applications see a double click as presses of one button within the double-click time. Each
// case uses its own button, so one case's clicks do not run on into the next.
TEST_F(X11Injection, DoubleAndTripleClicksAreSeenByTiming) {
    warpPointer(400, 400);
    struct Case {
        const char* name;
        std::function<void()> act;
        unsigned int button;
        std::size_t presses;
    };
    const std::vector<Case> cases = {
        {"a double click with nothing before it", [&] { injector->click(MouseButton::left, 2); }, 1, 2},
        {"a triple click", [&] { injector->click(MouseButton::right, 3); }, 3, 3},
        // Real quick presses are counted by X itself: nothing is added.
        {"two quick presses",
         [&] {
             for (int i = 0; i < 2; ++i) {
                 injector->setButton(MouseButton::middle, true);
                 injector->setButton(MouseButton::middle, false);
             }
         },
         2, 2},
    };
    for (const Case& c : cases) {
        c.act();
        auto events = window->collect(untilCount(c.presses, ButtonRelease), eventTimeout);
        auto more = window->drain(0.1);
        events.insert(events.end(), more.begin(), more.end());
        std::vector<Time> pressTimes;
        for (const XEvent& e : events)
            if (e.type == ButtonPress) {
                EXPECT_EQ(e.xbutton.button, c.button) << c.name;
                pressTimes.push_back(e.xbutton.time);
            }
        ASSERT_EQ(pressTimes.size(), c.presses) << c.name;
        for (std::size_t i = 1; i < pressTimes.size(); ++i)
            EXPECT_LT(pressTimes[i] - pressTimes[i - 1], 400u) << c.name;
    }
}

TEST_F(X11Injection, ScrollPixelsBecomeWheelSteps) {
    warpPointer(500, 500);
    injector->scroll(0, 100);  // down: two steps, 20 pixels kept
    injector->scroll(0, 20);   // the kept pixels complete a third
    injector->scroll(-45, 0);  // left: one step
    injector->scroll(0, -39);  // up, but not yet a whole step...
    injector->scroll(0, -41);  // ...which comes with the next: 80 pixels, two steps
    auto events = window->collect(untilCount(6, ButtonRelease), eventTimeout);
    auto more = window->drain(0.1);
    events.insert(events.end(), more.begin(), more.end());
    std::vector<unsigned int> buttons;
    for (const XEvent& e : events)
        if (e.type == ButtonPress) buttons.push_back(e.xbutton.button);
    EXPECT_EQ(buttons, (std::vector<unsigned int>{5, 5, 5, 6, 4, 4}));
}

TEST_F(X11Injection, TextArrivesExactlyAndTheKeymapIsRestored) {
    int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
    XDisplayKeycodes(window->display(), &minKeycode, &maxKeycode);
    auto keymap = [&] {
        KeySym* syms = XGetKeyboardMapping(window->display(), static_cast<KeyCode>(minKeycode),
                                           maxKeycode - minKeycode + 1, &perKeycode);
        std::vector<KeySym> copy(syms, syms + (maxKeycode - minKeycode + 1) * perKeycode);
        XFree(syms);
        return copy;
    };
    const std::vector<KeySym> before = keymap();

    // Keymap characters with and without Shift, Latin-1 and other characters the keymap lacks, a
    // character of two code points (e and a combining acute), a tab and a line break.
    const std::string text =
        "Hello, W\xC3\xB6rld! \xC3\xA9 \xC3\xBC \xC3\x9F \xE4\xB8\xAD \xF0\x9F\x98\x80 e\xCC\x81\tX\n";
    auto typed = std::async(std::launch::async, [&] { return window->typedText(29, eventTimeout); });
    injector->typeText(text);
    EXPECT_EQ(typed.get(), text);

    // Once typing has been quiet for a while the spare keycodes are empty again.
    std::vector<KeySym> after;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = keymap();
    } while (after != before && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(after == before);
}

TEST_F(X11Injection, LongTextWithMoreNewCharactersThanSpareKeycodesArrivesExactly) {
    // Sixty distinct CJK characters between ASCII words: the spare keycodes must be lent again and
    // again without a client that keeps up with its events ever reading a key under its next
    // character. The window reads while the text is typed, as an application does.
    std::string text;
    std::size_t characters = 0;
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 60; ++cp) {
        text += static_cast<char>(0xE0 | (cp >> 12));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
        text += "ab ";
        characters += 4;
    }
    auto typed = std::async(std::launch::async, [&] { return window->typedText(characters, 20); });
    injector->typeText(text);
    EXPECT_EQ(typed.get(), text);
}

TEST_F(X11Injection, TextIgnoresALockedCapsLockAndLeavesItLocked) {
    Display* d = window->display();
    const KeyCode capsLock = XKeysymToKeycode(d, XK_Caps_Lock);
    ASSERT_NE(capsLock, 0);
    auto lockState = [&] {
        Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
        return (mask & LockMask) != 0;
    };
    XTestFakeKeyEvent(d, capsLock, True, CurrentTime);
    XTestFakeKeyEvent(d, capsLock, False, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(lockState());
    window->drain(0.05);

    const std::string text = "aB \xC3\xA9";
    auto typed = std::async(std::launch::async, [&] { return window->typedText(4, eventTimeout); });
    injector->typeText(text);
    EXPECT_EQ(typed.get(), text);
    // The lock comes back with the last key-up, which may reach the server a moment later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!lockState() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(lockState());
}

TEST_F(X11Injection, SpecialKeysArriveWithTheirModifierState) {
    constexpr unsigned int relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    struct Case {
        KeyboardKey key;
        KeyModifiers modifiers;
        KeySym keysym;
        unsigned int state;
    };
    const std::vector<Case> cases = {
        {KeyboardKey::left,
         {KeyModifiers::super, KeyModifiers::shift},
         XK_Home,
         ShiftMask},  // select to line start
        {KeyboardKey::left, KeyModifiers::control, XK_Left, ControlMask},
        {KeyboardKey::returnKey, KeyModifiers::control, XK_Return, ControlMask},
        {KeyboardKey::escape, KeyModifiers::alt, XK_Escape, Mod1Mask},
        {KeyboardKey::backspace, {}, XK_BackSpace, 0},
        {KeyboardKey::returnKey, KeyModifiers(0x0F), XK_Return, relevant},
        {KeyboardKey::tab, {}, XK_Tab, 0},
        {KeyboardKey::right, {}, XK_Right, 0},  // the modifiers of the previous key are released
        {KeyboardKey::up, KeyModifiers::shift, XK_Up, ShiftMask},
        {KeyboardKey::down, {}, XK_Down, 0},
    };
    for (const Case& c : cases) {
        injector->pressKey(c.key, c.modifiers);
        auto events = window->collect(
            [&](const std::vector<XEvent>& es) {
                return std::any_of(es.begin(), es.end(), [&](const XEvent& e) {
                    XKeyEvent k = e.xkey;
                    return e.type == KeyRelease && X11TestWindow::keysymOf(k) == c.keysym;
                });
            },
            eventTimeout);
        bool found = false;
        for (XEvent& e : events) {
            if (e.type != KeyPress || X11TestWindow::keysymOf(e.xkey) != c.keysym) continue;
            found = true;
            EXPECT_EQ(e.xkey.state & relevant, c.state) << XKeysymToString(c.keysym);
        }
        EXPECT_TRUE(found) << XKeysymToString(c.keysym);
        window->drain(0.02);
    }
}

TEST_F(X11Injection, MediaKeysArriveAsTheirKeysyms) {
    const std::vector<std::pair<MediaKey, KeySym>> cases = {
        {MediaKey::playPause, XF86XK_AudioPlay},         {MediaKey::next, XF86XK_AudioNext},
        {MediaKey::previous, XF86XK_AudioPrev},          {MediaKey::volumeUp, XF86XK_AudioRaiseVolume},
        {MediaKey::volumeDown, XF86XK_AudioLowerVolume}, {MediaKey::mute, XF86XK_AudioMute},
    };
    for (const auto& [key, keysym] : cases) injector->pressMediaKey(key);
    auto events = window->collect(untilCount(cases.size(), KeyRelease), eventTimeout);
    std::vector<KeySym> pressed;
    for (XEvent& e : events)
        if (e.type == KeyPress) pressed.push_back(X11TestWindow::keysymOf(e.xkey));
    std::vector<KeySym> expected;
    for (const auto& c : cases) expected.push_back(c.second);
    EXPECT_EQ(pressed, expected);
}

// One Xvfb serves the cases every desktop shares, started by the first of them.
std::unique_ptr<X11TestServer> sharedServer;
std::string sharedServerMissing;

class SharedServerEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { sharedServer.reset(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new SharedServerEnvironment);

// X places whole pixels and the placement keeps the fractions, so the exact distance arrives.
const testing::DesktopUnderTest x11Desktop{
    .name = "X11",
    .available =
        [](std::string& missing) {
            if (!X11TestServer::xvfbInstalled()) {
                missing = "Xvfb is not installed (Debian package xvfb)";
                return false;
            }
            if (!sharedServer && sharedServerMissing.empty())
                sharedServer = X11TestServer::start(sharedServerMissing);
            missing = sharedServerMissing;
            return sharedServer != nullptr;
        },
    .isAlive = [] { return x11CanPostEvents(sharedServer->displayName()); },
    .makePoster = []() -> std::unique_ptr<EventPoster> {
        auto poster = std::make_unique<X11EventPoster>(sharedServer->displayName());
        if (!poster->isConnected()) return nullptr;
        return poster;
    },
    // The window covers both monitors and takes the keyboard focus; a known start is the pointer warped into
    // the left monitor, as the user's own mouse would move it.
    .openWitness = [](EventPoster&, std::string& why) -> std::unique_ptr<testing::InputWitness> {
        auto window = std::make_unique<testing::X11InputWitness>(sharedServer->displayName());
        if (!window->isReady()) return why = "the window did not come up with the keyboard focus", nullptr;
        if (!window->warpPointer(500, 500))
            return why = "the window did not see the pointer arrive\n" + window->output(), nullptr;
        return window;
    },
    .moves = {{0.25, -1.0 / 3},
              {0.25, -1.0 / 3},
              {0.25, -1.0 / 3},
              {0.25, -1.0 / 3},
              {0.25, -1.0 / 3},
              {0.25, -1.0 / 3},
              {0.25, -1.0 / 3},
              {0.25, -1.0 / 3},
              {0.25, -1.0 / 3},
              {0.25, -1.0 / 3},
              {0.25, -1.0 / 3},
              {0.25, -1.0 / 3},
              {40, 30}},
    .travelled = {43, 26},
    .tolerance = {0, 0},
    // Every character has a keysym, on a spare keycode lent where the keymap lacks it.
    .typed = "Hello, W\u00f6rld! \u4e2d \U0001F600 e\u0301~|A",
    .untyped = 0,
    // X has only wheel steps: a finger gesture's distance becomes steps too, and half a step or more left at
    // its end is one more.
    .checkScrolling =
        [](EventPoster& poster, testing::InputWitness& window) {
            std::size_t from = window.count();
            poster.postScroll({6, 15, ScrollPhase::began});
            poster.postScroll({-2, 7, ScrollPhase::changed});
            poster.postScroll({0, 0, ScrollPhase::ended});
            ASSERT_TRUE(window.waitForMarker(poster)) << window.output();
            // 22 pixels down round up to a step; sideways the gesture turned back, which starts over, and the
            // 2 pixels left are dropped.
            EXPECT_EQ(window.wheelSteps(from), (std::vector<std::pair<std::string, int>>{{"vertical", 1}}))
                << window.output();

            from = window.count();
            poster.postScroll({0, 100, std::nullopt});   // two steps down, 20 pixels kept
            poster.postScroll({-40, 20, std::nullopt});  // one step left, and a third step down
            ASSERT_TRUE(window.waitForMarker(poster)) << window.output();
            EXPECT_EQ(window.wheelSteps(from),
                      (std::vector<std::pair<std::string, int>>{
                          {"vertical", 1}, {"vertical", 1}, {"vertical", 1}, {"horizontal", -1}}))
                << window.output();
        },
};
INSTANTIATE_TEST_SUITE_P(X11, DesktopPoster, ::testing::Values(&x11Desktop), testing::desktopName);

// Publishes an XSETTINGS blob with one integer setting as a desktop's settings manager does.
void publishSetting(Display* display, Window owner, const std::string& name, int32_t value) {
    std::vector<uint8_t> blob = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // LSBFirst, serial 1, one setting
    blob.insert(blob.end(), {0, 0, static_cast<uint8_t>(name.size()), 0});
    blob.insert(blob.end(), name.begin(), name.end());
    blob.insert(blob.end(), (4 - name.size() % 4) % 4, 0);
    blob.insert(blob.end(), {0, 0, 0, 0});
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(value >> (8 * i)));
    const Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
    XChangeProperty(display, owner, settings, settings, 8, PropModeReplace, blob.data(),
                    static_cast<int>(blob.size()));
    XSetSelectionOwner(display, XInternAtom(display, "_XSETTINGS_S0", False), owner, CurrentTime);
    XSync(display, False);
}

void publishDoubleClickTime(Display* display, Window owner, int32_t milliseconds) {
    publishSetting(display, owner, "Net/DoubleClickTime", milliseconds);
}

// Points from the phone become pixels by the desktop's scale, read from the resource database or from
// XSETTINGS (which wins, as a running settings manager is the desktop's current word).
TEST_F(X11Injection, MotionIsScaledByTheDesktopResolution) {
    Display* d = window->display();
    struct Case {
        const char* name;
        std::function<void()> configure;
        int x, y;
    };
    const std::vector<Case> cases = {
        {"unscaled", [] {}, 110, 105},
        {"Xft.dpi 192 in the resource database",
         [&] {
             const std::string resources = "Xft.antialias:\t1\nXft.dpi:\t192\n";
             XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*>(resources.data()),
                             static_cast<int>(resources.size()));
             XSync(d, False);
         },
         120, 110},
        {"Xft/DPI 144 from XSETTINGS", [&] { publishSetting(d, window->window(), "Xft/DPI", 144 * 1024); },
         115, 107},
    };
    for (const Case& c : cases) {
        c.configure();
        // A new poster, so the scale is read afresh.
        auto scaled = std::make_shared<X11EventPoster>(server->displayName());
        InputInjector scaledInjector(scaled);
        warpPointer(100, 100);
        scaledInjector.moveBy(10, 5);
        EXPECT_EQ(window->waitForPointer(c.x, c.y, eventTimeout), std::make_pair(c.x, c.y)) << c.name;
    }
}

TEST_F(X11Injection, DoubleClickIntervalComesFromTheDesktopSettings) {
    EXPECT_DOUBLE_EQ(poster->clickRule().interval, 0.4);
    publishDoubleClickTime(window->display(), window->window(), 250);
    EXPECT_DOUBLE_EQ(poster->clickRule().interval, 0.25);
}

// A display that goes away (the X server ended, the session logged out) ends nothing of the receiver: posting
// says it reaches nothing, and once the display is back it is reached again.
TEST(X11Lost, ALostDisplayIsReportedAndReachedAgainWhenItReturns) {
    if (!X11TestServer::xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    std::string why;
    auto server = X11TestServer::start(why);
    ASSERT_TRUE(server) << why;
    auto poster = std::make_shared<X11EventPoster>(server->displayName());
    InputInjector injector(poster);
    ASSERT_TRUE(poster->reconnect());

    server->stop();
    injector.moveBy(5, 5);
    injector.click(MouseButton::left, 1);
    injector.scroll(0, 100);
    injector.typeText("a\xC3\xA9");
    injector.pressKey(KeyboardKey::escape, {});
    poster->waitUntilTyped();
    EXPECT_FALSE(poster->reconnect());
    EXPECT_FALSE(poster->isConnected());
    EXPECT_FALSE(x11CanPostEvents(server->displayName()));

    ASSERT_TRUE(server->restart(why)) << why;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!poster->reconnect() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(poster->isConnected());
    X11TestWindow window(server->displayName());
    ASSERT_TRUE(window.isReady());
    XWarpPointer(window.display(), None, DefaultRootWindow(window.display()), 0, 0, 0, 0, 300, 300);
    XSync(window.display(), False);
    injector.moveBy(20, 10);
    EXPECT_EQ(window.waitForPointer(320, 310, eventTimeout), std::make_pair(320, 310));
    const std::string text = "b\xC3\xA9";
    auto typed = std::async(std::launch::async, [&] { return window.typedText(2, eventTimeout); });
    injector.typeText(text);
    EXPECT_EQ(typed.get(), text);
}

TEST(X11Absent, WithoutADisplayNothingIsPostedAndNothingBreaks) {
    const std::string missing = "/nonexistent/tovelo-socket:0";
    EXPECT_FALSE(x11CanPostEvents(missing));
    auto poster = std::make_shared<X11EventPoster>(missing);
    EXPECT_FALSE(poster->isConnected());
    EXPECT_FALSE(poster->pointerLocation());
    InputInjector injector(poster);
    injector.moveBy(5, 5);
    injector.click(MouseButton::left, 2);
    injector.typeText("x\xE4\xB8\xAD");
    injector.pressKey(KeyboardKey::escape, KeyModifiers::shift);
    injector.pressMediaKey(MediaKey::mute);
    injector.scroll(0, 100);
}

}  // namespace
}  // namespace tovelo
