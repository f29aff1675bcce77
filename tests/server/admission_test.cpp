// What bounds connections that have not been let in: the deadline for reaching a question or an
// approval, the caps on unapproved sessions, and handshake cryptography on its own queue.
#include <sstream>

#include "platform/net/source_prefix.hpp"
#include "server_fixture.hpp"

namespace tovelo::test {
namespace {

using Transport = ClientSession::Transport;
using State = ClientSession::State;
using Log = std::vector<std::string>;

class Admission : public ServerFixture {};

TEST_F(Admission, HandshakeMustReachAQuestionOrApprovalWithinTenSeconds) {
    enum class Stage { silent, hello, revealed, pending, approved };
    struct Case {
        Stage stage;
        bool closedAtDeadline;
    };
    const Case cases[] = {
        {Stage::silent, true},   {Stage::hello, true},     {Stage::revealed, true},
        {Stage::pending, false}, {Stage::approved, false},
    };
    uint8_t n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.stage));
        const Uuid id = phoneID(n++);
        const Bytes key = rememberPhone(id);
        auto conn = connect(id);
        if (c.stage != Stage::silent) send(conn, conn.phone->hello());
        if (c.stage >= Stage::revealed) send(conn, conn.phone->nonce());
        if (c.stage == Stage::pending) send(conn, conn.phone->needsPairing());
        if (c.stage == Stage::approved) send(conn, conn.phone->auth(key));
        // The clock runs from the connection, not from its last frame.
        advance(MouseServer::handshakeDeadlineSeconds - 0.01);
        EXPECT_FALSE(*conn.closed);
        advance(0.02);
        EXPECT_EQ(*conn.closed, c.closedAtDeadline);
        EXPECT_EQ(server->liveSessions().size(), c.closedAtDeadline ? 0u : 1u);
        conn.session->close();
        settle();
    }
}

TEST_F(Admission, OverACapTheOldestHandshakeMakesRoomAndApprovedSessionsNeverCount) {
    // From one address: an approved phone, one waiting for its question and handshakes up to the cap.
    const std::string home = "192.0.2.7";
    auto approved = approvedPhone(phoneID(1));
    auto asking = connect(phoneID(2), Transport::wifi, "Pixel", home);
    establish(asking);
    send(asking, asking.phone->needsPairing());
    ASSERT_EQ(asking.session->state, State::pending);
    std::vector<Connection> waiting;
    for (uint8_t i = 0; i < SessionRegistry::maxUnapprovedPerSource - 1; ++i) {
        waiting.push_back(connect(phoneID(10 + i), Transport::wifi, "Pixel", home));
    }
    EXPECT_TRUE(std::none_of(waiting.begin(), waiting.end(), [](const auto& c) { return *c.closed; }));

    // One more from there: the oldest handshake goes, the question and the approved phone stay.
    auto newcomer = connect(phoneID(30), Transport::wifi, "Pixel", home);
    settle();
    EXPECT_TRUE(*waiting.front().closed);
    EXPECT_FALSE(*newcomer.closed);
    EXPECT_FALSE(*asking.closed);
    EXPECT_FALSE(*approved.closed);
    // The newcomer is a full session: it is answered.
    send(newcomer, newcomer.phone->hello());
    EXPECT_EQ(newcomer.phone->takeLog(), Log{"serverCommit"});

    // Other addresses do not share that cap, only the one over all sources.
    std::vector<Connection> others;
    const std::size_t unapprovedNow = server->liveSessions().size() - 1;
    for (std::size_t i = unapprovedNow; i < SessionRegistry::maxUnapprovedSessions; ++i) {
        others.push_back(connect(phoneID(static_cast<uint8_t>(40 + i)), Transport::wifi, "Pixel",
                                 "198.51.100." + std::to_string(i)));
    }
    EXPECT_TRUE(std::none_of(others.begin(), others.end(), [](const auto& c) { return *c.closed; }));
    EXPECT_FALSE(*waiting[1].closed);
    // Bluetooth has room of its own: it takes none from the network's.
    auto nearby = connect(phoneID(200), Transport::bluetooth);
    settle();
    EXPECT_FALSE(*nearby.closed);
    EXPECT_FALSE(*waiting[1].closed);
    auto last = connect(phoneID(201), Transport::wifi, "Pixel", "203.0.113.1");
    settle();
    EXPECT_TRUE(*waiting[1].closed);  // the oldest handshake of all
    EXPECT_FALSE(*last.closed);
    EXPECT_FALSE(*asking.closed);
    EXPECT_FALSE(*nearby.closed);
    EXPECT_EQ(server->liveSessions().size(), SessionRegistry::maxUnapprovedSessions + 2);
}

TEST(SourcePrefix, KeysAddressesByTheirNetwork) {
    struct Case {
        const char* address;
        const char* key;
    };
    const Case cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},  // an IPv4 peer on an IPv6 socket
        {"::FFFF:c000:0207", "192.0.2.7"},
        {"2001:db8:1:2::7", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},  // the same /64
        {"2001:DB8:1:2:0:0:0:7", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::7", "2001:db8:1:3::/64"},  // the next /64
        {"fd00:1:2:3:4:5:6:7", "fd00:1:2:3::/64"},
        {"2001:db8:1:2::7%3", "2001:db8:1:2::/64"},  // a scope says nothing about a global address's network
        {"fe80::1%wlan0", "link-local%wlan0"},
        {"fe80::2:3:4:5%wlan0", "link-local%wlan0"},
        {"fe80::1%eth0", "link-local%eth0"},
        {"febf::1%7", "link-local%7"},
        {"fe80::1", "link-local"},
        {"fec0::1", "fec0::/64"},  // just outside fe80::/10
        {"", ""},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases) EXPECT_EQ(sourcePrefix(c.address), c.key) << c.address;
}

// Builds a session of one source up to the given stage.
enum class Stage { silent, hello, revealed, pending };

TEST_F(Admission, OverTheCapTheLeastAdvancedHandshakeGoesAndRevealedOnesStay) {
    using enum Stage;
    struct Case {
        std::vector<Stage> present;  // oldest first, up to the per-source cap
        int evicted;                 // index into present; -1: the newcomer is turned away instead
    };
    const Case cases[] = {
        // First, while the budget lets a reveal end in the question.
        {{pending, revealed, revealed, revealed, revealed, revealed, revealed, revealed}, -1},
        {{silent, silent, silent, silent, silent, silent, silent, silent}, 0},
        {{hello, hello, revealed, silent, revealed, silent, hello, hello}, 3},
        {{revealed, hello, revealed, revealed, hello, revealed, revealed, revealed}, 1},
        {{revealed, revealed, revealed, revealed, revealed, revealed, revealed, revealed}, -1},
    };
    uint8_t n = 1;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(round);
        ASSERT_EQ(c.present.size(), SessionRegistry::maxUnapprovedPerSource);
        const std::string source = "192.0.2." + std::to_string(++round);
        std::vector<Connection> present;
        for (const Stage stage : c.present) {
            auto conn = connect(phoneID(n++), Transport::wifi, "Pixel", source);
            if (stage != silent) send(conn, conn.phone->hello());
            if (stage >= revealed) send(conn, conn.phone->nonce());
            if (stage == pending) send(conn, conn.phone->needsPairing());
            present.push_back(conn);
        }
        auto newcomer = connect(phoneID(n++), Transport::wifi, "Pixel", source);
        settle();
        for (std::size_t i = 0; i < present.size(); ++i) {
            EXPECT_EQ(*present[i].closed, int(i) == c.evicted) << "session " << i;
        }
        EXPECT_EQ(*newcomer.closed, c.evicted < 0);
        for (const auto& conn : present) conn.session->close();
        newcomer.session->close();
        settle();
    }
}

TEST_F(Admission, StoredKeyPhonesHandshakeOutlastsAFloodFromOneSlash64) {
    // A phone whose hello came slowly, as over Bluetooth, and one from inside the flooded network that
    // was already revealed, each with a stored key.
    const Bytes slowKey = rememberPhone(phoneID(1));
    const Bytes nearKey = rememberPhone(phoneID(2));
    auto slow = connect(phoneID(1), Transport::wifi, "Pixel", "2001:db8:aaaa:1::5");
    send(slow, slow.phone->hello());
    auto near = connect(phoneID(2), Transport::wifi, "Pixel", "2001:db8:bbbb:2::1");
    establish(near);

    // 512 addresses of one /64, each saying hello and then nothing.
    for (int i = 0; i < 512; ++i) {
        std::ostringstream address;
        address << "2001:db8:bbbb:2:" << std::hex << (0x1000 + i) << "::1";
        auto flood = connect(phoneID(uint8_t(10 + i % 200)), Transport::wifi, "Flood", address.str());
        send(flood, flood.phone->hello());
    }
    std::size_t fromFlood = 0;
    for (const auto& session : server->liveSessions()) fromFlood += session->source == "2001:db8:bbbb:2::/64";
    EXPECT_LE(fromFlood, SessionRegistry::maxUnapprovedPerSource);

    // Both last to their deadline and get in at its end.
    advance(MouseServer::handshakeDeadlineSeconds - 0.1);
    ASSERT_FALSE(*slow.closed);
    ASSERT_FALSE(*near.closed);
    send(slow, slow.phone->nonce());
    send(slow, slow.phone->auth(slowKey));
    send(near, near.phone->auth(nearKey));
    EXPECT_EQ(slow.session->state, State::approved);
    EXPECT_EQ(near.session->state, State::approved);
}

TEST_F(Admission, BluetoothHasItsOwnRoomThatNoNetworkFloodTakes) {
    std::vector<Connection> nearby;
    for (uint8_t i = 0; i < SessionRegistry::maxUnapprovedBluetooth; ++i) {
        nearby.push_back(connect(phoneID(1 + i), Transport::bluetooth));
    }
    send(nearby[1], nearby[1].phone->hello());
    // A network flood of silent connections from many sources, more than the cap of all of them.
    for (std::size_t i = 0; i < SessionRegistry::maxUnapprovedSessions * 2; ++i) {
        connect(phoneID(uint8_t(20 + i)), Transport::wifi, "Flood", "198.51.100." + std::to_string(i));
    }
    EXPECT_TRUE(std::none_of(nearby.begin(), nearby.end(), [](const auto& c) { return *c.closed; }));
    std::size_t network = 0;
    for (const auto& session : server->liveSessions()) network += session->transport == Transport::wifi;
    EXPECT_EQ(network, SessionRegistry::maxUnapprovedSessions);

    // Over Bluetooth's own cap, its least advanced session makes room.
    auto another = connect(phoneID(9), Transport::bluetooth);
    EXPECT_FALSE(*another.closed);
    EXPECT_TRUE(*nearby[0].closed);
    EXPECT_FALSE(*nearby[1].closed);
    EXPECT_FALSE(*nearby[2].closed);
}

TEST_F(Admission, KeysAreMadeAtHelloOffTheServerQueueAndFramesWaitInOrder) {
    auto conn = connect(phoneID(3));
    EXPECT_EQ(conn.session->channel, nullptr);  // a connection that says nothing costs no key pair

    // Hello, nonce and the request for a question in one read: each frame waits for the cryptography of
    // the one before it. Out of order, the request would come before the keys and get no answer.
    const ByteView nonce = conn.phone->channel->localNonce();
    Bytes burst = conn.phone->hello();
    appendBytes(burst, Frame{Frame::ClientNonce{Bytes(nonce.begin(), nonce.end())}}.framed());
    appendBytes(burst, conn.phone->needsPairing());
    server->receiveBytes(burst, conn.session);
    EXPECT_TRUE(conn.phone->takeLog().empty());  // nothing before the handshake queue has run
    settle();
    EXPECT_EQ(conn.phone->takeLog(), (Log{"serverCommit", "serverReveal", "pairingRequired"}));
    EXPECT_EQ(conn.session->state, State::pending);
}

TEST_F(Admission, SessionThatEndsWhileItsCryptographyRunsIgnoresTheResult) {
    struct Case {
        bool endBeforeWorkStarts;
    };
    for (const auto& c : {Case{true}, Case{false}}) {
        auto conn = connect(phoneID(c.endBeforeWorkStarts ? 4 : 5));
        server->receiveBytes(conn.phone->hello(), conn.session);
        const auto end = [&] {
            conn.session->close();
            server->removeSession(conn.session);
        };
        if (c.endBeforeWorkStarts) {
            end();
        } else {
            // Queued behind the key generation, so it runs once the result is on its way back.
            handshakeQueue->async(end);
        }
        settle();
        EXPECT_TRUE(conn.phone->takeLog().empty());
        EXPECT_EQ(conn.session->channel, nullptr);
        EXPECT_TRUE(server->liveSessions().empty());
    }
}

}  // namespace
}  // namespace tovelo::test
