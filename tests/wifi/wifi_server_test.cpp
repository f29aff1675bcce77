// WiFiServer against stand-in sockets on the manual scheduler: status texts, port fallback, restarts,
// advertising and the read loop of one connection.
#include "transport/wifi_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fake_network.hpp"
#include "platform/system/settings_store.hpp"
#include "protocol/secure_channel.hpp"
#include "server/approval_dialog.hpp"
#include "server/mouse_server.hpp"
#include "store/approval_store.hpp"
#include "support/fake_settings_store.hpp"
#include "support/manual_scheduler.hpp"
#include "support/recording_injector.hpp"
#include "transport/transport_status.hpp"

namespace tovelo {
// Failure messages show the state, not its bytes.
void PrintTo(const WifiStatus& s, std::ostream* out) {
    *out << "WifiStatus{" << static_cast<int>(s.state) << (s.nearby ? ", nearby" : "") << ", \"" << s.detail
         << "\"}";
}
}  // namespace tovelo

namespace tovelo::test {
namespace {

using State = WifiStatus::State;
const WifiStatus readyStatus{State::ready, false, {}};
// A state that carries the system's description of what stands in the way.
WifiStatus failed(State state, std::string detail) {
    return WifiStatus{state, false, std::move(detail)};
}

class SilentDialog final : public ApprovalDialog {
  public:
    void ask(const ApprovalRequest&, std::function<void(bool)>) override {}
};

constexpr uint16_t systemChosenPort = 50123;
const Uuid computerID = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid phoneID = *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");

class WiFiServerTest : public ::testing::Test {
  protected:
    WiFiServerTest() {
        serverQueue = scheduler.makeQueue("test.server");
        auto clock = std::shared_ptr<Clock>(&scheduler, [](auto*) {});
        ServerDependencies deps;
        deps.clock = clock;
        deps.queue = serverQueue;
        deps.mainQueue = scheduler.queues().main;
        deps.userInitiatedQueue = scheduler.queues().userInitiated;
        deps.injector = std::make_shared<RecordingInjector>();
        deps.approvals = std::make_shared<ApprovalStore>(std::make_shared<FakeSettingsStore>(), clock);
        deps.approvalDialog = std::make_shared<SilentDialog>();
        deps.inputPermissionRequest = [](bool) { return true; };
        deps.computerName = "Studio";
        deps.computerID = computerID;
        server = MouseServer::create(std::move(deps));

        WiFiServer::Platform platform;
        platform.makeTcpListener = [this](uint16_t port) -> TcpListenerResult {
            requestedPorts.push_back(port);
            if (refusedPorts.count(port) != 0) return {nullptr, errorOf(refusedPorts.at(port))};
            auto listener = std::make_shared<FakeListener>(serverQueue, port != 0 ? port : systemChosenPort);
            listeners.push_back(listener);
            return {listener, std::nullopt};
        };
        platform.makeUdpSocket = [this]() -> UdpSocketResult {
            auto socket = std::make_shared<FakeUdpSocket>(serverQueue, 40001);
            udpSockets.push_back(socket);
            return {socket, std::nullopt};
        };
        platform.makePublisher = [this] { return publisher; };
        transports->wifi.subscribe([this](const WifiStatus& status) { statuses.push_back(status); });
        wifi = WiFiServer::create(server, std::move(platform), transports);
    }

    ~WiFiServerTest() override {
        // Connections and sessions hold each other until the connection reports its end.
        for (auto& listener : listeners) {
            for (auto& connection : listener->accepted) connection->cancel();
        }
        settle();
    }

    void settle() { scheduler.runUntilIdle(); }

    bool anyStatusIs(std::initializer_list<WifiStatus::State> states) const {
        return std::any_of(statuses.begin(), statuses.end(), [&](const auto& s) {
            return std::find(states.begin(), states.end(), s.state) != states.end();
        });
    }

    // The port the server hands out in pairing links: the one the transport reported.
    uint16_t reportedTcpPort() {
        server->createPairingLink("Studio", computerID);
        settle();
        return server->pairingLink.get() ? server->pairingLink.get()->port : 0;
    }

    // A connection accepted by the current listener and reported ready.
    std::shared_ptr<FakeConnection> connectPhone() {
        auto connection = listeners.back()->accept();
        connection->report(TcpConnection::State::ready);
        settle();
        return connection;
    }

    ManualScheduler scheduler;
    std::shared_ptr<Queue> serverQueue;
    std::shared_ptr<MouseServer> server;
    std::shared_ptr<WiFiServer> wifi;
    std::shared_ptr<FakePublisher> publisher = std::make_shared<FakePublisher>();
    std::map<uint16_t, std::errc> refusedPorts;
    std::vector<uint16_t> requestedPorts;
    std::vector<std::shared_ptr<FakeListener>> listeners;
    std::vector<std::shared_ptr<FakeUdpSocket>> udpSockets;
    std::shared_ptr<TransportStatus> transports = TransportStatus::create(scheduler.queues().main);
    std::vector<WifiStatus> statuses;
};

// Transports post from the server queue; the front ends read on the main queue, in the order posted.
TEST(TransportStatusTest, PostsAreKeptAndAnnouncedOnTheMainQueueInOrder) {
    ManualScheduler scheduler;
    auto transports = TransportStatus::create(scheduler.queues().main);
    std::vector<WifiStatus> seen;
    transports->wifi.subscribe([&](const WifiStatus& status) { seen.push_back(status); });
    transports->postWifi(WifiStatus{WifiStatus::State::listenerWaiting, false, {}});
    transports->postWifi(WifiStatus{WifiStatus::State::ready, true, {}});
    transports->postBluetooth(BluetoothStatus{BluetoothStatus::State::poweredOff, {}});
    EXPECT_TRUE(seen.empty()) << "not before the main queue runs";
    EXPECT_EQ(transports->wifi.get().state, WifiStatus::State::starting);
    scheduler.runUntilIdle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].state, WifiStatus::State::listenerWaiting);
    EXPECT_EQ(seen[1], (WifiStatus{WifiStatus::State::ready, true, {}}));
    EXPECT_EQ(transports->bluetooth.get().state, BluetoothStatus::State::poweredOff);
}

TEST_F(WiFiServerTest, ReadyStatusFollowsPeerToPeerAndAdvertisesExactlyIdAndName) {
    for (const bool peerToPeer : {false, true}) {
        const WifiStatus ready{State::ready, peerToPeer, {}};
        wifi->start("Studio", peerToPeer);
        settle();
        EXPECT_EQ(statuses.back(), ready);
        EXPECT_EQ(requestedPorts.back(), 47321);
        ASSERT_TRUE(publisher->current);
        EXPECT_EQ(publisher->current->name, "Studio");
        EXPECT_EQ(publisher->current->type, "_tovelo._tcp");
        EXPECT_EQ(publisher->current->port, 47321);
        // After a collision the instance is renamed, and the TXT name with it.
        for (const std::string name : {"Studio", "Studio #2"}) {
            EXPECT_EQ(publisher->current->txtFor(name),
                      (TxtRecord{{"id", "11111111-2222-4333-8444-555555555555"}, {"name", name}}));
        }
        publisher->handlers.added("Studio #2");
        settle();
        EXPECT_EQ(statuses.back(), ready);
    }
}

TEST_F(WiFiServerTest, PortInUseMovesToSystemChosenPortWithoutShowingFailure) {
    for (bool atCreation : {true, false}) {
        SCOPED_TRACE(atCreation ? "bind refused at creation" : "listener fails with address in use");
        refusedPorts.clear();
        requestedPorts.clear();
        statuses.clear();
        if (atCreation) refusedPorts[47321] = std::errc::address_in_use;
        wifi->start("Studio", false);
        if (!atCreation)
            listeners.back()->report(TcpListener::State::failed, errorOf(std::errc::address_in_use));
        settle();
        EXPECT_EQ(requestedPorts, (std::vector<uint16_t>{47321, 0}));
        EXPECT_FALSE(anyStatusIs({State::listenerFailed, State::advertisingRefused, State::couldNotStart}));
        EXPECT_EQ(statuses.back(), readyStatus);
        EXPECT_EQ(publisher->current->port, systemChosenPort);
        EXPECT_EQ(reportedTcpPort(), systemChosenPort);
    }
}

TEST_F(WiFiServerTest, FailureShowsFailedThenRetriesThePreferredPortAfterThreeSeconds) {
    refusedPorts[47321] = std::errc::address_in_use;
    wifi->start("Studio", false);
    settle();
    ASSERT_EQ(requestedPorts.back(), 0);

    refusedPorts.clear();  // the other program has let go of the port meanwhile
    listeners.back()->report(TcpListener::State::failed, errorOf(std::errc::network_down));
    settle();
    EXPECT_EQ(statuses.back(),
              failed(State::listenerFailed, std::make_error_code(std::errc::network_down).message()));
    const auto requestsBefore = requestedPorts.size();
    scheduler.advance(2.9);
    EXPECT_EQ(requestedPorts.size(), requestsBefore);
    scheduler.advance(0.1);
    ASSERT_EQ(requestedPorts.size(), requestsBefore + 1);
    EXPECT_EQ(requestedPorts.back(), 47321);
    EXPECT_EQ(statuses.back(), readyStatus);
}

TEST_F(WiFiServerTest, NoListenerAtAllSaysCouldNotStartAndOpensNothingElse) {
    refusedPorts[47321] = std::errc::permission_denied;
    refusedPorts[0] = std::errc::too_many_files_open;
    wifi->start("Studio", false);
    settle();
    EXPECT_EQ(requestedPorts, (std::vector<uint16_t>{47321, 0}));
    EXPECT_EQ(statuses.back(),
              failed(State::couldNotStart, std::make_error_code(std::errc::too_many_files_open).message()));
    EXPECT_TRUE(udpSockets.empty());
    EXPECT_TRUE(publisher->published.empty());
    scheduler.advance(10);
    EXPECT_EQ(requestedPorts.size(), 2u);  // nothing retries by itself
}

TEST_F(WiFiServerTest, AdvertisingProblemsShowAsWaitingOrFailedWhileListening) {
    wifi->start("Studio", false);
    publisher->handlers.waiting("Daemon not running");
    settle();
    // The listener is ready but nobody can find it: the ready text would be a lie.
    EXPECT_EQ(statuses.back(), failed(State::daemonUnreachable, "Daemon not running"));
    EXPECT_FALSE(anyStatusIs({State::ready}));

    publisher->handlers.added("Studio");
    settle();
    EXPECT_EQ(statuses.back(), readyStatus);

    const auto publishedBefore = publisher->published.size();
    publisher->handlers.failed("Invalid service name");
    settle();
    EXPECT_EQ(statuses.back(), failed(State::advertisingRefused, "Invalid service name"));
    scheduler.advance(WiFiServer::restartDelay);
    EXPECT_EQ(publisher->published.size(), publishedBefore + 1);
    EXPECT_EQ(requestedPorts.back(), 47321);
}

TEST_F(WiFiServerTest, RefusedPublicationIsRetriedWithBackOffKeepingTheListenersAndPorts) {
    wifi->start("Studio", false);
    settle();
    const auto listenersBefore = listeners.size();
    const auto socketsBefore = udpSockets.size();
    const auto published = [&] { return publisher->published.size(); };
    const auto refuse = [&] {
        publisher->handlers.failed("Not permitted");
        settle();
    };
    // Each refusal waits twice as long as the one before, up to a minute; success starts over.
    struct Step {
        double wait;
        bool succeed;
    };
    const Step steps[] = {{3, false},  {6, false},  {12, false}, {24, false},
                          {48, false}, {60, false}, {60, true},  {3, false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.wait);
        refuse();
        EXPECT_EQ(statuses.back(), failed(State::advertisingRefused, "Not permitted"));
        const auto before = published();
        scheduler.advance(step.wait - 0.01);
        EXPECT_EQ(published(), before);
        scheduler.advance(0.01);
        ASSERT_EQ(published(), before + 1);
        EXPECT_EQ(publisher->current->port, 47321);
        if (step.succeed) {
            publisher->handlers.added("Studio");
            settle();
            EXPECT_EQ(statuses.back(), readyStatus);
        }
    }
    // Only the publication was tried again: the same listeners, hence the same TCP and UDP ports.
    EXPECT_EQ(listeners.size(), listenersBefore);
    EXPECT_EQ(udpSockets.size(), socketsBefore);
    EXPECT_FALSE(listeners.back()->cancelled);

    // A retry pending when the transport stops or restarts belongs to the old run.
    refuse();
    wifi->stop();
    const auto afterStop = published();
    scheduler.advance(120);
    EXPECT_EQ(published(), afterStop);
}

TEST_F(WiFiServerTest, InstanceNameIsCutToOneDnsLabelWithoutSplittingACharacter) {
    struct Case {
        std::string name;
        std::string advertised;
    };
    const std::string sixty(60, 'a');
    const Case cases[] = {
        {sixty + "bcd", sixty + "bcd"},              // 63 bytes: as it is
        {sixty + "bcde", sixty + "bcd"},             // 64 bytes
        {sixty + "b\u00e9t", sixty + "b\u00e9"},     // é ends at byte 63
        {sixty + "bc\u00e9", sixty + "bc"},          // é would end at byte 64
        {sixty + "\u20ac\u20ac", sixty + "\u20ac"},  // € is three bytes
        {sixty + "a\U0001F5A5\uFE0F", sixty + "a"},  // 🖥 is four
    };
    for (const auto& c : cases) {
        wifi->start(c.name, false);
        settle();
        ASSERT_TRUE(publisher->current);
        EXPECT_EQ(publisher->current->name, c.advertised) << c.name;
        EXPECT_LE(publisher->current->name.size(), 63u);
    }
}

TEST_F(WiFiServerTest, ReadLoopFeedsTheServerAndEndsTheSessionOnce) {
    struct Case {
        const char* what;
        bool isComplete;
        std::optional<NetworkError> error;
    };
    const Case cases[] = {{"end of stream", true, std::nullopt},
                          {"read error", false, errorOf(std::errc::connection_reset)}};
    wifi->start("Studio", false);
    settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto connection = connectPhone();
        ASSERT_EQ(server->liveSessions().size(), 1u);
        EXPECT_EQ(connection->reads, 1);
        EXPECT_EQ(connection->lastMinimum, 1u);
        EXPECT_EQ(connection->lastMaximum, 2048u);

        // Nothing read, nothing ended: just read again.
        connection->completeRead({});
        EXPECT_EQ(connection->reads, 2);
        EXPECT_FALSE(connection->cancelled);

        // A hello arriving together with the end: the server still answers it before the close.
        auto phone = SecureChannel::make(SecureChannel::Role::initiator).value();
        connection->completeRead(Frame{phone->makeClientHello(phoneID, "Pixel")}.framed(), c.isComplete,
                                 c.error);
        ASSERT_EQ(connection->sent.size(), 1u);
        const auto answer = Frame::decode(ByteView(connection->sent[0]).subspan(1));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(std::holds_alternative<Frame::ServerCommit>(answer->value));
        EXPECT_TRUE(connection->cancelled);
        settle();
        EXPECT_TRUE(server->liveSessions().empty());
    }
}

TEST_F(WiFiServerTest, RestartingLeavesConnectedPhonesConnected) {
    wifi->start("Studio", false);
    settle();
    auto connection = connectPhone();
    auto firstListener = listeners.back();

    wifi->stop();
    settle();
    EXPECT_TRUE(firstListener->cancelled);
    EXPECT_EQ(statuses.back(), failed(State::stopped, ""));
    EXPECT_FALSE(publisher->current);

    wifi->start("Studio", true);
    settle();
    EXPECT_EQ(statuses.back(), (WifiStatus{State::ready, true, {}}));
    EXPECT_FALSE(connection->cancelled);
    EXPECT_EQ(server->liveSessions().size(), 1u);
    // The old connection's reads still reach the server.
    connection->completeRead({});
    EXPECT_EQ(connection->reads, 2);
}

}  // namespace
}  // namespace tovelo::test
