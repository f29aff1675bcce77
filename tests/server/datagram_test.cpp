// The datagram motion path: announcement of token and port, every check a datagram passes, coalesced
// acknowledgements and their keepalive, replies on the phone's latest flow.
#include "platform/crypto/crypto.hpp"
#include "server_fixture.hpp"

namespace tovelo::test {
namespace {

using M = MouseMessage;
using Log = std::vector<std::string>;
using Transport = ClientSession::Transport;

// A flow that notes when each datagram left.
class TimedFlow final : public DatagramConnection {
  public:
    explicit TimedFlow(const Clock& clock) : clock(clock) {}
    void send(ByteView datagram) override {
        sent.push_back({clock.uptime(), Bytes(datagram.begin(), datagram.end())});
    }
    struct Sent {
        double at;
        Bytes bytes;
    };
    const Clock& clock;
    std::vector<Sent> sent;
};

class Datagrams : public ServerFixture {
  protected:
    void SetUp() override {
        server->setDatagramPort(50000);
        phone = approvedPhone(phoneID(1));
        ASSERT_TRUE(phone.phone->datagramInfo);
        token = phone.phone->datagramInfo->token;
        injector->take();
    }
    // Replies the flow carried since the last call, opened by the phone.
    Log replies(TimedFlow& on) {
        Log log;
        for (const auto& sent : on.sent) log.push_back(phone.phone->openReply(sent.bytes));
        on.sent.clear();
        return log;
    }
    std::shared_ptr<TimedFlow> newFlow() { return std::make_shared<TimedFlow>(*scheduler); }

    Connection phone;
    uint32_t token = 0;
    std::shared_ptr<TimedFlow> flow = newFlow();
};

TEST_F(Datagrams, EveryCheckDropsSilently) {
    const M motion{M::Motion{3, 4, 0, 0}};
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        bool handled;
    };
    const Case cases[] = {
        {"five bytes",
         [&] {
             return Bytes{1, 2, 3, 4, 0};
         },
         false},
        {"six bytes with a one-byte frame",
         [&] {
             Bytes b = phone.phone->datagram(token, motion);
             return Bytes{b[0], b[1], b[2], b[3], 1, 0x14};
         },
         false},
        {"frame cut short",
         [&] {
             Bytes b = phone.phone->datagram(token, motion);
             b.pop_back();
             return b;
         },
         false},
        {"unknown token", [&] { return phone.phone->datagram(token + 1, motion); }, false},
        {"not an encrypted frame",
         [&] {
             Bytes b = phone.phone->datagram(token, motion);
             Bytes framed = Frame{Frame::ClientNeedsPairing{}}.framed();
             b.resize(4);
             appendBytes(b, framed);
             return b;
         },
         false},
        {"tampered",
         [&] {
             Bytes b = phone.phone->datagram(token, motion);
             b.back() ^= 0x80;
             return b;
         },
         false},
        {"sealed for the stream",
         [&] {
             return DatagramEnvelope::encode(token, *phone.phone->channel->encrypt(motion));
         },
         false},
        {"trailing bytes after the frame are ignored",
         [&] {
             Bytes b = phone.phone->datagram(token, motion);
             b.insert(b.end(), {9, 9, 9});
             return b;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        advance(1);
        server->handleDatagram(c.make(), flow);
        settle();
        auto events = injector->take();
        EXPECT_EQ(!events.empty(), c.handled);
        EXPECT_EQ(replies(*flow).size(), c.handled ? 1u : 0u);
    }

    // A replayed datagram is refused; so is every datagram once the session is gone.
    Bytes once = phone.phone->datagram(token, M{M::Motion{13, 4, 0, 0}});  // totals now stand at (3, 4)
    server->handleDatagram(once, flow);
    server->handleDatagram(once, flow);
    EXPECT_EQ(injector->take(), Log{"move 10 0"});
    server->removeSession(phone.session);
    injector->take();
    server->handleDatagram(phone.phone->datagram(token, M{M::Motion{20, 0, 0, 0}}), flow);
    EXPECT_TRUE(injector->take().empty());
}

TEST_F(Datagrams, AcknowledgementsCarryTheNewestSequenceAtMostEveryTenMilliseconds) {
    for (int i = 0; i < 10; ++i) phone.phone->datagram(token, M{M::Motion{0, 0, 0, 0}});  // seq 0 to 9 unused
    advance(1);
    int16_t x = 0;
    for (uint32_t expected : {10u, 11u, 12u}) {
        uint32_t seq = 0;
        server->handleDatagram(phone.phone->datagram(token, M{M::Motion{x += 2, 0, 0, 0}}, &seq), flow);
        ASSERT_EQ(seq, expected);
        if (expected == 10) {
            EXPECT_EQ(replies(*flow), Log{"motionAck(10)"}) << "the last acknowledgement is old: at once";
        }
        advance(0.002);
    }
    EXPECT_TRUE(replies(*flow).empty());
    advance(0.0045);  // 10.5 ms after the first
    EXPECT_EQ(replies(*flow), Log{"motionAck(12)"});
    EXPECT_EQ(injector->take(), (Log{"move 2 0", "move 2 0", "move 2 0"}));
}

TEST_F(Datagrams, KeepaliveRepeatsTheAcknowledgementOnlyWhileDatagramsFlow) {
    advance(1);
    const double last = scheduler->uptime();
    server->handleDatagram(phone.phone->datagram(token, M{M::Motion{1, 0, 0, 0}}), flow);
    for (int i = 0; i < 60; ++i) advance(0.005);
    ASSERT_GE(flow->sent.size(), 2u) << "the ack at once and at least one keepalive";
    for (std::size_t i = 1; i < flow->sent.size(); ++i) {
        EXPECT_LT(flow->sent[i].at - last, DatagramPath::datagramActiveSeconds);
        EXPECT_GE(flow->sent[i].at - flow->sent[i - 1].at, DatagramPath::keepaliveQuietSeconds - 1e-9);
    }
    EXPECT_EQ(replies(*flow).back(), "motionAck(0)");
}

TEST_F(Datagrams, PingIsAnsweredOnTheFlowAndStreamOnlyKindsAreIgnored) {
    server->handleDatagram(phone.phone->datagram(token, M{M::Ping{7}}), flow);
    EXPECT_EQ(replies(*flow), Log{"pong(7)"}) << "and no acknowledgement";

    for (const M& message :
         {M{M::Text{"hi"}}, M{M::Key{KeyboardKey::escape, {}}}, M{M::Media{MediaKey::next}}}) {
        server->handleDatagram(phone.phone->datagram(token, message), flow);
    }
    EXPECT_TRUE(injector->take().empty());
    EXPECT_TRUE(replies(*flow).empty());
    send(phone, phone.phone->sealed(M{M::Text{"hi"}}));
    EXPECT_EQ(injector->take(), Log{"text hi"});
}

TEST_F(Datagrams, RepliesFollowThePhonesLatestValidFlow) {
    auto moved = newFlow();
    auto spoofed = newFlow();
    advance(1);
    server->handleDatagram(phone.phone->datagram(token, M{M::Ping{1}}), flow);
    EXPECT_EQ(replies(*flow), Log{"pong(1)"});
    server->handleDatagram(phone.phone->datagram(token, M{M::Ping{2}}), moved);
    EXPECT_EQ(replies(*moved), Log{"pong(2)"});
    Bytes forged = phone.phone->datagram(token, M{M::Ping{3}});
    forged.at(forged.size() - 1) ^= 1;
    server->handleDatagram(forged, spoofed);
    server->handleDatagram(phone.phone->datagram(token, M{M::Motion{1, 0, 0, 0}}), moved);
    EXPECT_EQ(replies(*moved), Log{"motionAck(3)"}) << "a forged datagram does not move the replies";
    server->handleDatagram(phone.phone->datagram(token, M{M::Ping{5}}), flow);
    EXPECT_EQ(replies(*flow), Log{"pong(5)"});
    EXPECT_TRUE(spoofed->sent.empty());
}

TEST_F(Datagrams, ATokenDrawnTwiceStaysWithTheNewerSessionWhenTheOlderLeaves) {
    struct FixedRandom {
        FixedRandom() {
            crypto::setRandomFunctionForTesting([](std::span<uint8_t> out) {
                std::fill(out.begin(), out.end(), uint8_t{0x42});
                return true;
            });
        }
        ~FixedRandom() { crypto::setRandomFunctionForTesting(nullptr); }
    };
    std::optional<FixedRandom> fixed{std::in_place};
    auto older = approvedPhone(phoneID(2));
    auto newer = approvedPhone(phoneID(3));
    fixed.reset();
    const uint32_t shared = newer.phone->datagramInfo->token;
    ASSERT_EQ(older.phone->datagramInfo->token, shared);

    server->removeSession(older.session);
    injector->take();
    server->handleDatagram(newer.phone->datagram(shared, M{M::Motion{5, 0, 0, 0}}), flow);
    EXPECT_EQ(injector->take(), Log{"move 5 0"});
}

TEST_F(Datagrams, PortIsAnnouncedWhenBoundAndAgainWithTheSameToken) {
    server->setDatagramPort(0);
    auto late = approvedPhone(phoneID(2));
    auto bluetooth = approvedPhone(phoneID(3), Transport::bluetooth);
    EXPECT_FALSE(late.phone->datagramInfo);

    server->setDatagramPort(50001);
    settle();
    ASSERT_TRUE(late.phone->datagramInfo);
    const auto first = *late.phone->datagramInfo;
    EXPECT_EQ(first.port, 50001);
    EXPECT_NE(first.token, 0u);

    server->setDatagramPort(50002);
    settle();
    EXPECT_EQ(late.phone->datagramInfo->token, first.token);
    EXPECT_EQ(late.phone->datagramInfo->port, 50002);
    EXPECT_FALSE(bluetooth.phone->datagramInfo);
}

}  // namespace
}  // namespace tovelo::test
