// The lifecycle on the manual scheduler: start and stop order, the timers, the Wi-Fi restarts with the
// network-change debounce, opening at login, the stored identity and the permission probe.
#include "server/server_lifecycle.hpp"

#include <gtest/gtest.h>

#include "support/fake_login_item.hpp"
#include "support/fake_settings_store.hpp"
#include "support/lifecycle_harness.hpp"

namespace tovelo {
namespace {

using namespace tovelo::testing;

TEST(ServerLifecycle, StartsInOrderPollsAndSamplesOnScheduleAndStopsCleanly) {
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
    EXPECT_EQ(h.server->bluetoothStatus.get(), ServerLifecycle::noBluetoothStatus);
    EXPECT_EQ(h.probes, 1);  // the trust timer fires at once
    EXPECT_TRUE(h.server->accessibilityGranted.get());

    h.advance(0.999);
    EXPECT_FALSE(h.server->linkHealth.get().wifiBand);
    h.advance(0.001);
    EXPECT_EQ(h.server->linkHealth.get().wifiBand, "2.4 GHz, channel 6");
    EXPECT_TRUE(h.server->linkHealth.get().on2GHz);
    EXPECT_TRUE(h.server->linkHealth.get().onBattery);

    h.power->setOnBattery(false);
    h.advance(3.0);  // uptime +4 s
    EXPECT_EQ(h.probes, 2);
    EXPECT_TRUE(h.server->linkHealth.get().onBattery);
    h.advance(7.0);  // +11 s: the second sample
    EXPECT_FALSE(h.server->linkHealth.get().onBattery);
    EXPECT_EQ(h.probes, 3);

    h.lifecycle->stop();
    EXPECT_EQ(h.takeEvents(), (Events{"release", "wifi stop"}));
    EXPECT_FALSE(h.sleep->isRunning());
    EXPECT_FALSE(h.paths->isRunning());
    h.advance(20);
    EXPECT_EQ(h.probes, 3);
}

TEST(ServerLifecycle, EveryPeerToPeerWriteIsStoredAndRestartsTheListeners) {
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

TEST(ServerLifecycle, NetworkChangesReadvertiseOnceSettledAndOnlyWithoutSessions) {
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

TEST(ServerLifecycle, NothingRestartsTheListenersAfterStop) {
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

TEST(ServerLifecycle, OpenAtLoginFollowsTheStoredChoiceThePathAndTheEntry) {
    using Seed = std::function<void(FakeSettingsStore&, FakeLoginItem&)>;
    struct Case {
        const char* name;
        bool runningFromDownload;
        Seed seed;
        bool storedChoice;
        bool registered;  // the entry runs the current executable afterwards
        bool shownOn;
    };
    const std::filesystem::path oldPlace = "/home/a/old/tovelo-receiver";
    const std::vector<Case> cases = {
        {"first start", false, {}, true, true, true},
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
    }
}

TEST(ServerLifecycle, SwitchingOpenAtLoginRegistersUnregistersAndShowsTheTruth) {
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

TEST(ServerLifecycle, ComputerIDIsKeptWhenValidAndReplacedOtherwise) {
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

TEST(AccessibilityPermission, ReadsTheChildsAnswer) {
    struct Case {
        std::optional<ChildOutput> child;
        ProbeResult expected;
    };
    const std::vector<Case> cases = {
        {ChildOutput{0, "1\n"}, ProbeResult::trusted},
        {ChildOutput{0, "1"}, ProbeResult::trusted},
        {ChildOutput{0, " 1\r\n"}, ProbeResult::trusted},
        {ChildOutput{0, "0\n"}, ProbeResult::notTrusted},
        {ChildOutput{0, ""}, ProbeResult::notTrusted},
        {ChildOutput{0, "yes\n"}, ProbeResult::notTrusted},
        {ChildOutput{0, "11\n"}, ProbeResult::notTrusted},
        {ChildOutput{1, "1\n"}, ProbeResult::unknown},
        {ChildOutput{std::nullopt, "1\n"}, ProbeResult::unknown},  // ended by a signal
        {ChildOutput{0, "\xff\n"}, ProbeResult::unknown},
        {std::nullopt, ProbeResult::unknown},  // could not be launched
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.child ? c.child->output : "no child");
        EXPECT_EQ(interpretProbeOutput(c.child), c.expected);
    }
}

TEST(AccessibilityPermission, TrustFallsBackToTheInProcessCheckOnlyWhenTheProbeCannotTell) {
    struct Case {
        std::optional<ChildOutput> child;
        bool inProcess;
        bool granted;
    };
    const std::vector<Case> cases = {
        {ChildOutput{0, "0\n"}, true, false},
        {ChildOutput{0, "1\n"}, false, true},
        {std::nullopt, true, true},
        {ChildOutput{2, ""}, false, false},
    };
    for (const auto& c : cases) {
        Harness h;
        h.probeAnswer = c.child;
        h.inProcessAnswer = c.inProcess;
        h.lifecycle->start();
        h.scheduler->runUntilIdle();
        EXPECT_EQ(h.server->accessibilityGranted.get(), c.granted);
        h.lifecycle->stop();
    }
}

TEST(AccessibilityPermission, AnInteractiveRequestWithoutPermissionShowsWhatToDo) {
    Harness h;
    h.probeAnswer = ChildOutput{0, "0\n"};
    h.server->requestAccessibility(false);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.settingsOpened, 0);
    h.lifecycle->resetAccessibility();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.settingsOpened, 1);
    EXPECT_FALSE(h.server->accessibilityGranted.get());

    // Once the display is reachable, asking grants at once and opens nothing.
    h.probeAnswer = ChildOutput{0, "1\n"};
    h.server->requestAccessibility(true);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.settingsOpened, 1);
    EXPECT_TRUE(h.server->accessibilityGranted.get());
}

}  // namespace
}  // namespace tovelo
