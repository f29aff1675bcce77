// The KWin backend in a real headless KWin, seen by the recording client as any application would see it. One
// KWin, with its interface permission checks switched off, serves the tests of the backend; the desktop-entry
// route runs in a KWin of its own with the checks on, as on a user's desktop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop_test_session.hpp"
#include "input/input_injector.hpp"
#include "input/kwin/kwin_event_poster.hpp"
#include "input/wayland/wayland_globals.hpp"
#include "posted_input_checks.hpp"
#include "wayland_recorder_window.hpp"

namespace tovelo {
namespace {

using testing::DesktopTestSession;
using testing::is;
using testing::RecorderWindow;
using Event = RecorderWindow::Event;

DesktopTestSession* desktop = nullptr;
std::string kwinMissing;

class KwinEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        session_ = DesktopTestSession::create(kwinMissing);
        if (!session_) return;
        const auto kwin = testing::kwinCompositor(*session_, true, kwinMissing);
        if (kwin.arguments.empty() || !session_->start(kwin, kwinMissing)) return;
        desktop = session_.get();
    }
    void TearDown() override { desktop = nullptr, session_.reset(); }

  private:
    std::unique_ptr<DesktopTestSession> session_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new KwinEnvironment);

bool waitUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class KwinPoster : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!desktop) GTEST_SKIP() << "no KWin: " << kwinMissing;
        ASSERT_TRUE(desktop->isAlive());
        poster_ = std::make_unique<KwinEventPoster>(desktop->socketPath());
        ASSERT_TRUE(poster_->isConnected());
        window_ = std::make_unique<RecorderWindow>(TOVELO_WAYLAND_RECORDER, desktop->clientEnvironment());
        ASSERT_TRUE(window_->waitUntilReady()) << window_->output();
        ASSERT_TRUE(window_->waitFor([](const Event& e) { return is(e, "keyboard_enter"); }, 10))
            << window_->output();
        // The window fills the output, so a little motion puts the pointer in it.
        poster_->postMotion({{5, 5}});
        ASSERT_TRUE(window_->waitFor([](const Event& e) { return is(e, "motion") || is(e, "enter"); }, 10))
            << window_->output();
    }
    void TearDown() override {
        window_.reset();
        poster_.reset();
        if (desktop) {
            EXPECT_TRUE(desktop->isAlive()) << "the compositor died";
        }
    }

    std::unique_ptr<KwinEventPoster> poster_;
    std::unique_ptr<RecorderWindow> window_;
};

TEST_F(KwinPoster, RelativeMotionArrivesWithinAPixel) {
    const auto [x0, y0] = testing::pointerNow(*poster_, *window_);
    ASSERT_FALSE(std::isnan(x0)) << window_->output();
    // Whole pixels only reach KWin (the injector keeps the fractions), and KWin may round each one.
    InputInjector injector(std::shared_ptr<EventPoster>(poster_.get(), [](EventPoster*) {}));
    injector.moveBy(40.5, 30);
    injector.moveBy(-7, 3);
    injector.moveBy(0.4, 0);
    const auto [x1, y1] = testing::pointerNow(*poster_, *window_);
    EXPECT_NEAR(x1 - x0, 33, 1) << window_->output();
    EXPECT_NEAR(y1 - y0, 33, 1);
}

TEST_F(KwinPoster, ButtonsAndADragReachTheWindow) {
    const std::size_t from = window_->count();
    poster_->postButton({MouseButton::left, true, 1});
    poster_->postMotion({{10, 5}, MouseButton::left});
    poster_->postButton({MouseButton::left, false, 1});
    poster_->postButton({MouseButton::right, true, 1});
    poster_->postButton({MouseButton::right, false, 1});
    poster_->postButton({MouseButton::middle, true, 1});
    poster_->postButton({MouseButton::middle, false, 1});
    ASSERT_TRUE(testing::waitForMarker(*poster_, *window_)) << window_->output();
    EXPECT_EQ(testing::buttonsSeen(*window_, from),
              (std::vector<std::string>{"272 pressed", "drag", "272 released", "273 pressed", "273 released",
                                        "274 pressed", "274 released"}));
}

TEST_F(KwinPoster, FingerScrollingGoesByPixelsAndTheWheelBySteps) {
    std::size_t from = window_->count();
    poster_->postScroll({6, 15, ScrollPhase::began});
    poster_->postScroll({-2, 7, ScrollPhase::changed});
    poster_->postScroll({0, 0, ScrollPhase::ended});
    ASSERT_TRUE(testing::waitForMarker(*poster_, *window_)) << window_->output();
    const auto sums = [&](std::size_t start) {
        std::pair<double, double> sum{0, 0};
        for (const auto& e : window_->eventsOf("axis", start))
            (e["axis"] == "vertical" ? sum.first : sum.second) += e["value"].get<double>();
        return sum;
    };
    EXPECT_EQ(sums(from), std::make_pair(22.0, 4.0)) << window_->output();

    from = window_->count();
    poster_->postScroll({0, 100, std::nullopt});   // two steps down, 20 pixels kept
    poster_->postScroll({-40, 20, std::nullopt});  // one step left, and a third step down
    ASSERT_TRUE(testing::waitForMarker(*poster_, *window_)) << window_->output();
    EXPECT_EQ(sums(from), std::make_pair(45.0, -15.0)) << window_->output();
}

TEST_F(KwinPoster, TextOfTheLayoutIsTypedAndTheRestIsCountedNeverTypedWrong) {
    const std::size_t from = window_->count();
    for (const char* g : {"H", "e", "l", "l",  "o", ",", " ", "W",       "ö", "r", "l",
                          "d", "!", " ", "中", " ", "😀", " ", "e\u0301", "~", "|", "A"})
        poster_->postGrapheme({g});
    ASSERT_TRUE(window_->waitFor([](const Event& e) { return is(e, "key") && e["utf8"] == "A"; }, 10, from))
        << window_->output();
    EXPECT_EQ(window_->typedText(from), "Hello, Wrld!   ~|A");
    EXPECT_EQ(poster_->untypedCharacters(), 4u);
}

TEST_F(KwinPoster, SpecialKeysCarryTheirModifiersAndMediaKeysArrive) {
    const std::size_t from = window_->count();
    poster_->postKey({KeyboardKey::left, {KeyModifiers::control | KeyModifiers::shift}});
    poster_->postKey({KeyboardKey::returnKey, {}});
    poster_->postKey({KeyboardKey::backspace, {KeyModifiers::alt}});
    poster_->postKey({KeyboardKey::pageDown, {}});
    poster_->postMediaKey(MediaKey::volumeUp);
    poster_->postKey({KeyboardKey::escape, {}});
    ASSERT_TRUE(
        window_->waitFor([](const Event& e) { return is(e, "key") && e["keysym"] == "Escape"; }, 10, from))
        << window_->output();
    EXPECT_EQ(testing::strokesSeen(*window_, from),
              (std::vector<std::string>{"Left+Shift+Control", "Return", "BackSpace+Mod1", "Next",
                                        "XF86AudioRaiseVolume", "Escape"}));
}

// KWin offers fake input only to a program whose installed desktop entry asks for it, with an Exec= path of
// the running executable: before the entry, neither the probe nor the backend gets it; after, both do.
TEST(KwinDesktopEntry, FakeInputIsOfferedOnceTheEntryIsInstalled) {
    std::string why;
    auto session = DesktopTestSession::create(why);
    ASSERT_TRUE(session) << why;
    const auto kwin = testing::kwinCompositor(*session, false, why);
    ASSERT_FALSE(kwin.arguments.empty()) << why;
    if (!session->start(kwin, why)) GTEST_SKIP() << "no KWin: " << why;

    auto globals = waylandGlobals(session->socketPath());
    ASSERT_TRUE(globals);
    EXPECT_TRUE(KwinEventPoster::isKwin(*globals));
    EXPECT_FALSE(KwinEventPoster::isOffered(*globals));
    KwinEventPoster poster(session->socketPath());
    EXPECT_FALSE(poster.isConnected());

    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    std::ofstream(session->folder() + "/share/applications/org.tovelo.receiver.test.desktop")
        << "[Desktop Entry]\nType=Application\nName=Tovelo Receiver test\nExec=" << self
        << "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
    // KWin reads installed entries again when their folder changes, within a second or two.
    EXPECT_TRUE(waitUntil(
        [&] {
            globals = waylandGlobals(session->socketPath());
            return globals && KwinEventPoster::isOffered(*globals);
        },
        10));
    // The backend tries again on its own, at most once a second.
    EXPECT_TRUE(waitUntil([&] { return poster.isConnected(); }, 5));

    RecorderWindow window(TOVELO_WAYLAND_RECORDER, session->clientEnvironment());
    ASSERT_TRUE(window.waitUntilReady()) << window.output();
    ASSERT_TRUE(window.waitFor([](const Event& e) { return is(e, "keyboard_enter"); }, 10))
        << window.output();
    const std::size_t from = window.count();
    poster.postGrapheme({"k"});
    EXPECT_TRUE(window.waitFor([](const Event& e) { return is(e, "key") && e["utf8"] == "k"; }, 10, from))
        << window.output();
}

}  // namespace
}  // namespace tovelo
