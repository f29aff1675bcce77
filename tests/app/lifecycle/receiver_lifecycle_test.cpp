// The lifecycle on the manual scheduler: start and stop order, the timers, the Wi-Fi restarts with the
// network-change debounce, opening at login, the stored identity and the input permission.
#include "app/lifecycle/receiver_lifecycle.hpp"

#include <gtest/gtest.h>

#include "support/fake_login_item.hpp"
#include "support/fake_settings_store.hpp"
#include "support/lifecycle_harness.hpp"

namespace tovelo {
namespace {

using namespace tovelo::testing;

TEST(ReceiverLifecycle, StartsInOrderRunsNoTimerWithoutAPhoneAndStopsCleanly) {
    Harness h;
    h.approvals->approve(Uuid::fromRandomBytes({1}), "Anna’s phone", Bytes(32, 7));
    h.wifiInfo->setChannel(WifiChannel{WifiBand::ghz2_4, 6});
    h.power->setOnBattery(true);

    h.lifecycle->start();
    // Loaded at once; the Wi-Fi start waits for the server queue.
    ASSERT_EQ(h.server->approvedPhones.get().size(), 1u);
    EXPECT_EQ(h.server->approvedPhones.get()[0].name, "Anna’s phone");
    EXPECT_TRUE(h.takeEvents().empty());
    EXPECT_TRUE(h.sleep->isRunning());
    EXPECT_TRUE(h.paths->isRunning());

    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.takeEvents(), Events{"wifi start Desk"});
    EXPECT_TRUE(h.server->inputAllowed.get());
    EXPECT_EQ(h.checks, 0) << "the backend tells its state; nobody asks for it";

    h.advance(0.999);
    EXPECT_FALSE(h.server->linkHealth.get().wifiBand);
    h.advance(0.001);
    EXPECT_EQ(h.server->linkHealth.get().wifiBand, "2.4 GHz, channel 6");
    EXPECT_TRUE(h.server->linkHealth.get().on2GHz);
    EXPECT_TRUE(h.server->linkHealth.get().onBattery);

    // Idle without a phone: nothing is left to wake the receiver.
    EXPECT_FALSE(h.scheduler->nextDeadline());
    h.power->setOnBattery(false);
    h.advance(30);
    EXPECT_TRUE(h.server->linkHealth.get().onBattery);

    // A phone connects: the environment is sampled at once and every 10 s, and quiet sessions are swept.
    h.server->sessions.set({SessionSnapshot{}});
    h.scheduler->runUntilIdle();
    EXPECT_FALSE(h.server->linkHealth.get().onBattery);
    h.power->setOnBattery(true);
    EXPECT_EQ(h.scheduler->nextDeadline(), ReceiverLifecycle::sweepInterval);
    h.advance(ReceiverLifecycle::environmentInterval);
    EXPECT_TRUE(h.server->linkHealth.get().onBattery);
    h.server->sessions.set({SessionSnapshot{}, SessionSnapshot{}});
    h.server->sessions.set({});
    h.scheduler->runUntilIdle();
    EXPECT_FALSE(h.scheduler->nextDeadline()) << "the last phone gone, the timers stop";

    h.server->sessions.set({SessionSnapshot{}});
    h.lifecycle->stop();
    EXPECT_EQ(h.takeEvents(), (Events{"release", "wifi stop"}));
    EXPECT_FALSE(h.sleep->isRunning());
    EXPECT_FALSE(h.paths->isRunning());
    h.server->sessions.set({SessionSnapshot{}, SessionSnapshot{}});
    h.scheduler->runUntilIdle();
    EXPECT_FALSE(h.scheduler->nextDeadline());
    EXPECT_EQ(h.checks, 0);
}

TEST(ReceiverLifecycle, EveryPeerToPeerWriteIsStoredAndRestartsTheListeners) {
    Harness h(false, [](FakeSettingsStore& s) { s.writeBool(settingsKeys::peerToPeerWiFi, true); });
    EXPECT_TRUE(h.server->peerToPeerWiFi.get());
    h.lifecycle->start();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.takeEvents(), Events{"wifi start Desk p2p"});

    for (bool on : {false, false, true}) {
        h.server->peerToPeerWiFi.set(on);
        EXPECT_EQ(h.settings->readBool(settingsKeys::peerToPeerWiFi), on);
        h.scheduler->runUntilIdle();
        EXPECT_EQ(h.takeEvents(), Events{on ? "wifi start Desk p2p" : "wifi start Desk"});
    }
    // A wake reuses the queue's copy of the setting.
    h.server->peerToPeerWiFi.set(false);
    h.scheduler->runUntilIdle();
    h.takeEvents();
    h.sleep->wake();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.takeEvents(), Events{"wifi start Desk"});
}

TEST(ReceiverLifecycle, NetworkChangesReadvertiseOnceSettledAndOnlyWithoutSessions) {
    struct Step {
        double after;  // seconds since the previous step
        std::optional<NetworkPath> path;
    };
    struct Case {
        const char* name;
        bool phoneConnected;
        std::vector<Step> steps;
        double quietAfterLast;  // seconds without a restart after the last step
        bool restartsThen;      // one restart within the next 0.001 s
    };
    const std::vector<Case> cases = {
        {"first update only records", false, {{0, wiredPath}}, 10, false},
        {"same signature again", false, {{0, wiredPath}, {1, wiredPath}}, 10, false},
        {"a change, 2 s later", false, {{0, wiredPath}, {1, wiredAndVethPath}}, 1.999, true},
        {"a burst, 2 s after its end",
         false,
         {{0, wiredPath}, {1, wiredAndVethPath}, {1.5, wiredPath}, {1.5, wiredAndVethPath}},
         1.999,
         true},
        {"a phone is connected", true, {{0, wiredPath}, {1, wiredAndVethPath}}, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.lifecycle->start();
        h.scheduler->runUntilIdle();
        h.takeEvents();
        if (c.phoneConnected) h.connectPhone();
        for (const auto& step : c.steps) {
            h.advance(step.after);
            h.paths->deliver(*step.path);
            h.scheduler->runUntilIdle();
        }
        EXPECT_EQ(h.lifecycle->currentPathSignature(), pathSignature(*c.steps.back().path));
        h.advance(c.quietAfterLast);
        EXPECT_TRUE(h.takeEvents().empty());
        h.advance(0.001);
        EXPECT_EQ(h.takeEvents(), c.restartsThen ? Events{"wifi start Desk"} : Events{});
    }
}

TEST(ReceiverLifecycle, NothingRestartsTheListenersAfterStop) {
    Harness h;
    h.lifecycle->start();
    h.paths->deliver(wiredPath);
    h.scheduler->runUntilIdle();
    h.paths->deliver(wiredAndVethPath);
    h.scheduler->runUntilIdle();
    h.takeEvents();
    // A wake reported just before the observer was cancelled, still waiting on the server queue.
    h.sleep->wake();
    h.lifecycle->stop();
    h.advance(5);
    EXPECT_EQ(h.takeEvents(), (Events{"release", "wifi stop"}));
}

TEST(ReceiverLifecycle, OpenAtLoginFollowsTheStoredChoiceThePathAndTheEntry) {
    using Seed = std::function<void(FakeSettingsStore&, FakeLoginItem&)>;
    struct Case {
        const char* name;
        bool runningFromDownload;
        Seed seed;
        bool storedChoice;
        bool registered;  // the entry runs the current executable afterwards
        bool shownOn;
        bool shownAsFirstStarts = false;  // the panel says the first start switched it on
    };
    const std::filesystem::path oldPlace = "/home/a/old/tovelo-receiver";
    const std::vector<Case> cases = {
        {"first start", false, {}, true, true, true, true},
        {"first start from a download", true, {}, true, false, false},
        {"upgrade, entry absent", false,
         [](FakeSettingsStore& s, FakeLoginItem&) {
             s.writeBool(settingsKeys::openAtLoginDefaultApplied, true);
         },
         false, false, false},
        {"upgrade, entry present", false,
         [](FakeSettingsStore& s, FakeLoginItem& item) {
             s.writeBool(settingsKeys::openAtLoginDefaultApplied, true);
             item.registerItem("/opt/tovelo/tovelo-receiver");
         },
         true, true, true},
        {"switched off earlier", false,
         [](FakeSettingsStore& s, FakeLoginItem&) { s.writeBool(settingsKeys::openAtLogin, false); }, false,
         false, false},
        {"moved since registering", false,
         [&](FakeSettingsStore& s, FakeLoginItem& item) {
             s.writeBool(settingsKeys::openAtLogin, true);
             s.writeText(settingsKeys::openAtLoginPath, oldPlace.string());
             item.registerItem(oldPlace);
         },
         true, true, true},
        {"entry removed behind our back", false,
         [](FakeSettingsStore& s, FakeLoginItem&) {
             s.writeBool(settingsKeys::openAtLogin, true);
             s.writeText(settingsKeys::openAtLoginPath, "/opt/tovelo/tovelo-receiver");
         },
         true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.runningFromDownload);
        if (c.seed) c.seed(*h.settings, *h.loginItem);
        h.lifecycle->applyOpenAtLoginDefault();
        EXPECT_EQ(h.settings->readBool(settingsKeys::openAtLogin), c.storedChoice);
        EXPECT_FALSE(h.settings->has(settingsKeys::openAtLoginDefaultApplied));
        EXPECT_EQ(h.loginItem->status() == LoginItemStatus::enabled, c.registered);
        if (c.registered) {
            EXPECT_EQ(h.settings->readText(settingsKeys::openAtLoginPath), h.executable.string());
        }
        EXPECT_EQ(h.server->openAtLogin.get(), c.shownOn);
        EXPECT_EQ(h.server->openAtLoginByFirstStart.get(), c.shownAsFirstStarts);
    }
    // The user's own choice, even the same one, is no longer the first start's.
    Harness h;
    h.lifecycle->applyOpenAtLoginDefault();
    ASSERT_TRUE(h.server->openAtLoginByFirstStart.get());
    h.lifecycle->setOpenAtLogin(false);
    h.lifecycle->setOpenAtLogin(true);
    EXPECT_TRUE(h.server->openAtLogin.get());
    EXPECT_FALSE(h.server->openAtLoginByFirstStart.get());
    h.lifecycle->applyOpenAtLoginDefault();  // the next start
    EXPECT_FALSE(h.server->openAtLoginByFirstStart.get());
}

TEST(ReceiverLifecycle, SwitchingOpenAtLoginRegistersUnregistersAndShowsTheTruth) {
    Harness h;
    h.settings->writeBool(settingsKeys::openAtLogin, false);
    h.lifecycle->setOpenAtLogin(true);
    EXPECT_TRUE(h.server->openAtLogin.get());
    EXPECT_EQ(h.loginItem->registerCalls, 1);
    h.lifecycle->registerLoginItem();  // already registered here: nothing to do
    EXPECT_EQ(h.loginItem->registerCalls, 1);

    h.lifecycle->setOpenAtLogin(false);
    EXPECT_FALSE(h.server->openAtLogin.get());
    EXPECT_FALSE(h.settings->has(settingsKeys::openAtLoginPath));
    EXPECT_EQ(h.loginItem->status(), LoginItemStatus::notRegistered);

    // A failed registration is not shown as on.
    h.loginItem->failRegister = true;
    h.lifecycle->setOpenAtLogin(true);
    EXPECT_TRUE(h.settings->readBool(settingsKeys::openAtLogin));
    EXPECT_FALSE(h.settings->has(settingsKeys::openAtLoginPath));
    EXPECT_FALSE(h.server->openAtLogin.get());
}

TEST(ReceiverLifecycle, ComputerIDIsKeptWhenValidAndReplacedOtherwise) {
    const std::string valid = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0";
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"absent", std::nullopt, false},
        {"valid", valid, true},
        {"valid in lower case", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0", true},
        {"not a UUID", "desk-computer", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSettingsStore settings;
        if (c.stored) settings.writeText(settingsKeys::computerID, *c.stored);
        auto id = loadComputerID(settings);
        ASSERT_TRUE(id);
        if (c.kept) {
            EXPECT_EQ(id->text(), valid);
            EXPECT_EQ(settings.readText(settingsKeys::computerID), c.stored);
        } else {
            EXPECT_EQ(settings.readText(settingsKeys::computerID), id->text());
            EXPECT_EQ(loadComputerID(settings), id);  // stable from now on
        }
    }
}

TEST(InputPermission, TheBackendsStateIsShownBeforeTheFirstDrawAndFollowedAsItChanges) {
    Harness h;
    // Made on the main queue before the front end draws: nothing waits for a first look.
    EXPECT_TRUE(h.server->inputAllowed.get());

    h.lifecycle->start();
    h.scheduler->runUntilIdle();
    struct Step {
        bool canPost;
        bool granted;
    };
    for (const Step step : {Step{false, false}, Step{false, false}, Step{true, true}, Step{false, false}}) {
        h.setCanPost(step.canPost);
        h.scheduler->runUntilIdle();
        EXPECT_EQ(h.server->inputAllowed.get(), step.granted);
    }
    EXPECT_EQ(h.checks, 0);

    // Stopped, the receiver no longer listens to the backend.
    h.lifecycle->stop();
    EXPECT_FALSE(h.permissionChanged);
}

TEST(InputPermission, AnInteractiveRequestWithoutPermissionAsksTheBackendAgainAndShowsWhatToDo) {
    Harness h;
    h.lifecycle->start();
    h.setCanPost(false);
    h.scheduler->runUntilIdle();
    const int checks = h.checks;
    h.settingsOpened = 0;
    h.server->requestInputPermission(false);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.settingsOpened, 0);
    h.lifecycle->checkInputAgain();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.settingsOpened, 1);
    EXPECT_GT(h.checks, checks);
    EXPECT_FALSE(h.server->inputAllowed.get());

    // Once the backend can post when asked again, asking grants at once and opens nothing.
    h.canPost = true;
    h.server->requestInputPermission(true);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.settingsOpened, 1);
    EXPECT_TRUE(h.server->inputAllowed.get());
    h.lifecycle->stop();
}

}  // namespace
}  // namespace tovelo
