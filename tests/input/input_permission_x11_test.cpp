// Whether input can be posted, as the chosen backend tells it on a private Xvfb: known the moment the backend
// opens, "cannot" as soon as the X server goes away, and the backend chosen again once a server is back,
// without anything asking in between.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "input/chosen_event_poster.hpp"
#include "input/event_backends.hpp"
#include "input/input_injector.hpp"
#include "platform/dispatch/serial_queue.hpp"
#include "support/x11_test_server.hpp"
#include "support/x11_test_window.hpp"

namespace tovelo {
namespace {

using testing::X11TestServer;
using testing::X11TestWindow;

// The states told, in order, and how often the backend was chosen again.
struct Told {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> states;
    int choices = 0;

    bool waitForChoices(int count, double seconds) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                [&] { return choices >= count; });
    }

    bool waitForLast(bool state, double seconds) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                [&] { return !states.empty() && states.back() == state; });
    }
};

const EventBackend* backendNamed(std::string_view name) {
    for (const auto& backend : eventBackends())
        if (backend.name == name) return &backend;
    return nullptr;
}

TEST(InputPermissionOnX11, TheStateFollowsTheServerGoingAndComingBackAndTheBackendIsChosenAgain) {
    if (!X11TestServer::xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    std::string why;
    auto server = X11TestServer::start(why);
    ASSERT_TRUE(server) << why;
    // The backend's poster opens the display DISPLAY names.
    setenv("DISPLAY", server->displayName().c_str(), 1);
    const EventBackend* x11 = backendNamed("X11");
    ASSERT_NE(x11, nullptr);

    auto queue = SerialQueue::make("test.posting");
    auto poster = std::make_shared<ChosenEventPoster>(x11);
    EXPECT_TRUE(poster->canPostNow()) << "known when the backend opens";
    Told told;
    queue->sync([&] {
        poster->watch(
            queue,
            [&] {
                {
                    std::lock_guard lock(told.mutex);
                    ++told.choices;
                    told.changed.notify_all();
                }
                SessionFacts facts(
                    SessionFacts::Environment{std::nullopt, std::nullopt, server->displayName()});
                return chooseEventBackend(facts);
            },
            {"/tmp/.X11-unix"},
            [&](const EventBackend*, bool canPost) {
                std::lock_guard lock(told.mutex);
                told.states.push_back(canPost);
                told.changed.notify_all();
            });
    });
    ASSERT_TRUE(told.waitForLast(true, 1));
    // The form is the posting thread's to read.
    const auto absolute = [&] {
        bool is = false;
        queue->sync([&] { is = poster->pointerForm().absolute; });
        return is;
    };
    EXPECT_TRUE(absolute());
    const uint64_t form = poster->pointerFormGeneration();

    server->stop();
    ASSERT_TRUE(told.waitForLast(false, 5)) << "the connection's end is news";
    EXPECT_EQ(poster->backend(), nullptr) << "no display, no backend";
    EXPECT_FALSE(poster->canPostNow());
    // Every change of backend is a change of the form of motion, which the injector asks for again.
    const uint64_t formWithout = poster->pointerFormGeneration();
    EXPECT_GT(formWithout, form);
    EXPECT_FALSE(absolute());
    {
        std::lock_guard lock(told.mutex);
        EXPECT_GE(told.choices, 1);
    }

    ASSERT_TRUE(server->restart(why)) << why;
    ASSERT_TRUE(told.waitForLast(true, 10)) << "a display appearing is news too";
    EXPECT_EQ(poster->backend(), x11);
    {
        std::lock_guard lock(told.mutex);
        EXPECT_EQ(told.states, (std::vector<bool>{true, false, true}));
    }
    EXPECT_GT(poster->pointerFormGeneration(), formWithout);
    EXPECT_TRUE(absolute());

    // The backend chosen again posts.
    X11TestWindow window(server->displayName());
    ASSERT_TRUE(window.isReady());
    XWarpPointer(window.display(), None, DefaultRootWindow(window.display()), 0, 0, 0, 0, 300, 300);
    XSync(window.display(), False);
    InputInjector injector(poster);
    queue->sync([&] { injector.moveBy(20, 10); });
    EXPECT_EQ(window.waitForPointer(320, 310, 5.0), std::make_pair(320, 310));

    // Idle, nothing is told and nothing chosen.
    int choices = 0;
    {
        std::lock_guard lock(told.mutex);
        choices = told.choices;
    }
    EXPECT_FALSE(told.waitForLast(false, 0.5));
    {
        std::lock_guard lock(told.mutex);
        EXPECT_EQ(told.choices, choices);
    }
    // Nothing told after this point reaches `told`, which goes before the poster.
    queue->shutdown();
}

// A change in a watched folder while nothing can post gets one look at once and one more once it has settled,
// then nothing: the second look is what finds a display that came up just after its file appeared.
TEST(InputPermissionOnX11, AFolderChangeGetsOneLookNowAndOneOnceSettledAndNoMore) {
    if (!X11TestServer::xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    std::string why;
    auto server = X11TestServer::start(why);
    ASSERT_TRUE(server) << why;
    setenv("DISPLAY", server->displayName().c_str(), 1);
    char folderTemplate[] = "/tmp/tovelo-watch-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::filesystem::path folder = folderTemplate;

    auto queue = SerialQueue::make("test.posting");
    auto poster = std::make_shared<ChosenEventPoster>(backendNamed("X11"));
    Told told;
    queue->sync([&] {
        poster->watch(
            queue,
            [&] {
                {
                    std::lock_guard lock(told.mutex);
                    ++told.choices;
                    told.changed.notify_all();
                }
                SessionFacts facts(
                    SessionFacts::Environment{std::nullopt, std::nullopt, server->displayName()});
                return chooseEventBackend(facts);
            },
            {folder},
            [&](const EventBackend*, bool canPost) {
                std::lock_guard lock(told.mutex);
                told.states.push_back(canPost);
                told.changed.notify_all();
            });
    });
    server->stop();
    ASSERT_TRUE(told.waitForLast(false, 5));
    int before = 0;
    {
        std::lock_guard lock(told.mutex);
        before = told.choices;
    }
    // One event: a folder made.
    std::filesystem::create_directory(folder / "news");
    ASSERT_TRUE(told.waitForChoices(before + 1, 5)) << "one look at once";
    // Back now, without a word in the watched folder (the X socket folder is not watched here).
    ASSERT_TRUE(server->restart(why)) << why;
    ASSERT_TRUE(told.waitForLast(true, 5)) << "the look once settled finds the display";
    {
        std::lock_guard lock(told.mutex);
        EXPECT_EQ(told.choices, before + 2);
    }
    // Nothing more is looked at: no timer runs.
    EXPECT_FALSE(told.waitForChoices(before + 3, 3));
    queue->shutdown();
    std::filesystem::remove_all(folder);
}

// What the user is told fits what is missing: a display that cannot be reached, or one reached that has no
// XTEST (said as such, not as help about DISPLAY, which would send the user the wrong way).
TEST(InputPermissionOnX11, TheStepsSayWhetherTheDisplayOrItsXTestIsMissing) {
    if (!X11TestServer::xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    std::string why;
    auto plain = X11TestServer::start(why);
    ASSERT_TRUE(plain) << why;
    auto withoutXTest = X11TestServer::start(why, {"-extension", "XTEST"});
    ASSERT_TRUE(withoutXTest) << why;
    struct Case {
        const char* what;
        std::optional<std::string> display;
        X11Reach reach;
        const char* steps;
    };
    const Case cases[] = {
        {"no display named", std::nullopt, X11Reach::noDisplay, permissionHelpText},
        {"a display that is not there", "/nonexistent/tovelo-socket:0", X11Reach::noDisplay,
         permissionHelpText},
        {"a display without XTEST", withoutXTest->displayName(), X11Reach::noXTest, xtestMissingText},
        {"a display with XTEST", plain->displayName(), X11Reach::ready, permissionHelpText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.display) {
            EXPECT_EQ(x11Reach(*c.display), c.reach);
        }
        SessionFacts facts(SessionFacts::Environment{std::nullopt, std::nullopt, c.display});
        EXPECT_EQ(facts.x11CanPostEvents(), c.reach == X11Reach::ready);
        EXPECT_EQ(permissionSteps(facts), c.steps);
    }
}

}  // namespace
}  // namespace tovelo
