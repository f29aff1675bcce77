// The KWin backend in a real headless KWin, seen by the recording client as any application would see it. One
// KWin, with its interface permission checks switched off, serves the cases every desktop shares
// (desktop_poster_cases.hpp); the desktop-entry route runs in a KWin of its own with the checks on, as on a
// user's desktop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop_poster_cases.hpp"
#include "desktop_test_session.hpp"
#include "input/kwin/kwin_event_poster.hpp"
#include "input/wayland/wayland_globals.hpp"
#include "posted_input_checks.hpp"
#include "recorder_witness.hpp"
#include "wayland_recorder_window.hpp"

namespace tovelo {
namespace {

using testing::DesktopPoster;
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

// Whole pixels only reach KWin (the injector keeps the fractions), and KWin may round each one.
const testing::DesktopUnderTest kwinDesktop{
    .name = "KWin",
    .available =
        [](std::string& missing) {
            missing = kwinMissing;
            return desktop != nullptr;
        },
    .isAlive = [] { return desktop->isAlive(); },
    .makePoster = []() -> std::unique_ptr<EventPoster> {
        auto poster = std::make_unique<KwinEventPoster>(desktop->socketPath());
        if (!poster->isConnected()) return nullptr;
        return poster;
    },
    // The window fills the output, so a little motion puts the pointer in it.
    .openWitness =
        [](EventPoster& poster, std::string& why) {
            return testing::openRecorderWitness(
                desktop->clientEnvironment(), poster,
                [](EventPoster& poster, RecorderWindow& window) {
                    poster.postMotion({{5, 5}, std::nullopt});
                    return window
                        .waitFor([](const Event& e) { return is(e, "motion") || is(e, "enter"); }, 10)
                        .has_value();
                },
                why);
        },
    .moves = {{40.5, 30}, {-7, 3}, {0.4, 0}},
    .travelled = {33, 33},
    .tolerance = {1, 1},
    .typed = "Hello, Wrld!   ~|A",
    .untyped = 4,
    // Fake input has no axis source: a finger gesture arrives as its pixels, a wheel as whole steps of 15.
    .checkScrolling =
        [](EventPoster& poster, testing::InputWitness& witness) {
            RecorderWindow& window = testing::recorderOf(witness);
            std::size_t from = window.count();
            poster.postScroll({6, 15, ScrollPhase::began});
            poster.postScroll({-2, 7, ScrollPhase::changed});
            poster.postScroll({0, 0, ScrollPhase::ended});
            ASSERT_TRUE(testing::waitForMarker(poster, window)) << window.output();
            const auto sums = [&](std::size_t start) {
                std::pair<double, double> sum{0, 0};
                for (const auto& e : window.eventsOf("axis", start))
                    (e["axis"] == "vertical" ? sum.first : sum.second) += e["value"].get<double>();
                return sum;
            };
            EXPECT_EQ(sums(from), std::make_pair(22.0, 4.0)) << window.output();

            from = window.count();
            poster.postScroll({0, 100, std::nullopt});   // two steps down, 20 pixels kept
            poster.postScroll({-40, 20, std::nullopt});  // one step left, and a third step down
            ASSERT_TRUE(testing::waitForMarker(poster, window)) << window.output();
            EXPECT_EQ(sums(from), std::make_pair(45.0, -15.0)) << window.output();
        },
};
INSTANTIATE_TEST_SUITE_P(Kwin, DesktopPoster, ::testing::Values(&kwinDesktop), testing::desktopName);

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
