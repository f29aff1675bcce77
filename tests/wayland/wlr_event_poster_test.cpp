// The wlroots backend in a real headless sway, seen by the recording client as any application would see it.
// One sway serves every test of this program; each test opens its own window and its own backend.
#include <gtest/gtest.h>
#include <poll.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include <sys/mman.h>
#include <wayland-client.h>

#include "../desktops/desktop_poster_cases.hpp"
#include "input/events/key_codes.hpp"
#include "input/input_injector.hpp"
#include "input/wayland/wayland_globals.hpp"
#include "input/wlroots/typing_keymap.hpp"
#include "input/wlroots/wlr_event_poster.hpp"
#include "recorder_witness.hpp"
#include "sway_test_compositor.hpp"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wayland_recorder_window.hpp"

namespace tovelo {
namespace {

using testing::DesktopPoster;
using testing::RecorderWindow;
using testing::SwayTestCompositor;
using Event = RecorderWindow::Event;

SwayTestCompositor* sway = nullptr;
std::string swayMissing;

class SwayEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { compositor_ = SwayTestCompositor::start(swayMissing), sway = compositor_.get(); }
    void TearDown() override { sway = nullptr, compositor_.reset(); }

  private:
    std::unique_ptr<SwayTestCompositor> compositor_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new SwayEnvironment);

bool is(const Event& e, const char* kind) {
    return e["event"] == kind;
}

class WlrootsPoster : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!sway) GTEST_SKIP() << "no sway: " << swayMissing;
        ASSERT_TRUE(sway->isAlive());
        // The devices exist before the window, as they do for the receiver's whole run.
        poster_ = std::make_unique<WlrootsEventPoster>(socketPath());
        ASSERT_TRUE(poster_->isConnected());
        ASSERT_TRUE(sway->command("focus output HEADLESS-1"));
        window_ = std::make_unique<RecorderWindow>(TOVELO_WAYLAND_RECORDER, sway->clientEnvironment());
        ASSERT_TRUE(window_->waitUntilReady()) << window_->output();
        // A known start: the pointer in the middle of the first output, over the window.
        ASSERT_TRUE(sway->command("seat - cursor set 512 384"));
        ASSERT_TRUE(window_->waitFor([](const Event& e) { return is(e, "motion") || is(e, "enter"); }, 5))
            << window_->output();
    }
    void TearDown() override {
        window_.reset();
        poster_.reset();
        if (sway) {
            EXPECT_TRUE(sway->isAlive()) << "the compositor died";
        }
    }

    static std::string socketPath() { return sway->runtimeDir() + "/" + sway->socketName(); }

    // Where the pointer is in the window once everything posted so far has arrived: pointer and key events
    // reach the window in the order they were posted, so a key marks the end.
    std::pair<double, double> pointerNow() {
        const std::size_t from = window_->count();
        poster_->postGrapheme({"#"});
        std::size_t marker = 0;
        if (!window_->waitFor(
                [](const Event& e) { return is(e, "key") && e["utf8"] == "#" && e["state"] == "pressed"; }, 5,
                from, &marker))
            return {NAN, NAN};
        const auto all = window_->events();
        for (std::size_t i = marker; i-- > 0;)
            if (is(all[i], "motion") || is(all[i], "enter"))
                return {all[i]["x"].get<double>(), all[i]["y"].get<double>()};
        return {NAN, NAN};
    }

    std::unique_ptr<WlrootsEventPoster> poster_;
    std::unique_ptr<RecorderWindow> window_;
};

// The cases every desktop shares. Fixed point carries 1/256 pixel and the injector the rest, so thirds, which
// it cannot carry exactly, still add up.
const testing::DesktopUnderTest wlrootsDesktop{
    .name = "Sway",
    .available =
        [](std::string& missing) {
            missing = swayMissing;
            return sway != nullptr;
        },
    .isAlive = [] { return sway->isAlive(); },
    // The devices exist before the window, as they do for the receiver's whole run.
    .makePoster = []() -> std::unique_ptr<EventPoster> {
        auto poster = std::make_unique<WlrootsEventPoster>(sway->runtimeDir() + "/" + sway->socketName());
        if (!poster->isConnected() || !sway->command("focus output HEADLESS-1")) return nullptr;
        return poster;
    },
    // A known start: the pointer in the middle of the first output, over the window.
    .openWitness =
        [](EventPoster& poster, std::string& why) {
            return testing::openRecorderWitness(
                sway->clientEnvironment(), poster,
                [](EventPoster&, RecorderWindow& window) {
                    return sway->command("seat - cursor set 512 384") &&
                           window.waitFor([](const Event& e) { return is(e, "motion") || is(e, "enter"); },
                                          5);
                },
                why);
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
    .tolerance = {0, 1.0 / 256},
    // Every character has a key, lent where the layout lacks it.
    .typed = "Hello, W\u00f6rld! \u4e2d \U0001F600 e\u0301~|A",
    .untyped = 0,
    // A finger gesture is smooth and ends with a stop on each axis; the wheel goes by whole steps, the
    // remainder kept for the next.
    .checkScrolling =
        [](EventPoster& poster, testing::InputWitness& witness) {
            RecorderWindow& window = testing::recorderOf(witness);
            std::size_t from = window.count();
            poster.postScroll({6, 15, ScrollPhase::began});
            poster.postScroll({-2, 7, ScrollPhase::changed});
            poster.postScroll({0, 0, ScrollPhase::ended});
            ASSERT_TRUE(window.waitFor(
                [](const Event& e) { return is(e, "axis_stop") && e["axis"] == "horizontal"; }, 5, from))
                << window.output();
            double vertical = 0, horizontal = 0;
            for (const auto& e : window.eventsOf("axis", from))
                (e["axis"] == "vertical" ? vertical : horizontal) += e["value"].get<double>();
            EXPECT_DOUBLE_EQ(vertical, 22);
            EXPECT_DOUBLE_EQ(horizontal, 4);
            for (const auto& e : window.eventsOf("axis_source", from)) EXPECT_EQ(e["source"], "finger");
            EXPECT_EQ(window.eventsOf("axis_stop", from).size(), 2u);
            EXPECT_TRUE(window.eventsOf("axis_discrete", from).empty());
            EXPECT_TRUE(sway->isAlive());

            from = window.count();
            poster.postScroll({0, 100, std::nullopt});  // two steps down, 20 pixels kept
            poster.postScroll(
                {-40, 20, std::nullopt});  // one step left, and the kept pixels a third step down
            ASSERT_TRUE(window.waitFor(
                [](const Event& e) { return is(e, "axis_discrete") && e["axis"] == "horizontal"; }, 5, from))
                << window.output();
            std::vector<std::pair<std::string, int>> steps;
            for (const auto& e : window.eventsOf("axis_discrete", from))
                steps.emplace_back(e["axis"], e["discrete"]);
            EXPECT_EQ(steps, (std::vector<std::pair<std::string, int>>{
                                 {"vertical", 2}, {"vertical", 1}, {"horizontal", -1}}));
            for (const auto& e : window.eventsOf("axis_source", from)) EXPECT_EQ(e["source"], "wheel");
        },
};
INSTANTIATE_TEST_SUITE_P(Sway, DesktopPoster, ::testing::Values(&wlrootsDesktop), testing::desktopName);

TEST_F(WlrootsPoster, TheCompositorOffersBothDeviceManagers) {
    const auto globals = waylandGlobals(socketPath());
    ASSERT_TRUE(globals);
    EXPECT_TRUE(WlrootsEventPoster::isOffered(*globals));
    EXPECT_FALSE(WlrootsEventPoster::isOffered({"wl_seat", "zwlr_virtual_pointer_manager_v1"}));
    EXPECT_FALSE(waylandGlobals(sway->runtimeDir() + "/no-such-socket"));
}

TEST_F(WlrootsPoster, ADoubleClickAnnouncedAloneStillGivesTwoQuickPresses) {
    const std::size_t from = window_->count();
    InputInjector injector(std::shared_ptr<EventPoster>(poster_.get(), [](EventPoster*) {}));
    injector.click(MouseButton::left, 2);
    ASSERT_TRUE(window_->waitFor([](const Event& e) { return is(e, "button"); }, 5, from));
    std::size_t index = from;
    std::vector<std::pair<std::string, uint32_t>> presses;
    while (auto e = window_->waitFor([](const Event& e) { return is(e, "button"); }, 2, index, &index)) {
        presses.emplace_back((*e)["state"], (*e)["time"]);
        ++index;
        if (presses.size() == 4) break;
    }
    ASSERT_EQ(presses.size(), 4u) << window_->output();
    EXPECT_EQ(presses[0].first, "pressed");
    EXPECT_EQ(presses[2].first, "pressed");
    EXPECT_LT(presses[2].second - presses[0].second, 400u);
}

TEST_F(WlrootsPoster, AnyTextIsTypedExactly) {
    const std::size_t from = window_->count();
    // Composed and decomposed accents, a CJK character, an emoji, a combining mark on a placeholder.
    const std::vector<std::string> graphemes = {"H",  "e", "l", "l", "o", ",", " ", "W", "ö",      "r",
                                                "l",  "d", "!", " ", "é", " ", "ü", " ", "ß",      " ",
                                                "中", " ", "😀", " ", "e", "+", "◌́", " ", "e\u0301"};
    std::string text;
    for (const auto& g : graphemes) poster_->postGrapheme({g}), text += g;
    ASSERT_TRUE(window_->waitFor([&](const Event&) { return window_->typedText(from).size() >= text.size(); },
                                 10, from));
    EXPECT_EQ(window_->typedText(from), text);
}

TEST_F(WlrootsPoster, ManyDifferentCharactersTakeTurnsOnTheLentKeys) {
    const std::size_t from = window_->count();
    // More distinct characters than there are keys to lend: keys are lent again while typing goes on.
    std::string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) {
        std::string g = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (c & 0x3F))};
        poster_->postGrapheme({g});
        text += g;
    }
    poster_->postGrapheme({"a"});
    text += "a";
    ASSERT_TRUE(window_->waitFor([&](const Event&) { return window_->typedText(from).size() >= text.size(); },
                                 20, from));
    EXPECT_EQ(window_->typedText(from), text);
}

TEST_F(WlrootsPoster, SpecialKeysCarryTheirModifiers) {
    constexpr KeyModifiers both = KeyModifiers::shift | KeyModifiers::control;
    struct Case {
        KeyStroke stroke;
        const char* keysym;
        std::vector<std::string> modifiers;
    };
    const Case cases[] = {
        {{KeyboardKey::left, {both}}, "Left", {"Shift", "Control"}},
        {{KeyboardKey::returnKey, {}}, "Return", {}},
        {{KeyboardKey::tab, {KeyModifiers::alt}}, "Tab", {"Mod1"}},
        {{KeyboardKey::escape, {KeyModifiers::super}}, "Escape", {"Mod4"}},
        {{KeyboardKey::backspace, {}}, "BackSpace", {}},
        {{KeyboardKey::deleteForward, {}}, "Delete", {}},
        {{KeyboardKey::home, {KeyModifiers::shift}}, "Home", {"Shift"}},
        {{KeyboardKey::pageDown, {}}, "Next", {}},
    };
    for (const auto& c : cases) {
        const std::size_t from = window_->count();
        poster_->postKey(c.stroke);
        const auto key = window_->waitFor(
            [&](const Event& e) {
                return is(e, "key") && e["keysym"] == c.keysym && e["state"] == "pressed";
            },
            5, from);
        ASSERT_TRUE(key) << c.keysym << "\n" << window_->output();
        EXPECT_EQ((*key)["modifiers"], nlohmann::json(c.modifiers)) << c.keysym;
        // Nothing stays held: the next plain character carries no modifier.
        const std::size_t after = window_->count();
        poster_->postGrapheme({"x"});
        const auto plain =
            window_->waitFor([](const Event& e) { return is(e, "key") && e["utf8"] == "x"; }, 5, after);
        ASSERT_TRUE(plain);
        EXPECT_EQ((*plain)["modifiers"], nlohmann::json::array()) << c.keysym;
    }
}

// The user's own keyboard, holding keys down: another virtual keyboard on the same seat.
class UsersKeyboard {
  public:
    explicit UsersKeyboard(const std::string& socket) {
        display_ = wl_display_connect(socket.c_str());
        if (!display_) return;
        registry_ = wl_display_get_registry(display_);
        static constexpr wl_registry_listener listener{
            [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
                auto* self = static_cast<UsersKeyboard*>(data);
                if (std::string(interface) == "wl_seat")
                    self->seat_ =
                        static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
                if (std::string(interface) == "zwp_virtual_keyboard_manager_v1")
                    self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
                        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry_, &listener, this);
        wl_display_roundtrip(display_);
        if (!seat_ || !manager_) return;
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
        keymap_ = TypingKeymap::make();
        const std::string& text = keymap_->text();
        const int fd = memfd_create("users-keymap", MFD_CLOEXEC);
        if (write(fd, text.c_str(), text.size() + 1) != static_cast<ssize_t>(text.size() + 1)) return;
        zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, text.size() + 1);
        close(fd);
        wl_display_roundtrip(display_);
    }
    ~UsersKeyboard() {
        if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
        if (manager_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
        if (seat_) wl_seat_destroy(seat_);
        if (registry_) wl_registry_destroy(registry_);
        if (display_) wl_display_disconnect(display_);
    }
    bool isReady() const { return keyboard_ != nullptr; }
    void holdShiftAndControl() {
        const LinuxModifierKeys held = linuxModifierKeys(KeyModifiers::shift | KeyModifiers::control);
        for (int i = 0; i < held.count; ++i)
            zwp_virtual_keyboard_v1_key(keyboard_, 0, held.codes[i], WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_modifiers(keyboard_, keymap_->modifierMask(true, true, false, false), 0, 0,
                                          0);
        wl_display_roundtrip(display_);
    }

  private:
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    std::unique_ptr<TypingKeymap> keymap_;
};

TEST_F(WlrootsPoster, ModifiersTheUserHoldsDoNotChangeTypedText) {
    UsersKeyboard users(socketPath());
    ASSERT_TRUE(users.isReady());
    const std::size_t from = window_->count();
    users.holdShiftAndControl();
    ASSERT_TRUE(
        window_->waitFor([](const Event& e) { return is(e, "key") && e["keysym"] == "Control_L"; }, 5, from))
        << window_->output();
    const std::size_t typed = window_->count();
    for (const char* g : {"a", "B", "ß"}) poster_->postGrapheme({g});
    ASSERT_TRUE(window_->waitFor([](const Event& e) { return is(e, "key") && e["utf8"] == "ß"; }, 5, typed))
        << window_->output();
    EXPECT_EQ(window_->typedText(typed), "aBß");
    for (const auto& key : window_->eventsOf("key", typed))
        EXPECT_EQ(key["modifiers"], nlohmann::json::array());
}

TEST_F(WlrootsPoster, MediaKeysArriveAsTheirKeysyms) {
    const std::pair<MediaKey, const char*> cases[] = {
        {MediaKey::playPause, "XF86AudioPlay"},         {MediaKey::next, "XF86AudioNext"},
        {MediaKey::previous, "XF86AudioPrev"},          {MediaKey::volumeUp, "XF86AudioRaiseVolume"},
        {MediaKey::volumeDown, "XF86AudioLowerVolume"}, {MediaKey::mute, "XF86AudioMute"},
    };
    for (const auto& [key, keysym] : cases) {
        const std::size_t from = window_->count();
        poster_->postMediaKey(key);
        EXPECT_TRUE(window_->waitFor(
            [&](const Event& e) { return is(e, "key") && e["keysym"] == keysym && e["state"] == "released"; },
            5, from))
            << keysym << "\n"
            << window_->output();
    }
}

TEST_F(WlrootsPoster, MotionCrossesOntoASecondOutput) {
    ASSERT_TRUE(sway->command("create_output"));
    ASSERT_TRUE(sway->command("output HEADLESS-2 resolution 800x600 position 1024 0"));
    ASSERT_TRUE(sway->command("focus output HEADLESS-2"));
    RecorderWindow second(TOVELO_WAYLAND_RECORDER, sway->clientEnvironment(), "second");
    ASSERT_TRUE(second.waitUntilReady()) << second.output();
    ASSERT_TRUE(sway->command("seat - cursor set 1000 300"));
    const std::size_t from = second.count();
    for (int i = 0; i < 10; ++i) poster_->postMotion({{20, 0}, std::nullopt});
    const auto enter = second.waitFor([](const Event& e) { return is(e, "enter"); }, 5, from);
    ASSERT_TRUE(enter) << second.output();
    EXPECT_EQ(window_->eventsOf("leave").empty(), false);
    // The motion carried on past the edge: 1000 + 200 is 176 pixels into the second output.
    const auto [x, y] = [&] {
        std::size_t index = from;
        std::optional<Event> last;
        while (auto e = second.waitFor([](const Event& e) { return is(e, "motion") || is(e, "enter"); }, 1,
                                       index, &index))
            last = e, ++index;
        return std::pair{(*last)["x"].get<double>(), (*last)["y"].get<double>()};
    }();
    // Within one step of wl_fixed (1/256 px): sway 1.10 places the pointer that much short after the
    // crossing.
    EXPECT_NEAR(x, 176, 1.0 / 256);
    EXPECT_NEAR(y, 300, 1.0 / 256);
    const auto unplugged = sway->command("output HEADLESS-2 disable");
    EXPECT_TRUE(unplugged && unplugged->find("\"success\": true") != std::string::npos)
        << unplugged.value_or("");
}

// Last: it restarts the shared compositor.
TEST_F(WlrootsPoster, MakesNewDevicesWhenTheCompositorComesBack) {
    window_.reset();
    std::string why;
    ASSERT_TRUE(sway->restart(why)) << why;
    // The first post finds the connection gone; a new one is made at most a second after the last attempt.
    poster_->postMotion({{1, 0}, std::nullopt});
    bool connected = false;
    for (int i = 0; i < 40 && !(connected = poster_->isConnected()); ++i) usleep(100'000);
    ASSERT_TRUE(connected);
    RecorderWindow window(TOVELO_WAYLAND_RECORDER, sway->clientEnvironment());
    ASSERT_TRUE(window.waitUntilReady()) << window.output();
    const std::size_t from = window.count();
    poster_->postGrapheme({"ü"});
    ASSERT_TRUE(window.waitFor([](const Event& e) { return is(e, "key") && e["utf8"] == "ü"; }, 5, from))
        << window.output();
}

TEST_F(WlrootsPoster, SaysAtOnceWhetherItCanPostAndItsDescriptorBringsTheCompositorsEnd) {
    EXPECT_TRUE(poster_->canPost()) << "known once the poster is made";
    const int fd = poster_->watchedDescriptor();
    ASSERT_GE(fd, 0);
    pollfd idle{fd, POLLIN, 0};
    EXPECT_EQ(poll(&idle, 1, 200), 0) << "nothing to read while nothing changes";

    window_.reset();
    std::string why;
    ASSERT_TRUE(sway->restart(why)) << why;
    // The compositor that went away: its end arrives on the descriptor, and reading it ends the state.
    pollfd gone{fd, POLLIN, 0};
    ASSERT_EQ(poll(&gone, 1, 5000), 1);
    poster_->readNews();
    EXPECT_FALSE(poster_->canPost());
    EXPECT_EQ(poster_->watchedDescriptor(), -1);
    // A poster made for the compositor that replaced it can post at once.
    WlrootsEventPoster fresh(socketPath());
    EXPECT_TRUE(fresh.canPost());
}

}  // namespace
}  // namespace tovelo
