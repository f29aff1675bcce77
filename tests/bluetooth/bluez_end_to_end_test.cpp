// The Bluetooth transport on the real peripheral: MouseServer, WiFiServer and BluetoothServer on real
// queues in this process, talking sd-bus to the bluetoothd stand-in on a private bus the test owns, and
// phones playing centrals of the stand-in.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

#include "bluez_central.hpp"
#include "bluez_stand_in.hpp"
#include "live_receiver.hpp"
#include "phone_client.hpp"
#include "platform/bluez/bluez_peripheral.hpp"
#include "protocol/tovelo_service.hpp"
#include "test_phone.hpp"
#include "transport/bluetooth_server.hpp"

namespace tovelo::test {
namespace {

using Admission = PhoneClient::Admission;
using Outcome = PhoneClient::Outcome;

using Said = BluetoothStatus::State;

class BluezEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        standIn_ = BluezStandIn::start(&why);
        if (!standIn_) GTEST_SKIP() << why;
        ASSERT_TRUE(standIn_->addAdapter("hci0"));
        // The receiver's peripheral opens "the system bus": here, only the stand-in's.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", standIn_->busAddress().c_str(), 1);
    }
    void TearDown() override {
        if (receiver_) {
            receiver_->serverQueue->sync([this] {
                receiver_->server->attachBluetooth(nullptr);
                bluetooth_.reset();
            });
            receiver_->serverQueue->sync([] {});
        }
        receiver_.reset();
    }

    void startReceiver(std::string name = "Tovelo Test") {
        LiveReceiver::Options options;
        options.name = std::move(name);
        receiver_ = std::make_unique<LiveReceiver>(options);
        receiver_->mainQueue->sync([this] {
            receiver_->transports->bluetooth.subscribe([this](const BluetoothStatus& status) {
                std::lock_guard lock(statusMutex_);
                statuses_.push_back(status);
            });
        });
        receiver_->serverQueue->sync([this] {
            bluetooth_ = BluetoothServer::create(
                receiver_->server, std::make_shared<BluezPeripheral>(receiver_->serverQueue->context()),
                receiver_->transports);
            receiver_->server->attachBluetooth(bluetooth_);
            bluetooth_->start(receiver_->options().name);
        });
    }

    std::optional<BluetoothStatus> latest() {
        std::lock_guard lock(statusMutex_);
        if (statuses_.empty()) return std::nullopt;
        return statuses_.back();
    }
    // The latest status, for failure messages.
    std::string status() {
        const auto s = latest();
        return s ? "state " + std::to_string(static_cast<int>(s->state)) + " " + s->detail : "none yet";
    }
    bool waitForStatus(Said said, double seconds = 10) {
        return LiveReceiver::eventually([&] { return latest() == BluetoothStatus{said, {}}; }, seconds);
    }
    nlohmann::json registrations() {
        return nlohmann::json::parse(standIn_->registrations("hci0"), nullptr, false);
    }

    std::shared_ptr<PhoneClient> bluetoothPhone(uint8_t n, uint16_t mtu) {
        auto phone = PhoneClient::make(PhoneClient::randomID());
        char address[18];
        std::snprintf(address, sizeof address, "AA:BB:CC:DD:EE:%02X", n);
        EXPECT_EQ(phone->connectBluetooth(standIn_->busAddress(), "hci0", address, mtu), std::nullopt);
        return phone;
    }
    std::unique_ptr<BluezCentral> rawCentral(const std::string& address, std::vector<Bytes>* heard,
                                             std::mutex* mutex) {
        std::string error;
        auto central = BluezCentral::connect(
            standIn_->busAddress(), "hci0", address, 23,
            [heard, mutex](ByteView value) {
                std::lock_guard lock(*mutex);
                heard->emplace_back(value.begin(), value.end());
            },
            &error);
        EXPECT_TRUE(central) << error;
        return central;
    }

    std::unique_ptr<BluezStandIn> standIn_;
    std::unique_ptr<LiveReceiver> receiver_;
    std::shared_ptr<BluetoothServer> bluetooth_;
    std::mutex statusMutex_;
    std::vector<BluetoothStatus> statuses_;
};

TEST_F(BluezEndToEnd, RegistersTheServiceAndAdvertisesTheNameCutAtACharacterBoundary) {
    startReceiver(std::string(23, 'c') + "\xC3\xB6" + "rld");
    ASSERT_TRUE(waitForStatus(Said::ready)) << status();
    const auto held = registrations();
    const auto& app = held["application"];
    ASSERT_TRUE(app.is_object()) << held.dump();
    EXPECT_EQ(app["service"], ToveloService::serviceUUID);
    EXPECT_TRUE(app["primary"]);
    const auto& characteristics = app["characteristics"];
    EXPECT_EQ(characteristics[std::string(ToveloService::commandUUID)]["flags"],
              (nlohmann::json{"write", "write-without-response"}));
    EXPECT_EQ(characteristics[std::string(ToveloService::statusUUID)]["flags"], nlohmann::json{"notify"});
    EXPECT_EQ(characteristics[std::string(ToveloService::statusUUID)]["acquire"], true);
    const auto& advertisement = held["advertisement"];
    EXPECT_EQ(advertisement["Type"], "peripheral");
    EXPECT_EQ(advertisement["ServiceUUIDs"], nlohmann::json{std::string(ToveloService::serviceUUID)});
    EXPECT_EQ(advertisement["LocalName"], std::string(23, 'c'));
}

TEST_F(BluezEndToEnd, AdmitsPhonesByEveryPathAndHearsThemWhateverTheirLink) {
    startReceiver();
    ASSERT_TRUE(waitForStatus(Said::ready)) << status();
    struct Case {
        Admission admission;
        uint16_t mtu;
    };
    const std::vector<Case> cases = {
        {Admission::pairingSecret, 23},
        {Admission::interactive, 185},
        {Admission::storedKey, 23},
    };
    std::optional<Bytes> storedKey;
    std::optional<Uuid> storedID;
    uint8_t n = 1;
    for (const auto& c : cases) {
        std::shared_ptr<PhoneClient> phone;
        Bytes proof;
        if (c.admission == Admission::storedKey) {
            phone = PhoneClient::make(*storedID);
            char address[18];
            std::snprintf(address, sizeof address, "AA:BB:CC:DD:EE:%02X", n);
            ASSERT_EQ(phone->connectBluetooth(standIn_->busAddress(), "hci0", address, c.mtu), std::nullopt);
            proof = *storedKey;
        } else {
            phone = bluetoothPhone(n, c.mtu);
            if (c.admission == Admission::pairingSecret) proof = receiver_->pairingLink().secret;
        }
        ++n;
        auto outcome = phone->handshake(c.admission, proof, 10);
        if (outcome == Outcome::pending) outcome = phone->waitForApproval(10);
        ASSERT_EQ(outcome, Outcome::approved) << "mtu " << c.mtu;
        storedKey = phone->pairingKey();
        storedID = phone->clientID();

        // Input reaches the injector; the answers come back whole and in order.
        const int movesBefore = receiver_->moves();
        phone->moveBy(10, -4, false);
        EXPECT_TRUE(LiveReceiver::eventually([&] { return receiver_->moves() > movesBefore; }));
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(phone->pingRoundTrip(5)) << "mtu " << c.mtu;
        phone->close();
        EXPECT_TRUE(LiveReceiver::eventually([&] { return receiver_->sessionCount() == 0; }));
    }
}

TEST_F(BluezEndToEnd, ServesASecondCentralOnceTheFirstLeavesInTheMiddleOfAFrame) {
    startReceiver();
    ASSERT_TRUE(waitForStatus(Said::ready)) << status();
    std::mutex mutex;
    std::vector<Bytes> firstHeard, secondHeard;
    auto first = rawCentral("AA:00:00:00:00:01", &firstHeard, &mutex);
    auto second = rawCentral("AA:00:00:00:00:02", &secondHeard, &mutex);
    ASSERT_TRUE(first && second);

    // Half a hello from the first; the second is turned away while the first is served.
    TestPhone tester(PhoneClient::randomID());
    const Bytes hello = tester.hello();
    EXPECT_EQ(first->write(ByteView(hello).first(10)), std::nullopt);
    const auto refused = second->write(hello);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("Another phone"), std::string::npos) << *refused;
    EXPECT_EQ(receiver_->sessionCount(), 1u);

    first->disconnect();
    ASSERT_TRUE(LiveReceiver::eventually([&] { return receiver_->sessionCount() == 0; }));
    EXPECT_EQ(second->write(hello), std::nullopt);
    // The commitment comes back to the second central.
    ASSERT_TRUE(LiveReceiver::eventually([&] {
        std::lock_guard lock(mutex);
        Bytes joined;
        for (const auto& chunk : secondHeard) appendBytes(joined, chunk);
        return !joined.empty() && joined.size() == std::size_t(joined[0]) + 1;
    }));
    EXPECT_EQ(receiver_->sessionCount(), 1u);
}

TEST_F(BluezEndToEnd, FollowsTheAdapterAndBluetoothdComingAndGoing) {
    startReceiver();
    ASSERT_TRUE(waitForStatus(Said::ready)) << status();
    auto phone = bluetoothPhone(1, 185);
    ASSERT_EQ(phone->handshake(Admission::pairingSecret, receiver_->pairingLink().secret, 10),
              Outcome::approved);

    // Off: the link drops with the radio and the session ends; on: registered afresh and advertising.
    ASSERT_TRUE(standIn_->setPowered("hci0", false));
    EXPECT_TRUE(waitForStatus(Said::poweredOff)) << status();
    EXPECT_TRUE(LiveReceiver::eventually([&] { return receiver_->sessionCount() == 0; }));
    ASSERT_TRUE(standIn_->setPowered("hci0", true));
    EXPECT_TRUE(waitForStatus(Said::ready)) << status();
    EXPECT_EQ(registrations()["advertisement"].is_object(), true);

    // bluetoothd goes away and a fresh one comes back: followed without restarting the receiver.
    standIn_->stopDaemon();
    EXPECT_TRUE(waitForStatus(Said::unsupported)) << status();
    ASSERT_TRUE(standIn_->startDaemon());
    ASSERT_TRUE(standIn_->addAdapter("hci0"));
    EXPECT_TRUE(waitForStatus(Said::ready)) << status();
    EXPECT_EQ(registrations()["applicationRegistrations"], 1);
    auto again = bluetoothPhone(2, 23);
    EXPECT_EQ(again->handshake(Admission::pairingSecret, receiver_->pairingLink().secret, 10),
              Outcome::approved);

    // An adapter that goes away, and a bus that refuses us.
    ASSERT_TRUE(standIn_->removeAdapter("hci0"));
    EXPECT_TRUE(waitForStatus(Said::unsupported)) << status();
    ASSERT_TRUE(standIn_->refuseRegistrations(true));
    ASSERT_TRUE(standIn_->addAdapter("hci0"));
    EXPECT_TRUE(waitForStatus(Said::unauthorized)) << status();
}

TEST_F(BluezEndToEnd, OnlyTheServedCentralHearsItsNotifications) {
    startReceiver();
    ASSERT_TRUE(waitForStatus(Said::ready)) << status();
    std::mutex mutex;
    std::vector<Bytes> earlyHeard, lateHeard;
    // One subscribes before the phone, one while it is served; neither writes.
    auto early = rawCentral("AA:00:00:00:00:0E", &earlyHeard, &mutex);
    ASSERT_TRUE(early);
    auto phone = bluetoothPhone(1, 23);
    ASSERT_EQ(phone->handshake(Admission::pairingSecret, receiver_->pairingLink().secret, 10),
              Outcome::approved);
    auto late = rawCentral("AA:00:00:00:00:0F", &lateHeard, &mutex);
    ASSERT_TRUE(late);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(phone->pingRoundTrip(5));
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(earlyHeard.empty()) << earlyHeard.size() << " notifications";
        EXPECT_TRUE(lateHeard.empty()) << lateHeard.size() << " notifications";
    }

    // The phone stops listening, its link kept: nothing it sends is answered any more, so its session ends
    // while the others still listen.
    ASSERT_TRUE(standIn_->unsubscribe("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01"));
    EXPECT_TRUE(LiveReceiver::eventually([&] { return receiver_->sessionCount() == 0; }));
}

// Any client of the bus can send the receiver a signal shaped like the bus's own news of bluetoothd leaving.
bool sendForgedOwnerLoss(const std::string& busAddress, const std::string& destination,
                         const std::string& oldOwner) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    sd_bus_set_address(bus, busAddress.c_str());
    sd_bus_set_bus_client(bus, 1);
    sd_bus_message* m = nullptr;
    int r = sd_bus_start(bus);
    if (r >= 0)
        r = sd_bus_message_new_signal(bus, &m, "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameOwnerChanged");
    if (r >= 0) r = sd_bus_message_set_destination(m, destination.c_str());
    if (r >= 0) r = sd_bus_message_append(m, "sss", "org.bluez", oldOwner.c_str(), "");
    if (r >= 0) r = sd_bus_send(bus, m, nullptr);
    // A round trip to the bus: the signal has been routed before this returns.
    if (r >= 0)
        r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetId", nullptr, nullptr, "");
    sd_bus_message_unref(m);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

TEST_F(BluezEndToEnd, AForgedNoticeOfBluetoothdLeavingChangesNothing) {
    startReceiver();
    ASSERT_TRUE(waitForStatus(Said::ready)) << status();
    auto phone = bluetoothPhone(1, 23);
    ASSERT_EQ(phone->handshake(Admission::pairingSecret, receiver_->pairingLink().secret, 10),
              Outcome::approved);
    const auto held = registrations();
    const std::string receiverName = held["application"]["owner"];
    std::string bluetoothdName;
    {
        sd_bus* bus = nullptr;
        ASSERT_GE(sd_bus_new(&bus), 0);
        sd_bus_set_address(bus, standIn_->busAddress().c_str());
        sd_bus_set_bus_client(bus, 1);
        const char* owner = nullptr;
        sd_bus_creds* creds = nullptr;
        if (sd_bus_start(bus) >= 0 &&
            sd_bus_get_name_creds(bus, "org.bluez", SD_BUS_CREDS_UNIQUE_NAME, &creds) >= 0 &&
            sd_bus_creds_get_unique_name(creds, &owner) >= 0 && owner)
            bluetoothdName = owner;
        sd_bus_creds_unref(creds);
        sd_bus_flush_close_unref(bus);
    }
    ASSERT_FALSE(bluetoothdName.empty());
    ASSERT_TRUE(sendForgedOwnerLoss(standIn_->busAddress(), receiverName, bluetoothdName));

    // The phone's next round trip comes after the forged signal: the link and the session are still there.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(phone->pingRoundTrip(5));
    EXPECT_EQ(receiver_->sessionCount(), 1u);
    EXPECT_TRUE(latest() == (BluetoothStatus{Said::ready, {}})) << status();
    EXPECT_TRUE(registrations()["application"].is_object());
}

TEST_F(BluezEndToEnd, PausesAdvertisingWhileAWifiPhoneIsApproved) {
    startReceiver();
    ASSERT_TRUE(waitForStatus(Said::ready)) << status();
    auto wifiPhone = PhoneClient::make(PhoneClient::randomID());
    ASSERT_EQ(wifiPhone->connect("127.0.0.1", receiver_->tcpPort()), std::nullopt);
    ASSERT_EQ(wifiPhone->handshake(Admission::pairingSecret, receiver_->pairingLink().secret, 10),
              Outcome::approved);
    EXPECT_TRUE(waitForStatus(Said::paused)) << status();
    EXPECT_TRUE(LiveReceiver::eventually([&] { return registrations()["advertisement"].is_null(); }));

    wifiPhone->close();
    EXPECT_TRUE(waitForStatus(Said::ready)) << status();
    EXPECT_TRUE(registrations()["advertisement"].is_object());
    EXPECT_EQ(registrations()["advertisementRegistrations"], 2);
}

}  // namespace
}  // namespace tovelo::test
