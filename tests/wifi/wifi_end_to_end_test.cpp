// The Wi-Fi transport end to end: MouseServer and WiFiServer in this process on real sockets, phones
// from the simulator over 127.0.0.1, and, where the test network is up, all of it in the receiver's
// namespace of that network, with DNS-SD through real avahi-daemons confined to its veth pair.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "../support/net_test_namespace.hpp"
#include "live_receiver.hpp"
#include "phone_client.hpp"
#include "platform/dnssd/avahi_host_name.hpp"
#include "platform/net/tcp_listener.hpp"
#include "support/hex.hpp"

namespace tovelo::test {
namespace {

// Before any thread starts: the receivers of these tests, their threads and the programs they start live in
// the test network's receiver namespace when it is up, so a receiver running on this machine (holding
// 47321, advertising the same service) never meets them. Without it they stay here, on whatever port is
// free, and the tests that need DNS-SD skip.
class ConfinedReceiver : public ::testing::Environment {
  public:
    void SetUp() override {
        confineSystemBus();
        enterReceiverNamespace(nullptr);
    }
};
[[maybe_unused]] const auto* const confinedReceiver =
    ::testing::AddGlobalTestEnvironment(new ConfinedReceiver);

using Admission = PhoneClient::Admission;
using Outcome = PhoneClient::Outcome;

bool isReady(const WifiStatus& status) {
    return status == WifiStatus{WifiStatus::State::ready, false, {}};
}

bool isFailure(const WifiStatus& status) {
    return status.state == WifiStatus::State::listenerFailed ||
           status.state == WifiStatus::State::advertisingRefused;
}

std::string uniqueName(const char* stem) {
    return std::string(stem) + "-" + std::to_string(::getpid());
}

bool isMessage(const PhoneClient::Event& e, std::size_t index, bool viaDatagram) {
    return e.message && e.message->value.index() == index && e.viaDatagram == viaDatagram;
}
constexpr std::size_t motionAckIndex = 15;
constexpr std::size_t pongIndex = 12;
static_assert(
    std::is_same_v<std::variant_alternative_t<motionAckIndex, MouseMessage::Value>, MouseMessage::MotionAck>);
static_assert(std::is_same_v<std::variant_alternative_t<pongIndex, MouseMessage::Value>, MouseMessage::Pong>);

std::optional<DenyReason> deniedReason(PhoneClient& phone, double seconds = 5) {
    auto event = phone.waitFor([](const auto& e) { return e.deniedReason.has_value(); }, seconds);
    return event ? event->deniedReason : std::nullopt;
}

// A phone approved by `admission`; `proof` is the stored key or the pairing secret.
std::shared_ptr<PhoneClient> admit(LiveReceiver& rx, Admission admission, ByteView proof = {},
                                   std::optional<Uuid> id = {}) {
    auto phone = PhoneClient::make(id.value_or(PhoneClient::randomID()));
    EXPECT_FALSE(phone->connect("127.0.0.1", rx.tcpPort()));
    auto outcome = phone->handshake(admission, proof);
    if (outcome == Outcome::pending) outcome = phone->waitForApproval(5);
    EXPECT_EQ(outcome, Outcome::approved);
    return phone;
}

// avahi-browse -p writes "\032" for a space and so on.
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Every line of `avahi-browse -p` for our service type, resolved, seen from the phone's side:
// "=;iface;proto;name;type;domain;host;address;port;txt…".
struct Sighting {
    std::string name, address, txt;
    int port = 0;
};
std::vector<Sighting> browseAsWitness(const TestNetwork& net) {
    auto result = runCommand(
        "DBUS_SYSTEM_BUS_ADDRESS=" + shellQuoted(net.phoneBus) + " avahi-browse -rtpk _tovelo._tcp", 15);
    std::vector<Sighting> sightings;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("=;")) continue;
        std::vector<std::string> fields;
        std::string field;
        std::istringstream parts(line);
        while (fields.size() < 9 && std::getline(parts, field, ';')) fields.push_back(field);
        std::getline(parts, field);
        if (fields.size() < 9) continue;
        sightings.push_back({unescaped(fields[3]), fields[7], field, std::atoi(fields[8].c_str())});
    }
    return sightings;
}

std::optional<Sighting> sightingNamed(const TestNetwork& net, const std::string& name, double seconds = 10) {
    std::optional<Sighting> found;
    LiveReceiver::eventually(
        [&] {
            for (auto& s : browseAsWitness(net)) {
                if (s.name == name) found = s;
            }
            return found.has_value();
        },
        seconds);
    return found;
}

#define REQUIRE_TEST_NETWORK(net)        \
    std::string whyNot;                  \
    auto net = findTestNetwork(&whyNot); \
    if (!net) GTEST_SKIP() << whyNot;

TEST(WiFiEndToEnd, EachAdmissionPathApprovesThenMotionFlowsByStreamAndDatagram) {
    LiveReceiver rx({});
    ASSERT_TRUE(rx.waitForStatus(isReady));
    ASSERT_NE(rx.tcpPort(), 0);

    struct Case {
        const char* what;
        Admission admission;
    };
    for (const Case& c :
         {Case{"stored pairing key", Admission::storedKey}, Case{"pairing secret", Admission::pairingSecret},
          Case{"interactive approval", Admission::interactive}}) {
        SCOPED_TRACE(c.what);
        const Uuid id = PhoneClient::randomID();
        Bytes proof;
        if (c.admission == Admission::storedKey) {
            proof = Bytes(32, 0x5A);
            ApprovalStore(rx.options().settings, std::make_shared<SystemClock>()).approve(id, "Known", proof);
        } else if (c.admission == Admission::pairingSecret) {
            proof = rx.pairingLink().secret;
        }
        const int askedBefore = rx.dialog->asked.load();
        auto phone = admit(rx, c.admission, proof, id);
        EXPECT_EQ(rx.dialog->asked.load() - askedBefore, c.admission == Admission::interactive ? 1 : 0);
        if (c.admission == Admission::interactive) {
            EXPECT_EQ(rx.dialog->shownCodes().back(), phone->sasCode());
        }
        ASSERT_TRUE(phone->waitForDatagramPath(2));
        EXPECT_EQ(phone->datagramInfo()->port, rx.datagramPort());

        const int before = rx.moves();
        phone->moveBy(3, 4, false);
        EXPECT_TRUE(LiveReceiver::eventually([&] { return rx.moves() == before + 1; }));
        phone->moveBy(-5, 2, true);
        EXPECT_TRUE(LiveReceiver::eventually([&] { return rx.moves() == before + 2; }));
        EXPECT_TRUE(phone->waitFor([](const auto& e) { return isMessage(e, motionAckIndex, true); }, 2));
        EXPECT_TRUE(phone->pingRoundTrip(2));
    }
}

TEST(WiFiEndToEnd, RefusedPhonesAreToldWhyAndTurnedAway) {
    LiveReceiver rx({});
    ASSERT_TRUE(rx.waitForStatus(isReady));
    rx.dialog->policy = AnsweringDialog::Policy::refuse;

    const Uuid id = PhoneClient::randomID();
    auto first = PhoneClient::make(id);
    ASSERT_FALSE(first->connect("127.0.0.1", rx.tcpPort()));
    auto outcome = first->handshake(Admission::interactive);
    if (outcome == Outcome::pending) outcome = first->waitForApproval(5);
    EXPECT_EQ(outcome, Outcome::denied);
    EXPECT_EQ(deniedReason(*first), DenyReason::declined);
    EXPECT_TRUE(LiveReceiver::eventually([&] { return first->isClosed(); }));

    // Within the refusal period the same phone is turned away at its hello.
    auto again = PhoneClient::make(id);
    ASSERT_FALSE(again->connect("127.0.0.1", rx.tcpPort()));
    EXPECT_EQ(again->handshake(Admission::interactive), Outcome::denied);
    EXPECT_EQ(deniedReason(*again), DenyReason::busy);

    auto oldApp = PhoneClient::make(PhoneClient::randomID());
    ASSERT_FALSE(oldApp->connect("127.0.0.1", rx.tcpPort()));
    oldApp->sendHello(3);
    EXPECT_EQ(deniedReason(*oldApp), DenyReason::versionMismatch);
    EXPECT_TRUE(LiveReceiver::eventually([&] { return rx.sessionCount() == 0; }));
}

TEST(WiFiEndToEnd, RestartedReceiverRecognisesTheApprovedPhoneByItsKey) {
    LiveReceiver::Options options;
    const Uuid id = PhoneClient::randomID();
    Bytes key;
    {
        LiveReceiver rx(options);
        ASSERT_TRUE(rx.waitForStatus(isReady));
        auto phone = admit(rx, Admission::interactive, {}, id);
        ASSERT_TRUE(phone->pairingKey());
        key = *phone->pairingKey();
    }
    LiveReceiver rx(options);
    ASSERT_TRUE(rx.waitForStatus(isReady));
    rx.dialog->policy = AnsweringDialog::Policy::none;
    auto phone = PhoneClient::make(id);
    ASSERT_FALSE(phone->connect("127.0.0.1", rx.tcpPort()));
    EXPECT_EQ(phone->handshake(Admission::storedKey, key), Outcome::approved);
    EXPECT_EQ(rx.dialog->asked.load(), 0);
}

// A phone holding a key this receiver does not take (it never knew the phone, or it keeps another key) asks
// its user before it shows a code, and sends nothing on its own that would open the receiver's dialog.
TEST(WiFiEndToEnd, SimulatorHoldingAKeyTheReceiverDoesNotTakeAsksBeforeTheCode) {
    LiveReceiver rx({});
    ASSERT_TRUE(rx.waitForStatus(isReady));
    struct Case {
        const char* what;
        bool receiverKeepsAnotherKey;
    };
    for (const Case& c : {Case{"forgotten on this receiver", false}, Case{"another key kept here", true}}) {
        SCOPED_TRACE(c.what);
        const Uuid id = PhoneClient::randomID();
        const Bytes held(32, 0x33);
        if (c.receiverKeepsAnotherKey)
            ApprovalStore(rx.options().settings, std::make_shared<SystemClock>())
                .approve(id, "Known", Bytes(32, 0x44));
        const int askedBefore = rx.dialog->asked.load();
        auto phone = PhoneClient::make(id);
        ASSERT_FALSE(phone->connect("127.0.0.1", rx.tcpPort()));
        EXPECT_EQ(phone->handshake(Admission::storedKey, held), Outcome::consentNeeded);
        EXPECT_EQ(phone->sasCode(), "");
        // Only a clientAuth that failed opens the dialog (asked on the receiver's main queue, so perhaps a
        // moment after the answer); knownClient 0 gets no proof and no request.
        if (c.receiverKeepsAnotherKey) {
            EXPECT_TRUE(LiveReceiver::eventually([&] { return rx.dialog->asked.load() - askedBefore == 1; }));
        } else {
            EXPECT_EQ(rx.dialog->asked.load() - askedBefore, 0);
        }

        auto outcome = phone->consentToPairing();
        if (outcome == Outcome::pending) outcome = phone->waitForApproval(5);
        ASSERT_EQ(outcome, Outcome::approved);
        EXPECT_EQ(rx.dialog->asked.load() - askedBefore, 1);
        EXPECT_EQ(phone->sasCode(), rx.dialog->shownCodes().back());
        ASSERT_TRUE(phone->pairingKey());
        EXPECT_NE(*phone->pairingKey(), held);
        EXPECT_EQ(ApprovalStore(rx.options().settings, std::make_shared<SystemClock>()).pairingKeyFor(id),
                  phone->pairingKey());
        phone->close();
    }
}

TEST(WiFiEndToEnd, HostileInputIsDroppedWhileEveryPhoneKeepsItsSession) {
    LiveReceiver rx({});
    ASSERT_TRUE(rx.waitForStatus(isReady));
    auto a = admit(rx, Admission::interactive);
    auto b = admit(rx, Admission::interactive);
    ASSERT_TRUE(a->waitForDatagramPath(2));
    ASSERT_TRUE(b->waitForDatagramPath(2));
    rx.dialog->policy = AnsweringDialog::Policy::none;
    auto pending = PhoneClient::make(PhoneClient::randomID());
    ASSERT_FALSE(pending->connect("127.0.0.1", rx.tcpPort()));
    ASSERT_EQ(pending->handshake(Admission::interactive), Outcome::pending);

    // Garbage on a stream: random bytes, an oversized body that decodes to nothing, a cut frame.
    std::mt19937 random(47321);
    Bytes junk(4096);
    for (auto& byte : junk) byte = static_cast<uint8_t>(random());
    auto hostile = PhoneClient::make(PhoneClient::randomID());
    ASSERT_FALSE(hostile->connect("127.0.0.1", rx.tcpPort()));
    hostile->sendRaw(junk);
    Bytes oversized(256, 0xEE);
    oversized[0] = 255;
    hostile->sendRaw(oversized);
    hostile->sendRaw(Bytes{200, 1, 2, 3});

    // Datagrams: unknown token, a replay, a tampered one, and the pending phone's (which has no
    // token of its own, so it borrows an approved phone's).
    const uint32_t token = a->datagramInfo()->token;
    const uint16_t udpPort = rx.datagramPort();
    const MouseMessage motion{MouseMessage::Motion{40, 0, 1, 1}};
    auto genuine = a->sealDatagramPayload(motion);
    auto tampered = a->sealDatagramPayload(MouseMessage{MouseMessage::Motion{80, 0, 2, 2}});
    auto barrier = a->sealDatagramPayload(MouseMessage{MouseMessage::Motion{120, 0, 3, 3}});
    auto borrowed = pending->sealDatagramPayload(motion, token);
    ASSERT_TRUE(genuine && tampered && barrier && borrowed);
    tampered->back() ^= 0x01;
    Bytes unknownToken = *genuine;
    unknownToken[0] ^= 0xFF;

    const int before = rx.moves();
    a->sendRawDatagram(*genuine);
    a->sendRawDatagram(*genuine);  // replayed
    a->sendRawDatagram(*tampered);
    a->sendRawDatagram(unknownToken);
    a->sendRawDatagram(Bytes{1, 2, 3, 4, 5});  // shorter than any datagram
    pending->sendRawDatagram(*borrowed, udpPort);
    a->sendRawDatagram(*barrier);
    // The barrier is the last datagram sent: once its motion is in, everything before was handled.
    ASSERT_TRUE(LiveReceiver::eventually([&] { return rx.moves() >= before + 2; }));
    EXPECT_EQ(rx.moves(), before + 2);

    EXPECT_EQ(rx.sessionCount(), 4u);  // a, b, the pending phone and the hostile connection
    const int afterHostile = rx.moves();
    b->moveBy(1, 1, true);
    a->moveBy(1, 1, false);
    EXPECT_TRUE(LiveReceiver::eventually([&] { return rx.moves() == afterHostile + 2; }));
    EXPECT_TRUE(b->datagramRoundTrip(2));
    EXPECT_FALSE(hostile->isClosed());
}

TEST(WiFiEndToEnd, TakenPreferredPortMovesTheReceiverToAnotherAdvertisedPort) {
    auto holderQueue = SerialQueue::make("test.holder");
    auto holder = makeTcpListener(holderQueue->context(), 47321);  // empty if someone else holds it already
    auto network = findTestNetwork(nullptr);
    const std::string name = uniqueName("ToveloFallback");
    {
        LiveReceiver::Options options;
        options.name = name;
        options.advertise = network.has_value();
        LiveReceiver rx(options);
        ASSERT_TRUE(rx.waitForStatus(
            [&](const WifiStatus& s) { return network ? isReady(s) : s.state == WifiStatus::State::ready; }));
        const uint16_t port = rx.tcpPort();
        EXPECT_NE(port, 47321);
        for (const auto& status : rx.statuses()) EXPECT_FALSE(isFailure(status)) << status.detail;
        EXPECT_EQ(rx.pairingLink().port, port);
        admit(rx, Admission::interactive);
        if (network) {
            auto seen = sightingNamed(*network, name);
            ASSERT_TRUE(seen);
            EXPECT_EQ(seen->port, port);
        }
    }
    holderQueue->sync([&] { holder.listener.reset(); });
}

// The simulator's JSON lines, the ones of `event` kind.
std::vector<nlohmann::json> eventsOf(const std::string& output, const std::string& kind) {
    std::vector<nlohmann::json> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded() && event.value("event", "") == kind) found.push_back(event);
    }
    return found;
}

TEST(WiFiEndToEnd, SimulatorTakesAPairingUrlThenComesBackTwiceWithTheKeyItKept) {
    LiveReceiver rx({});
    ASSERT_TRUE(rx.waitForStatus(isReady));
    rx.dialog->policy = AnsweringDialog::Policy::none;
    const std::string keyFile = ::testing::TempDir() + "tovelo-phone-key-" + std::to_string(::getpid());
    std::remove(keyFile.c_str());

    const auto link = rx.pairingLink();
    ASSERT_EQ(link.hosts, std::vector<std::string>{"127.0.0.1"});
    ASSERT_EQ(link.port, rx.tcpPort());
    const auto first =
        runCommand(std::string(TOVELO_PHONE_BINARY) + " --url " + shellQuoted(link.url()) + " --key-file " +
                       shellQuoted(keyFile) + " --latency 5 -c 'click left 2'",
                   30);
    EXPECT_EQ(first.status, 0) << first.output;
    const auto latency = eventsOf(first.output, "latency");
    ASSERT_EQ(latency.size(), 1u) << first.output;
    EXPECT_EQ(latency[0]["datagram"]["count"], 5) << first.output;
    EXPECT_EQ(latency[0]["stream"]["count"], 5) << first.output;
    EXPECT_EQ(rx.onServer<int>([&] { return rx.injector->clicks; }), 1);

    // Each later visit proves the same stored key, and leaves the file as it found it.
    std::ifstream kept(keyFile);
    const std::string given((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    ASSERT_NE(given.find("pairingKey="), std::string::npos) << given;
    for (int visit = 1; visit <= 2; ++visit) {
        SCOPED_TRACE("visit " + std::to_string(visit));
        const auto again = runCommand(std::string(TOVELO_PHONE_BINARY) +
                                          " --connect 127.0.0.1:" + std::to_string(rx.tcpPort()) +
                                          " --key-file " + shellQuoted(keyFile),
                                      30);
        EXPECT_EQ(again.status, 0) << again.output;
        const auto outcome = eventsOf(again.output, "outcome");
        ASSERT_EQ(outcome.size(), 1u) << again.output;
        EXPECT_EQ(outcome[0]["result"], "approved") << again.output;
        std::ifstream file(keyFile);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()),
                  given);
    }
    EXPECT_EQ(rx.dialog->asked.load(), 0);  // no visit needed the dialog
    std::remove(keyFile.c_str());
}

TEST(WiFiEndToEnd, SimulatorFindsTheReceiverByDnsSdAndIsApprovedBySecret) {
    REQUIRE_TEST_NETWORK(net);
    LiveReceiver::Options options;
    options.name = uniqueName("ToveloFind");
    options.advertise = true;
    LiveReceiver rx(options);
    ASSERT_TRUE(rx.waitForStatus(isReady));

    // The outside witness: exactly the two keys, on the bound port, at the receiver's test address.
    auto seen = sightingNamed(*net, options.name);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->port, rx.tcpPort());
    EXPECT_EQ(seen->address, net->receiverAddress);
    EXPECT_NE(seen->txt.find("\"id=" + options.computerID.text() + "\""), std::string::npos) << seen->txt;
    EXPECT_NE(seen->txt.find("\"name=" + options.name + "\""), std::string::npos) << seen->txt;
    EXPECT_EQ(std::count(seen->txt.begin(), seen->txt.end(), '"'), 4) << seen->txt;

    const auto link = rx.pairingLink();
    const auto run =
        runCommand("DBUS_SYSTEM_BUS_ADDRESS=" + shellQuoted(net->phoneBus) + " " TOVELO_PHONE_BINARY +
                       " --browse --name " + shellQuoted(options.name) + " --secret " + hexText(link.secret) +
                       " -c 'motion 7 3' -c 'wait 0.2' -c 'ping' -c 'wait 0.2'",
                   30);
    EXPECT_EQ(run.status, 0) << run.output;
    bool found = false, approved = false, acked = false, ponged = false;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_discarded()) continue;
        if (event["event"] == "found" && event["name"] == options.name) {
            found =
                event["txt"] == nlohmann::json{{"id", options.computerID.text()}, {"name", options.name}} &&
                event["port"] == rx.tcpPort();
        }
        if (event["event"] == "outcome") approved = event["result"] == "approved";
        if (event["event"] == "message" && event["kind"] == "motionAck") acked = event["via"] == "datagram";
        if (event["event"] == "message" && event["kind"] == "pong") ponged = true;
    }
    EXPECT_TRUE(found) << run.output;
    EXPECT_TRUE(approved) << run.output;
    EXPECT_TRUE(acked) << run.output;
    EXPECT_TRUE(ponged) << run.output;
    EXPECT_GE(rx.moves(), 1);
}

TEST(WiFiEndToEnd, MulticastHostNameIsTheOneTheDaemonAnswersForAndNoneWithoutIt) {
    REQUIRE_TEST_NETWORK(net);
    auto queue = SerialQueue::make("test.hostname");
    std::shared_ptr<MulticastHostName> watcher;
    queue->sync([&] { watcher = makeAvahiHostName(queue->context()); });
    const auto is = [&](std::optional<std::string> expected) {
        return LiveReceiver::eventually([&] { return watcher->current() == expected; }, 15);
    };
    // The daemon's configured name, not this machine's.
    EXPECT_TRUE(is("tovelo-rx.local")) << watcher->current().value_or("(none)");
    const std::string harness = TOVELO_NETNS_SCRIPT;
    ASSERT_EQ(runCommand(harness + " avahi-stop rx", 10).status, 0);
    EXPECT_TRUE(is(std::nullopt));
    ASSERT_EQ(runCommand(harness + " avahi-start rx", 20).status, 0);
    EXPECT_TRUE(is("tovelo-rx.local"));
    queue->sync([&] { watcher.reset(); });
}

TEST(WiFiEndToEnd, NameCollisionTakesTheAlternativeNameAndDaemonRestartsAreSurvived) {
    REQUIRE_TEST_NETWORK(net);
    const std::string name = uniqueName("ToveloTwin");
    // Another computer on the network already uses the name.
    const auto other =
        runCommand("DBUS_SYSTEM_BUS_ADDRESS=" + shellQuoted(net->phoneBus) + " avahi-publish -s " +
                       shellQuoted(name) + " _tovelo._tcp 9 id=other name=other >/dev/null 2>&1 & echo $!",
                   5);
    const pid_t otherPid = std::atoi(other.output.c_str());
    ASSERT_GT(otherPid, 0);
    ASSERT_TRUE(sightingNamed(*net, name));

    LiveReceiver::Options options;
    options.name = name;
    options.advertise = true;
    LiveReceiver rx(options);
    ASSERT_TRUE(rx.waitForStatus(isReady, 15));
    auto twin = sightingNamed(*net, name + " #2");
    ::kill(otherPid, SIGTERM);
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->port, rx.tcpPort());
    EXPECT_NE(twin->txt.find("\"name=" + name + " #2\""), std::string::npos) << twin->txt;

    // The daemon goes away: the receiver says so and keeps serving phones; it comes back: advertised.
    const std::string harness = TOVELO_NETNS_SCRIPT;
    ASSERT_EQ(runCommand(harness + " avahi-stop rx", 10).status, 0);
    EXPECT_TRUE(rx.waitForStatus([](const WifiStatus& s) {
        return s.state == WifiStatus::State::daemonUnreachable ||
               s.state == WifiStatus::State::listenerWaiting;
    }));
    admit(rx, Admission::interactive);
    ASSERT_EQ(runCommand(harness + " avahi-start rx", 20).status, 0);
    EXPECT_TRUE(rx.waitForStatus(isReady, 15));
    // Still under the alternative name it carried before.
    EXPECT_TRUE(sightingNamed(*net, name + " #2"));
}

}  // namespace
}  // namespace tovelo::test
