// What bounds connections that have not been let in: the deadline for reaching a question or an
// approval, the caps on unapproved sessions, and handshake cryptography on its own queue.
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
    for (uint8_t i = 0; i < MouseServer::maxUnapprovedPerSource - 1; ++i) {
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
    for (std::size_t i = unapprovedNow; i < MouseServer::maxUnapprovedSessions; ++i) {
        others.push_back(connect(phoneID(static_cast<uint8_t>(40 + i)), Transport::wifi, "Pixel",
                                 "198.51.100." + std::to_string(i)));
    }
    EXPECT_TRUE(std::none_of(others.begin(), others.end(), [](const auto& c) { return *c.closed; }));
    EXPECT_FALSE(*waiting[1].closed);
    auto last = connect(phoneID(200), Transport::bluetooth);
    settle();
    EXPECT_TRUE(*waiting[1].closed);  // the oldest handshake of all
    EXPECT_FALSE(*last.closed);
    EXPECT_FALSE(*asking.closed);
    EXPECT_EQ(server->liveSessions().size(), MouseServer::maxUnapprovedSessions + 1);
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
