// The session registry and what hangs on it: publication to the front ends, radio sharing, the
// keepalive timer's life, the idle sweep, disconnect and forget.
#include "server_fixture.hpp"

namespace tovelo::test {
namespace {

using Transport = ClientSession::Transport;
using State = ClientSession::State;
using Log = std::vector<std::string>;

class Registry : public ServerFixture {};

TEST_F(Registry, AddAndRemoveAreIdempotentAndPublished) {
    std::vector<std::vector<SessionSnapshot>> published;
    server->sessions.subscribe([&](const auto& list) { published.push_back(list); });

    auto conn = connect(phoneID(1), Transport::bluetooth);
    server->addSession(conn.session);  // a transport reporting ready twice
    settle();
    ASSERT_EQ(server->liveSessions().size(), 1u);
    send(conn, conn.phone->hello());
    const auto& shown = server->sessions.get();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, conn.session->id);
    EXPECT_EQ(shown[0].name, "Pixel");
    EXPECT_EQ(shown[0].clientID, phoneID(1));
    EXPECT_EQ(shown[0].transport, Transport::bluetooth);
    EXPECT_EQ(shown[0].state, State::handshake);

    server->removeSession(conn.session);
    server->removeSession(conn.session);  // failure then cancellation
    settle();
    EXPECT_TRUE(server->liveSessions().empty());
    EXPECT_TRUE(server->sessions.get().empty());
    // add, the name, one removal: the second add and the second removal announce nothing.
    EXPECT_EQ(published.size(), 3u);
}

TEST_F(Registry, RemovingAnApprovedSessionReleasesHeldButtons) {
    auto conn = approvedPhone(phoneID(1));
    send(conn, conn.phone->sealed(MouseMessage{MouseMessage::Button{MouseButton::left, true}}));
    injector->take();
    server->removeSession(conn.session);
    EXPECT_EQ(injector->take(), Log{"release"});

    auto handshaking = connect(phoneID(2));
    server->removeSession(handshaking.session);
    EXPECT_TRUE(injector->take().empty());
}

TEST_F(Registry, KeepaliveAndRadioSharingFollowApprovedWifiSessions) {
    auto bluetooth = approvedPhone(phoneID(1), Transport::bluetooth);
    EXPECT_FALSE(server->keepaliveRunning());
    EXPECT_EQ(advertising->paused, false);

    auto wifiPending = connect(phoneID(2), Transport::wifi);
    establish(wifiPending);
    send(wifiPending, wifiPending.phone->needsPairing());
    EXPECT_FALSE(server->keepaliveRunning()) << "only approved sessions count";

    auto wifi = approvedPhone(phoneID(3), Transport::wifi);
    EXPECT_TRUE(server->keepaliveRunning());
    EXPECT_EQ(advertising->paused, true);

    server->removeSession(wifi.session);
    EXPECT_FALSE(server->keepaliveRunning());
    EXPECT_EQ(advertising->paused, false);
}

TEST_F(Registry, IdleSweepClosesOnlyApprovedSessionsSilentForTwelveSeconds) {
    auto approved = approvedPhone(phoneID(1));
    auto pending = connect(phoneID(2));
    establish(pending);
    send(pending, pending.phone->needsPairing());
    auto busy = approvedPhone(phoneID(3));

    advance(6);
    send(busy, busy.phone->sealed(MouseMessage{MouseMessage::Ping{1}}));
    advance(5.9);
    server->sweepIdleSessions();
    settle();
    EXPECT_EQ(server->liveSessions().size(), 3u);

    advance(0.2);  // 12.1 s after the last bytes of the first phone
    server->sweepIdleSessions();
    settle();
    EXPECT_TRUE(*approved.closed);
    EXPECT_FALSE(*pending.closed);
    EXPECT_FALSE(*busy.closed);
    EXPECT_EQ(server->liveSessions().size(), 2u);
}

TEST_F(Registry, ApprovalStartsTheIdleTimeAfresh) {
    // The user may take longer than the idle time to answer, while the phone rightly sends nothing.
    auto conn = connect(phoneID(1));
    establish(conn);
    send(conn, conn.phone->needsPairing());
    ASSERT_EQ(dialog->questions.size(), 1u);
    advance(30);
    dialog->questions.front().answer(true);
    settle();
    ASSERT_EQ(conn.session->state, State::approved);

    advance(11.9);
    server->sweepIdleSessions();
    settle();
    EXPECT_FALSE(*conn.closed);
    advance(0.2);
    server->sweepIdleSessions();
    settle();
    EXPECT_TRUE(*conn.closed);
}

TEST_F(Registry, DisconnectAndForgetRefuseAndCloseWithoutARefusalPeriod) {
    const Uuid id = phoneID(1);
    auto overWifi = approvedPhone(id, Transport::wifi);
    auto key = rememberPhone(id);
    auto overBluetooth = connect(id, Transport::bluetooth);
    establish(overBluetooth);
    // Two live sessions of one phone: approving the second would close the first, so stay in handshake.
    overBluetooth.phone->takeLog();

    server->forgetPhone(ApprovedPhone{id, "Known", {}, key});
    EXPECT_TRUE(server->approvedPhones.get().empty()) << "gone from the list at once";
    settle();
    EXPECT_EQ(overWifi.phone->takeLog(), Log{"denied(declined)"});
    EXPECT_EQ(overBluetooth.phone->takeLog(), Log{"denied(declined)"});
    EXPECT_TRUE(*overWifi.closed && *overBluetooth.closed);
    EXPECT_FALSE(approvals->pairingKeyFor(id));

    // Bytes the transport had already read are not acted on after the close.
    injector->take();
    send(overWifi, overWifi.phone->sealed(MouseMessage{MouseMessage::Move{1, 1}}));
    EXPECT_TRUE(injector->take().empty());

    auto other = approvedPhone(phoneID(2));
    server->disconnectSession(other.session);
    settle();
    EXPECT_EQ(other.phone->takeLog(), Log{"denied(declined)"});
    EXPECT_TRUE(*other.closed);
    auto again = connect(phoneID(2));
    send(again, again.phone->hello());
    EXPECT_EQ(again.phone->takeLog(), Log{"serverCommit"});
}

TEST_F(Registry, UnsealableMessageIsDroppedWithoutWriting) {
    auto conn = connect(phoneID(1));
    conn.session->send(MouseMessage{MouseMessage::Pong{1}});
    EXPECT_TRUE(conn.phone->takeLog().empty());
    EXPECT_FALSE(*conn.closed);
}

}  // namespace
}  // namespace tovelo::test
