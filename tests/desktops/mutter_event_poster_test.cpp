// The Mutter backend in a real headless Mutter on a private session bus, seen by the recording client as any
// application would see it. One Mutter serves every test, the cases every desktop shares
// (desktop_poster_cases.hpp) and Mutter's own; its restart under the same bus is the last of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "desktop_poster_cases.hpp"
#include "desktop_test_session.hpp"
#include "input/mutter/mutter_event_poster.hpp"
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
std::string mutterMissing;

class MutterEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        session_ = DesktopTestSession::create(mutterMissing);
        if (!session_ || !session_->start(testing::mutterCompositor(), mutterMissing)) return;
        // The backend finds the bus and the display the way the receiver does, from the environment.
        session_->enterFromThisProcess();
        desktop = session_.get();
    }
    void TearDown() override { desktop = nullptr, session_.reset(); }

  private:
    std::unique_ptr<DesktopTestSession> session_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new MutterEnvironment);

bool waitUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Mutter places a new window near the middle of the monitor: from the top left corner, walk the pointer
// towards the middle until it enters. The window may have opened under the pointer an earlier test left
// there, and been entered and left again by the jump: only an enter after the jump counts.
bool enterMutterWindow(EventPoster& poster, RecorderWindow& window) {
    poster.postMotion({{-4000, -4000}, std::nullopt});
    std::size_t jumped = 0;
    if (!testing::waitForMarker(poster, window, &jumped)) return false;
    for (int step = 0; step < 16; ++step) {
        poster.postMotion({{40, 22.5}, std::nullopt});
        if (window.waitFor([](const Event& e) { return is(e, "enter"); }, 0.2, jumped)) return true;
    }
    return false;
}

class MutterPoster : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!desktop) GTEST_SKIP() << "no Mutter: " << mutterMissing;
        ASSERT_TRUE(desktop->isAlive());
        // Mutter's remote desktop comes up a moment after its Wayland socket.
        ASSERT_TRUE(waitUntil([] { return MutterEventPoster::isOffered(); }, 10));
        poster_ = std::make_unique<MutterEventPoster>();
        ASSERT_TRUE(waitUntil([&] { return poster_->isConnected(); }, 5));
        openWindow();
    }
    void TearDown() override {
        window_.reset();
        poster_.reset();
        if (desktop) {
            EXPECT_TRUE(desktop->isAlive()) << "the compositor died";
        }
    }

    void openWindow() {
        window_ = std::make_unique<RecorderWindow>(TOVELO_WAYLAND_RECORDER, desktop->clientEnvironment());
        ASSERT_TRUE(window_->waitUntilReady()) << window_->output();
        ASSERT_TRUE(window_->waitFor([](const Event& e) { return is(e, "keyboard_enter"); }, 10))
            << window_->output();
        ASSERT_TRUE(enterMutterWindow(*poster_, *window_)) << window_->output();
    }

    std::unique_ptr<MutterEventPoster> poster_;
    std::unique_ptr<RecorderWindow> window_;
};

// Mutter keeps fractions of a pixel: the exact distance arrives.
const testing::DesktopUnderTest mutterDesktop{
    .name = "Mutter",
    .available =
        [](std::string& missing) {
            missing = mutterMissing;
            return desktop != nullptr;
        },
    .isAlive = [] { return desktop->isAlive(); },
    .makePoster = []() -> std::unique_ptr<EventPoster> {
        // Mutter's remote desktop comes up a moment after its Wayland socket.
        if (!waitUntil([] { return MutterEventPoster::isOffered(); }, 10)) return nullptr;
        auto poster = std::make_unique<MutterEventPoster>();
        if (!waitUntil([&] { return poster->isConnected(); }, 5)) return nullptr;
        return poster;
    },
    .openWitness =
        [](EventPoster& poster, std::string& why) {
            return testing::openRecorderWitness(desktop->clientEnvironment(), poster, enterMutterWindow, why);
        },
    .moves = {{0.25, -0.5},
              {0.25, -0.5},
              {0.25, -0.5},
              {0.25, -0.5},
              {0.25, -0.5},
              {0.25, -0.5},
              {0.25, -0.5},
              {0.25, -0.5},
              {0.25, -0.5},
              {0.25, -0.5},
              {0.25, -0.5},
              {0.25, -0.5},
              {40, 30}},
    .travelled = {43, 24},
    .tolerance = {1.0 / 256, 1.0 / 256},
    .typed = "Hello, Wrld!   ~|A",
    .untyped = 4,
    // Mutter 43 passes the gesture's finish on as a last finger frame without distance (it sends no
    // axis_stop).
    .checkScrolling =
        [](EventPoster& poster, testing::InputWitness& witness) {
            RecorderWindow& window = testing::recorderOf(witness);
            std::size_t from = window.count();
            poster.postScroll({6, 15, ScrollPhase::began});
            poster.postScroll({-2, 7, ScrollPhase::changed});
            poster.postScroll({0, 0, ScrollPhase::ended});
            ASSERT_TRUE(window.waitFor(
                [&](const Event&) { return window.eventsOf("axis_source", from).size() >= 3; }, 10, from))
                << window.output();
            double vertical = 0, horizontal = 0;
            for (const auto& e : window.eventsOf("axis", from))
                (e["axis"] == "vertical" ? vertical : horizontal) += e["value"].get<double>();
            // Mutter carries scroll distances in tenths of a wheel step, which rounds pixels to within 1/32.
            EXPECT_NEAR(vertical, 22, 0.1) << window.output();
            EXPECT_NEAR(horizontal, 4, 0.1);
            const auto sources = window.eventsOf("axis_source", from);
            EXPECT_EQ(sources.size(), 3u);
            for (const auto& e : sources) EXPECT_EQ(e["source"], "finger");
            EXPECT_TRUE(window.eventsOf("axis_discrete", from).empty());

            from = window.count();
            poster.postScroll({0, 100, std::nullopt});   // two steps down, 20 pixels kept
            poster.postScroll({-40, 20, std::nullopt});  // one step left, and a third step down
            ASSERT_TRUE(window.waitFor(
                [](const Event& e) { return is(e, "axis_discrete") && e["axis"] == "horizontal"; }, 10, from))
                << window.output();
            std::vector<std::pair<std::string, int>> steps;
            for (const auto& e : window.eventsOf("axis_discrete", from))
                steps.emplace_back(e["axis"], e["discrete"]);
            EXPECT_EQ(steps, (std::vector<std::pair<std::string, int>>{
                                 {"vertical", 1}, {"vertical", 1}, {"vertical", 1}, {"horizontal", -1}}))
                << window.output();
        },
};
INSTANTIATE_TEST_SUITE_P(Mutter, DesktopPoster, ::testing::Values(&mutterDesktop), testing::desktopName);

// Any client of the session bus can send the poster a signal shaped like the bus's news of Mutter leaving:
// sent to every connection of this process, it must not end the session.
TEST_F(MutterPoster, AForgedNoticeOfMutterLeavingKeepsTheSession) {
    const std::string before = poster_->sessionPath();
    ASSERT_FALSE(before.empty());
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_open_user(&bus), 0);
    const char* mutter = nullptr;
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetNameOwner", nullptr, &reply, "s", MutterEventPoster::busName),
              0);
    ASSERT_GE(sd_bus_message_read(reply, "s", &mutter), 0);
    const std::string mutterName = mutter;
    sd_bus_message_unref(reply);
    char** names = nullptr;
    ASSERT_GE(sd_bus_list_names(bus, &names, nullptr), 0);
    const char* self = nullptr;
    sd_bus_get_unique_name(bus, &self);
    int sent = 0;
    for (char** name = names; name && *name; ++name) {
        uint32_t pid = 0;
        if ((*name)[0] == ':' && std::string(*name) != self &&
            sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID", nullptr, &reply, "s", *name) >= 0) {
            sd_bus_message_read(reply, "u", &pid);
            sd_bus_message_unref(reply);
        }
        if (pid == uint32_t(getpid())) {
            sd_bus_message* m = nullptr;
            if (sd_bus_message_new_signal(bus, &m, "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "NameOwnerChanged") >= 0 &&
                sd_bus_message_set_destination(m, *name) >= 0 &&
                sd_bus_message_append(m, "sss", MutterEventPoster::busName, mutterName.c_str(), "") >= 0 &&
                sd_bus_send(bus, m, nullptr) >= 0)
                ++sent;
            sd_bus_message_unref(m);
        }
        free(*name);
    }
    free(names);
    // A round trip to the bus: the signals have been routed before the poster reads its connection.
    sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                       nullptr, nullptr, "");
    sd_bus_flush_close_unref(bus);
    ASSERT_GT(sent, 0);

    EXPECT_TRUE(poster_->isConnected());
    EXPECT_EQ(poster_->sessionPath(), before);
}

// Mutter ends a remote-desktop session with the process that made it: after a restart the backend makes a new
// one over the same bus connection, and input flows again.
TEST_F(MutterPoster, ASessionIsMadeAgainAfterMutterRestarts) {
    const std::string before = poster_->sessionPath();
    ASSERT_FALSE(before.empty());
    window_.reset();
    std::string why;
    ASSERT_TRUE(desktop->start(testing::mutterCompositor(), why)) << why;
    ASSERT_TRUE(waitUntil([] { return MutterEventPoster::isOffered(); }, 10));
    ASSERT_TRUE(waitUntil([&] { return poster_->isConnected(); }, 5));
    EXPECT_FALSE(poster_->sessionPath().empty());
    // The new session's first character waits for the layout, which Mutter sends a moment after the session
    // starts; typed before any window is open, it goes nowhere but must not count as untyped.
    const uint64_t untyped = poster_->untypedCharacters();
    poster_->postGrapheme({"k"});
    EXPECT_EQ(poster_->untypedCharacters(), untyped);
    openWindow();
    const std::size_t from = window_->count();
    poster_->postGrapheme({"k"});
    EXPECT_TRUE(window_->waitFor([](const Event& e) { return is(e, "key") && e["utf8"] == "k"; }, 10, from))
        << window_->output();
}

// A private session bus where Mutter's remote-desktop name is owned by a connection that never reads: a
// Mutter that hangs. No Mutter needed.
class HungMutter : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/dbus-daemon";
        char dir[] = "/tmp/tovelo-hung-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        dir_ = dir;
        const std::string command =
            "/usr/bin/dbus-daemon --session --fork --print-address=1 --print-pid=1 "
            "--address=unix:dir=" +
            dir_;
        FILE* out = popen(command.c_str(), "r");
        ASSERT_TRUE(out);
        char address[512] = {}, pid[32] = {};
        const bool read = fgets(address, sizeof address, out) && fgets(pid, sizeof pid, out);
        pclose(out);
        ASSERT_TRUE(read);
        daemon_ = std::atoi(pid);
        std::string text = address;
        text.erase(text.find_last_not_of('\n') + 1);
        if (const char* old = getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
        setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
        ASSERT_GE(sd_bus_open_user(&hung_), 0);
        ASSERT_GE(sd_bus_request_name(hung_, MutterEventPoster::busName, 0), 0);
    }
    void TearDown() override {
        if (hung_) sd_bus_flush_close_unref(hung_);
        if (daemon_ > 0) kill(daemon_, SIGTERM);
        if (saved_) {
            setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        } else {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    static double secondsOf(const std::function<void()>& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    std::string dir_;
    pid_t daemon_ = -1;
    std::optional<std::string> saved_;
    sd_bus* hung_ = nullptr;
};

TEST_F(HungMutter, EveryCallGivesUpWithinItsTimeoutAndIsNotRepeatedSoon) {
    // sd-bus's own default would wait 25 s for each.
    bool offered = true;
    EXPECT_LT(secondsOf([&] { offered = MutterEventPoster::isOffered(); }), 5);
    EXPECT_FALSE(offered);
    std::unique_ptr<MutterEventPoster> poster;
    EXPECT_LT(secondsOf([&] { poster = std::make_unique<MutterEventPoster>(); }), 5);
    // Past the interval of a Mutter that is merely away, input does not wait for another attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_LT(secondsOf([&] {
                  poster->postMotion({{1, 1}, std::nullopt});
                  EXPECT_FALSE(poster->isConnected());
              }),
              0.5);
}

}  // namespace
}  // namespace tovelo
