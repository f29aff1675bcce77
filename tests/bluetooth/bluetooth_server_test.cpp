// BluetoothServer on the manual scheduler, with a MouseServer and test phones on one side and a peripheral
// the test plays on the other.
#include "transport/bluetooth_server.hpp"

#include <gtest/gtest.h>

#include "fake_peripheral.hpp"
#include "protocol/tovelo_service.hpp"
#include "server_fixture.hpp"

namespace tovelo {
// Failure messages show the state, not its bytes.
void PrintTo(const BluetoothStatus& s, std::ostream* out) {
    *out << "BluetoothStatus{" << static_cast<int>(s.state) << ", \"" << s.detail << "\"}";
}
}  // namespace tovelo

namespace tovelo::test {
namespace {

using State = GattPeripheral::State;
using WriteAnswer = GattPeripheral::WriteAnswer;
using Said = BluetoothStatus::State;

class BluetoothServerTest : public ServerFixture {
  protected:
    BluetoothServerTest() {
        bluetooth = BluetoothServer::create(server, peripheral, transports);
        server->attachBluetooth(bluetooth);
        bluetooth->start("Studio");
        settle();
    }

    BluetoothStatus status() {
        settle();
        return transports->bluetooth.get();
    }

    // A phone whose stream goes through the peripheral as `central`, its notifications fed back to it.
    struct Central {
        std::string id;
        std::shared_ptr<TestPhone> phone;
        uint16_t mtu = 23;
    };
    Central central(const std::string& id, uint8_t phone, uint16_t mtu = 23) {
        return Central{id, std::make_shared<TestPhone>(phoneID(phone)), mtu};
    }
    WriteAnswer write(const Central& c, ByteView bytes) {
        auto answer = peripheral->write(c.id, bytes, c.mtu);
        settle();
        return answer;
    }
    // Hands every notification so far to `c`'s phone, as its link would.
    void deliver(const Central& c) {
        for (const auto& chunk : peripheral->takeNotified()) c.phone->receive(chunk);
    }
    void admitWithStoredKey(const Central& c) {
        const auto key = rememberPhone(c.phone->clientID);
        ASSERT_EQ(write(c, c.phone->hello()), WriteAnswer::accepted);
        deliver(c);
        write(c, c.phone->nonce());
        deliver(c);
        write(c, c.phone->auth(key));
        deliver(c);
    }
    std::shared_ptr<ClientSession> onlySession() {
        EXPECT_EQ(server->liveSessions().size(), 1u);
        return server->liveSessions().empty() ? nullptr : server->liveSessions().front();
    }

    std::shared_ptr<FakePeripheral> peripheral = std::make_shared<FakePeripheral>();
    std::shared_ptr<TransportStatus> transports = TransportStatus::create(scheduler->queues().main);
    std::shared_ptr<BluetoothServer> bluetooth;
};

TEST_F(BluetoothServerTest, TellsTheAdapterStateAndAddsTheServiceEachTimeItIsPoweredOn) {
    struct Case {
        State state;
        Said said;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {State::unsupported, Said::unsupported, {}},
        {State::unauthorized, Said::unauthorized, {}},
        {State::poweredOff, Said::poweredOff, {}},
        {State::unknown, Said::starting, {}},
        {State::poweredOn, Said::starting, {"removeServices", "addService"}},
        {State::poweredOff, Said::poweredOff, {}},
        {State::poweredOn, Said::starting, {"removeServices", "addService"}},
    };
    for (const auto& c : cases) {
        peripheral->handlers.stateChanged(c.state);
        EXPECT_EQ(status(), (BluetoothStatus{c.said, {}}));
        EXPECT_EQ(peripheral->takeCalls(), c.calls);
    }
    ASSERT_TRUE(peripheral->layout);
    EXPECT_EQ(peripheral->layout->serviceUUID, ToveloService::serviceUUID);
    EXPECT_EQ(peripheral->layout->commandUUID, ToveloService::commandUUID);
    EXPECT_EQ(peripheral->layout->statusUUID, ToveloService::statusUUID);

    peripheral->handlers.serviceAdded(std::string("No space left"));
    EXPECT_EQ(status(), (BluetoothStatus{Said::serviceFailed, "No space left"}));
    EXPECT_EQ(peripheral->takeCalls(), std::vector<std::string>{});
    peripheral->handlers.serviceAdded(std::nullopt);
    EXPECT_EQ(peripheral->takeCalls(), std::vector<std::string>{"startAdvertising"});
    ASSERT_TRUE(peripheral->advertisement);
    EXPECT_EQ(peripheral->advertisement->serviceUUIDs,
              std::vector<std::string>{std::string(ToveloService::serviceUUID)});
    EXPECT_EQ(peripheral->advertisement->localName, "Studio");
    peripheral->handlers.advertisingStarted(std::string("Maximum advertisements reached"));
    EXPECT_EQ(status(), (BluetoothStatus{Said::advertisingFailed, "Maximum advertisements reached"}));
    peripheral->handlers.advertisingStarted(std::nullopt);
    EXPECT_EQ(status(), (BluetoothStatus{Said::ready, {}}));
}

TEST_F(BluetoothServerTest, PausesAdvertisingOnceAndOnlyWhereItCanAdvertise) {
    // Before the service is added the flag is only remembered, and the text stays.
    peripheral->handlers.stateChanged(State::poweredOn);
    peripheral->takeCalls();
    bluetooth->setAdvertisingPaused(true);
    peripheral->handlers.serviceAdded(std::nullopt);
    EXPECT_EQ(peripheral->takeCalls(), std::vector<std::string>{});
    EXPECT_EQ(status(), (BluetoothStatus{Said::starting, {}}));

    bluetooth->setAdvertisingPaused(false);
    EXPECT_EQ(peripheral->takeCalls(), std::vector<std::string>{"startAdvertising"});
    peripheral->handlers.advertisingStarted(std::nullopt);

    bluetooth->setAdvertisingPaused(true);
    bluetooth->setAdvertisingPaused(true);
    EXPECT_EQ(peripheral->takeCalls(), std::vector<std::string>{"stopAdvertising"});
    EXPECT_EQ(status(), (BluetoothStatus{Said::paused, {}}));

    // Off: resuming changes nothing but the flag; powered on again it advertises once the service is back.
    peripheral->handlers.stateChanged(State::poweredOff);
    bluetooth->setAdvertisingPaused(false);
    EXPECT_EQ(peripheral->takeCalls(), std::vector<std::string>{});
    peripheral->handlers.stateChanged(State::poweredOn);
    peripheral->handlers.serviceAdded(std::nullopt);
    EXPECT_EQ(peripheral->takeCalls(),
              (std::vector<std::string>{"removeServices", "addService", "startAdvertising"}));
}

TEST_F(BluetoothServerTest, AnApprovedWifiPhonePausesAdvertisingUntilItLeaves) {
    peripheral->bringUp();
    peripheral->takeCalls();
    auto wifi = approvedPhone(phoneID(7));
    EXPECT_TRUE(bluetooth->advertisingPaused());
    EXPECT_EQ(peripheral->takeCalls(), std::vector<std::string>{"stopAdvertising"});
    EXPECT_EQ(status(), (BluetoothStatus{Said::paused, {}}));
    wifi.session->close();
    settle();
    EXPECT_FALSE(bluetooth->advertisingPaused());
    EXPECT_EQ(peripheral->takeCalls(), std::vector<std::string>{"startAdvertising"});
}

TEST_F(BluetoothServerTest, CutsTheAdvertisedNameAt24BytesNeverInsideACharacter) {
    struct Case {
        std::string name;
        std::string advertised;
    };
    const std::vector<Case> cases = {
        {"Studio", "Studio"},
        {std::string(24, 'a'), std::string(24, 'a')},
        {std::string(30, 'b'), std::string(24, 'b')},
        // "ö" straddles the limit: the cut moves back before it.
        {std::string(23, 'c') + "\xC3\xB6" + "rld", std::string(23, 'c')},
        // "ö" ends exactly at byte 24.
        {std::string(22, 'd') + "\xC3\xB6" + "rld", std::string(22, 'd') + "\xC3\xB6"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(BluetoothServer::advertisedName(c.name), c.advertised) << c.name;

    bluetooth->start(std::string(23, 'c') + "\xC3\xB6");  // a later start only replaces the name
    EXPECT_EQ(peripheral->starts, 1);
    peripheral->bringUp();
    EXPECT_EQ(peripheral->advertisement->localName, std::string(23, 'c'));
}

TEST_F(BluetoothServerTest, CutsTheStreamIntoNotificationsThatFitTheLink) {
    struct Case {
        uint16_t mtu;
        std::size_t frameSize;
        std::vector<std::size_t> chunks;
    };
    const std::vector<Case> cases = {
        {23, 45, {20, 20, 5}}, {10, 45, {20, 20, 5}},  // never below 20
        {0, 21, {20, 1}},                              // unknown
        {185, 150, {150}},     {185, 400, {182, 182, 36}},
    };
    peripheral->bringUp();
    uint8_t n = 1;
    for (const auto& c : cases) {
        auto phone = central("/org/bluez/hci0/dev_" + std::to_string(n), n, c.mtu);
        ++n;
        write(phone, phone.phone->hello());
        peripheral->takeNotified();
        Bytes frame(c.frameSize);
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i);
        onlySession()->sendHandler(frame);
        const auto chunks = peripheral->takeNotified();
        std::vector<std::size_t> sizes;
        Bytes joined;
        for (const auto& chunk : chunks) {
            sizes.push_back(chunk.size());
            appendBytes(joined, chunk);
        }
        EXPECT_EQ(sizes, c.chunks) << "mtu " << c.mtu;
        EXPECT_EQ(joined, frame);
        peripheral->handlers.centralLeft(phone.id);
        settle();
    }
}

TEST_F(BluetoothServerTest, KeepsRefusedNotificationsInOrderUntilThePeripheralIsReady) {
    peripheral->bringUp();
    auto phone = central("/dev/a", 1);
    write(phone, phone.phone->hello());
    deliver(phone);
    peripheral->acceptsNotifications = false;
    write(phone, phone.phone->nonce());  // answered with the reveal, which has to wait
    EXPECT_GT(bluetooth->pendingChunks(), 1u);
    peripheral->acceptsNotifications = true;
    peripheral->handlers.readyToNotify();
    EXPECT_EQ(bluetooth->pendingChunks(), 0u);
    deliver(phone);
    EXPECT_EQ(phone.phone->takeLog(), (std::vector<std::string>{"serverCommit", "serverReveal"}));
}

TEST_F(BluetoothServerTest, AdmitsAPhoneWhoseFramesArriveSplitAndJoinedAcrossWrites) {
    server->applyTrust(true);
    peripheral->bringUp();
    auto phone = central("/org/bluez/hci0/dev_AA", 1);
    const auto key = rememberPhone(phone.phone->clientID);
    // The hello over two writes; later two frames of input in one.
    const Bytes hello = phone.phone->hello();
    write(phone, ByteView(hello).first(5));
    EXPECT_TRUE(peripheral->takeNotified().empty());
    write(phone, ByteView(hello).subspan(5));
    deliver(phone);
    write(phone, phone.phone->nonce());
    deliver(phone);
    write(phone, phone.phone->auth(key));
    deliver(phone);
    auto session = onlySession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->transport, ClientSession::Transport::bluetooth);
    EXPECT_EQ(session->state, ClientSession::State::approved);
    EXPECT_EQ(phone.phone->takeLog(),
              (std::vector<std::string>{"serverCommit", "serverReveal(known)", "serverAuth",
                                        "welcome(Studio)", "status(allowed)"}));

    Bytes input = phone.phone->sealed(MouseMessage{MouseMessage::Motion{12, -4, 0, 0}});
    appendBytes(input, phone.phone->sealed(MouseMessage{MouseMessage::Click{MouseButton::left, 1}}));
    write(phone, input);
    EXPECT_EQ(injector->take(), (std::vector<std::string>{"move 12 -4", "click 0 1"}));
}

TEST_F(BluetoothServerTest, ServesOneCentralAtATimeBecauseNotificationsReachEveryone) {
    peripheral->bringUp();
    auto first = central("/dev/first", 1);
    auto second = central("/dev/second", 2);
    EXPECT_EQ(write(first, first.phone->hello()), WriteAnswer::accepted);
    EXPECT_EQ(write(second, second.phone->hello()), WriteAnswer::refused);
    EXPECT_EQ(server->liveSessions().size(), 1u);
    // Each notification is addressed to the central it is for, where the peripheral can address one.
    EXPECT_FALSE(peripheral->addressed.empty());
    for (const auto& to : std::exchange(peripheral->addressed, {})) EXPECT_EQ(to, first.id);
    deliver(first);
    EXPECT_EQ(first.phone->takeLog(), std::vector<std::string>{"serverCommit"});

    peripheral->handlers.centralLeft(first.id);
    settle();
    EXPECT_TRUE(server->liveSessions().empty());
    EXPECT_EQ(write(second, second.phone->hello()), WriteAnswer::accepted);
    deliver(second);
    EXPECT_EQ(second.phone->takeLog(), std::vector<std::string>{"serverCommit"});
}

TEST_F(BluetoothServerTest, ACentralThatSaysNoHelloLosesTheSlotWithinASecondAndWaitsToRetakeIt) {
    peripheral->bringUp();
    auto squatter = central("/dev/squatter", 1);
    auto phone = central("/dev/phone", 2);
    const Bytes zero{0};  // an empty frame: it says nothing
    const double step = 0.2;
    double at = 0;
    // It writes every 0.2 s and holds the slot until its second is up; a new phone is turned away meanwhile.
    for (; at + step < BluetoothServer::helloDeadline; at += step) {
        EXPECT_EQ(write(squatter, zero), WriteAnswer::accepted) << at;
        advance(step);
    }
    EXPECT_EQ(write(phone, phone.phone->hello()), WriteAnswer::refused);
    EXPECT_EQ(bluetooth->centralCount(), 1u);
    advance(BluetoothServer::helloDeadline - at);
    EXPECT_EQ(bluetooth->centralCount(), 0u);
    EXPECT_TRUE(server->liveSessions().empty());

    // It keeps writing but is kept out; the phone gets in.
    EXPECT_EQ(write(squatter, zero), WriteAnswer::refused);
    EXPECT_EQ(write(phone, phone.phone->hello()), WriteAnswer::accepted);
    deliver(phone);
    EXPECT_EQ(phone.phone->takeLog(), std::vector<std::string>{"serverCommit"});
    advance(BluetoothServer::retakeDelay);
    EXPECT_EQ(write(squatter, zero), WriteAnswer::refused);  // the slot is taken: it waits its turn
    EXPECT_EQ(bluetooth->centralCount(), 1u);

    // Once its hold has passed and the slot is free it may take it again.
    peripheral->handlers.centralLeft(phone.id);
    settle();
    EXPECT_EQ(write(squatter, squatter.phone->hello()), WriteAnswer::accepted);
    advance(BluetoothServer::helloDeadline);
    EXPECT_EQ(bluetooth->centralCount(), 1u);  // it said hello in time
}

TEST_F(BluetoothServerTest, AHelloOfAPairedPhoneTakesTheSlotFromAnUnapprovedHolder) {
    struct Case {
        std::string name;
        bool holderSaysHello;
        bool holderApproved;
        bool contenderPaired;
        bool takesOver;
    };
    const std::vector<Case> cases = {
        {"silent holder, paired phone", false, false, true, true},
        {"holder in its handshake, paired phone", true, false, true, true},
        {"approved holder, paired phone", true, true, true, false},
        {"silent holder, new phone", false, false, false, false},
    };
    server->applyTrust(true);
    peripheral->bringUp();
    uint8_t n = 1;
    for (const auto& c : cases) {
        auto holder = central("/dev/holder" + std::to_string(n), n);
        ++n;
        auto contender = central("/dev/contender" + std::to_string(n), n);
        ++n;
        if (c.holderApproved) {
            admitWithStoredKey(holder);
        } else {
            write(holder, c.holderSaysHello ? holder.phone->hello() : Bytes{0});
        }
        const Bytes key = c.contenderPaired ? rememberPhone(contender.phone->clientID) : Bytes{};
        peripheral->takeNotified();
        // The hello comes in two writes: the first is kept while it cannot be told yet.
        const Bytes hello = contender.phone->hello();
        const bool heard = !c.holderApproved;
        EXPECT_EQ(write(contender, ByteView(hello).first(10)),
                  heard ? WriteAnswer::accepted : WriteAnswer::refused)
            << c.name;
        EXPECT_EQ(write(contender, ByteView(hello).subspan(10)),
                  c.takesOver ? WriteAnswer::accepted : WriteAnswer::refused)
            << c.name;
        EXPECT_EQ(bluetooth->centralCount(), 1u) << c.name;
        ASSERT_EQ(server->liveSessions().size(), 1u) << c.name;
        const auto session = server->liveSessions().front();
        const std::optional<Uuid> served = c.takesOver         ? std::optional(contender.phone->clientID)
                                           : c.holderSaysHello ? std::optional(holder.phone->clientID)
                                                               : std::nullopt;
        EXPECT_EQ(session->clientID, served) << c.name;
        if (c.takesOver) {
            deliver(contender);
            write(contender, contender.phone->nonce());
            deliver(contender);
            write(contender, contender.phone->auth(key));
            deliver(contender);
            EXPECT_EQ(session->state, ClientSession::State::approved) << c.name;
            EXPECT_EQ(contender.phone->takeLog(),
                      (std::vector<std::string>{"serverCommit", "serverReveal(known)", "serverAuth",
                                                "welcome(Studio)", "status(allowed)"}))
                << c.name;
            // The holder it displaced is turned away now.
            EXPECT_EQ(write(holder, Bytes{0}), WriteAnswer::refused) << c.name;
        }
        peripheral->handlers.centralLeft(holder.id);
        peripheral->handlers.centralLeft(contender.id);
        settle();
        ASSERT_TRUE(server->liveSessions().empty()) << c.name;
        advance(BluetoothServer::retakeDelay);
    }
}

TEST_F(BluetoothServerTest, ACentralThatLeavesMidFrameStartsAfreshWhenItComesBack) {
    peripheral->bringUp();
    auto phone = central("/dev/a", 1);
    const Bytes hello = phone.phone->hello();
    write(phone, ByteView(hello).first(hello.size() / 2));
    const auto before = onlySession();
    peripheral->handlers.centralLeft(phone.id);
    settle();
    EXPECT_TRUE(server->liveSessions().empty());

    // The half hello is gone with its session: a whole new one is answered.
    auto again = central("/dev/a", 1);
    write(again, again.phone->hello());
    deliver(again);
    EXPECT_EQ(again.phone->takeLog(), std::vector<std::string>{"serverCommit"});
    EXPECT_NE(onlySession(), before);
    EXPECT_EQ(onlySession()->state, ClientSession::State::handshake);
}

TEST_F(BluetoothServerTest, ClosingOrLosingEverySubscriberEndsSessionsWithoutTouchingTheLink) {
    peripheral->bringUp();
    auto phone = central("/dev/a", 1);
    write(phone, phone.phone->hello());
    // The server closes it (a refusal, the idle sweep): forgotten at once, nothing more is sent for it.
    auto session = onlySession();
    session->close();
    settle();
    EXPECT_TRUE(server->liveSessions().empty());
    EXPECT_EQ(bluetooth->centralCount(), 0u);
    peripheral->takeNotified();
    session->sendHandler(Bytes(5, 1));
    EXPECT_TRUE(peripheral->takeNotified().empty());

    // Ended unapproved, it lets others have a turn before it is served again.
    EXPECT_EQ(write(phone, phone.phone->hello()), WriteAnswer::refused);
    advance(BluetoothServer::retakeDelay);
    write(phone, phone.phone->hello());
    EXPECT_EQ(server->liveSessions().size(), 1u);
    peripheral->handlers.subscribersGone();
    settle();
    EXPECT_TRUE(server->liveSessions().empty());
}

}  // namespace
}  // namespace tovelo::test
