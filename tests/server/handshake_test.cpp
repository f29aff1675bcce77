// Admission of phones: the three paths with the exact frames each receives, refusals and the refusal
// period, pairing secrets, the dialog, and frames that arrive out of place.
#include "server_fixture.hpp"

namespace tovelo::test {
namespace {

using Transport = ClientSession::Transport;
using State = ClientSession::State;
using Log = std::vector<std::string>;

class Handshake : public ServerFixture {};

enum class Path { storedKey, pairingSecret, dialog };

TEST_F(Handshake, EachAdmissionPathSendsItsExactFrames) {
    struct Case {
        Path path;
        Transport transport;
        uint16_t datagramPort;
        Log expected;  // after serverCommit and serverReveal
    };
    const Case cases[] = {
        {Path::storedKey,
         Transport::wifi,
         50000,
         {"serverAuth", "welcome(Studio)", "status(blocked)", "datagramInfo"}},
        {Path::storedKey, Transport::wifi, 0, {"serverAuth", "welcome(Studio)", "status(blocked)"}},
        {Path::storedKey, Transport::bluetooth, 50000, {"serverAuth", "welcome(Studio)", "status(blocked)"}},
        {Path::pairingSecret,
         Transport::wifi,
         50000,
         {"serverLinkAuth", "welcome(Studio)", "status(blocked)", "datagramInfo"}},
        {Path::pairingSecret,
         Transport::bluetooth,
         50000,
         {"serverLinkAuth", "welcome(Studio)", "status(blocked)"}},
        {Path::dialog,
         Transport::wifi,
         50000,
         {"pairingRequired", "welcome(Studio)", "status(blocked)", "datagramInfo"}},
        {Path::dialog, Transport::bluetooth, 0, {"pairingRequired", "welcome(Studio)", "status(blocked)"}},
    };
    uint8_t n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << int(n));
        server->setDatagramPort(c.datagramPort);
        const Uuid id = phoneID(n++);
        Bytes key;
        if (c.path == Path::storedKey) key = rememberPhone(id);
        auto conn = connect(id, c.transport);
        establish(conn);
        EXPECT_EQ(conn.phone->takeLog(),
                  (Log{"serverCommit", c.path == Path::storedKey ? "serverReveal(known)" : "serverReveal"}));
        switch (c.path) {
            case Path::storedKey:
                send(conn, conn.phone->auth(key));
                break;
            case Path::pairingSecret: {
                server->createPairingLink("Studio", server->computerID());
                settle();
                send(conn, conn.phone->linkAuth(server->pairingLink.get()->secret));
                break;
            }
            case Path::dialog: {
                send(conn, conn.phone->needsPairing());
                EXPECT_EQ(conn.session->state, State::pending);
                ASSERT_FALSE(dialog->questions.empty());
                const auto& question = dialog->questions.back();
                EXPECT_EQ(question.request.code, conn.phone->channel->sasCode());
                EXPECT_EQ(question.request.phoneName, "Pixel");
                question.answer(true);
                settle();
                break;
            }
        }
        EXPECT_EQ(conn.phone->takeLog(), c.expected);
        EXPECT_EQ(conn.session->state, State::approved);
        if (c.path != Path::storedKey) {
            // Pairing stores the phone with the channel's pairing key, so it is known next time.
            auto stored = approvals->pairingKeyFor(id);
            ASSERT_TRUE(stored);
            EXPECT_TRUE(equalBytes(*stored, conn.phone->channel->pairingKeyData()));
            const auto& listed = server->approvedPhones.get();
            EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const auto& p) { return p.id == id; }));
        }
    }
}

TEST_F(Handshake, WrongVersionIsRefusedButNamesTheSession) {
    for (uint8_t version : {1, 3}) {
        auto conn = connect(phoneID(version), Transport::wifi, "");
        send(conn, conn.phone->hello(version));
        EXPECT_EQ(conn.phone->takeLog(), Log{"denied(versionMismatch)"});
        EXPECT_TRUE(*conn.closed);
        EXPECT_EQ(conn.session->clientID, phoneID(version));
        EXPECT_EQ(conn.session->name, "Phone");
        EXPECT_EQ(conn.session->channel, nullptr);  // no key pair is made for a refused hello
    }
}

TEST_F(Handshake, RefusalTurnsThePhoneAwayForSixtySeconds) {
    const Uuid id = phoneID(7);
    auto first = connect(id);
    establish(first);
    send(first, first.phone->needsPairing());
    dialog->questions.at(0).answer(false);
    settle();
    EXPECT_EQ(first.phone->takeLog(),
              (Log{"serverCommit", "serverReveal", "pairingRequired", "denied(declined)"}));
    EXPECT_TRUE(*first.closed);
    EXPECT_FALSE(approvals->pairingKeyFor(id));

    advance(30);
    auto second = connect(id);
    send(second, second.phone->hello());
    EXPECT_EQ(second.phone->takeLog(), Log{"denied(busy)"});
    EXPECT_TRUE(*second.closed);

    advance(31);
    auto third = connect(id);
    establish(third);
    send(third, third.phone->needsPairing());
    EXPECT_EQ(third.phone->takeLog(), (Log{"serverCommit", "serverReveal", "pairingRequired"}));
    EXPECT_EQ(dialog->questions.size(), 2u);
}

TEST_F(Handshake, RefusalDoesNotLockOutThePhoneThatProvesItsKey) {
    // Anyone can send the clientID of a paired phone and have the user refuse it.
    const Uuid id = phoneID(7);
    const Bytes key = rememberPhone(id);
    auto impostor = connect(id);
    establish(impostor);
    send(impostor, impostor.phone->needsPairing());
    dialog->questions.at(0).answer(false);
    settle();
    ASSERT_TRUE(*impostor.closed);
    advance(10);

    // Within the refusal period the real phone still gets in by its key...
    auto real = connect(id);
    establish(real);
    send(real, real.phone->auth(key));
    EXPECT_EQ(real.phone->takeLog(), (Log{"serverCommit", "serverReveal(known)", "serverAuth",
                                          "welcome(Studio)", "status(blocked)"}));
    EXPECT_EQ(real.session->state, State::approved);

    // ...while nothing without the key is asked about again.
    struct Case {
        const char* what;
        std::function<Bytes(TestPhone&)> last;
    };
    const Case cases[] = {
        {"asks for pairing", [](TestPhone& p) { return p.needsPairing(); }},
        {"wrong key", [](TestPhone& p) { return p.auth(Bytes(32, 0x01)); }},
        {"unknown secret", [](TestPhone& p) { return p.linkAuth(Bytes(16, 0x02)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto again = connect(id);
        establish(again);
        send(again, c.last(*again.phone));
        EXPECT_EQ(again.phone->takeLog(), (Log{"serverCommit", "serverReveal(known)", "denied(busy)"}));
        EXPECT_TRUE(*again.closed);
    }
    EXPECT_EQ(dialog->questions.size(), 1u);
}

TEST_F(Handshake, UnfinishedHandshakesAreHeldOffOnceTheirBudgetIsSpent) {
    // Each connection gets the reveal, from which its code follows, and then just goes away.
    uint8_t n = 1;
    auto abandon = [&] {
        auto conn = connect(phoneID(n++));
        establish(conn);
        server->removeSession(conn.session);
        settle();
        return conn.phone->takeLog();
    };
    // Whether a connection that asks for the question gets it.
    auto asks = [&] {
        auto conn = connect(phoneID(n++));
        establish(conn);
        send(conn, conn.phone->needsPairing());
        const auto log = conn.phone->takeLog();
        server->removeSession(conn.session);
        settle();
        return log.back();
    };
    for (int i = 0; i < int(HandshakeBudget::capacity); ++i) {
        EXPECT_EQ(abandon(), (Log{"serverCommit", "serverReveal"})) << "attempt " << i;
    }
    EXPECT_FALSE(server->holdingOffHandshakes.get());
    // Still revealed, but only a proof can follow: the question is what waits.
    EXPECT_EQ(abandon(), (Log{"serverCommit", "serverReveal"}));
    EXPECT_TRUE(server->holdingOffHandshakes.get());
    EXPECT_EQ(asks(), "denied(busy)");

    // A paired phone that proves its key still gets in, and a clientID that is only claimed does not
    // reach the question.
    const Uuid known = phoneID(100);
    const Bytes key = rememberPhone(known);
    auto paired = connect(known);
    establish(paired);
    send(paired, paired.phone->auth(key));
    EXPECT_EQ(paired.session->state, State::approved);
    auto claimed = connect(known);
    establish(claimed);
    send(claimed, claimed.phone->needsPairing());
    EXPECT_EQ(claimed.phone->takeLog(), (Log{"serverCommit", "serverReveal(known)", "denied(busy)"}));
    EXPECT_TRUE(dialog->questions.empty());

    // The budget comes back slowly, more slowly while it is being knocked on, and the note goes once a
    // handshake could be revealed again.
    advance(HandshakeBudget::refillSeconds);
    EXPECT_TRUE(server->holdingOffHandshakes.get());
    advance(HandshakeBudget::refillSeconds);
    EXPECT_FALSE(server->holdingOffHandshakes.get());
    EXPECT_EQ(abandon(), (Log{"serverCommit", "serverReveal"}));
    EXPECT_EQ(asks(), "denied(busy)");
}

TEST_F(Handshake, AfterAStormOfAbandonedHandshakesPairingCodeAndStoredKeyStillGetInAtOnce) {
    // From one address: handshakes that take the reveal and go, then one every 2 s for ten minutes, so
    // that the budget never comes back.
    const std::string storm = "192.0.2.66";
    uint8_t n = 1;
    auto probe = [&] {
        auto conn = connect(phoneID(n++), Transport::wifi, "Probe", storm);
        establish(conn);
        server->removeSession(conn.session);
        settle();
        return conn.phone->takeLog();
    };
    for (int i = 0; i < 20; ++i) probe();
    for (int second = 0; second < 600; second += 2) {
        advance(2);
        ASSERT_EQ(probe(), (Log{"serverCommit", "serverReveal"})) << second;
    }
    ASSERT_TRUE(server->holdingOffHandshakes.get());

    // Right away, from the same address and without the clock moving: a phone with a pairing secret
    // from the QR code, and one with a stored key, over either transport.
    server->createPairingLink("Studio", server->computerID());
    settle();
    auto scanned = connect(phoneID(200), Transport::wifi, "Pixel", storm);
    establish(scanned);
    send(scanned, scanned.phone->linkAuth(server->pairingLink.get()->secret));
    EXPECT_EQ(scanned.phone->takeLog(),
              (Log{"serverCommit", "serverReveal", "serverLinkAuth", "welcome(Studio)", "status(blocked)"}));
    for (const Transport transport : {Transport::wifi, Transport::bluetooth}) {
        const Uuid id = phoneID(transport == Transport::wifi ? 201 : 202);
        const Bytes key = rememberPhone(id);
        auto paired = connect(id, transport, "Pixel", storm);
        establish(paired);
        send(paired, paired.phone->auth(key));
        EXPECT_EQ(paired.session->state, State::approved);
    }

    // The question waits, and the panel says for how long, truthfully: once that has passed without more
    // knocking a new phone is asked about.
    auto asking = connect(phoneID(203), Transport::wifi, "Pixel", "198.51.100.3");
    establish(asking);
    send(asking, asking.phone->needsPairing());
    EXPECT_EQ(asking.phone->takeLog(), (Log{"serverCommit", "serverReveal", "denied(busy)"}));
    const double wait = server->questionWaitSeconds.get();
    EXPECT_GT(wait, HandshakeBudget::refillSeconds);
    EXPECT_LE(wait, HandshakeBudget::longestRefillSeconds);
    advance(wait - 1);
    EXPECT_TRUE(server->holdingOffHandshakes.get());
    EXPECT_LE(server->questionWaitSeconds.get(), HandshakeGate::holdOffRecheckSeconds) << "kept up to date";
    advance(1);
    EXPECT_FALSE(server->holdingOffHandshakes.get());
    EXPECT_EQ(server->questionWaitSeconds.get(), 0);
    auto later = connect(phoneID(204), Transport::wifi, "Pixel", "198.51.100.3");
    establish(later);
    send(later, later.phone->needsPairing());
    EXPECT_EQ(later.phone->takeLog(), (Log{"serverCommit", "serverReveal", "pairingRequired"}));
}

TEST_F(Handshake, HandshakesThatFailBeforeTheRevealSpendNoBudget) {
    // A hello with a key that is no point on the curve, the nonce, and the connection closes: nothing
    // was revealed, so no code can be worked out from it.
    for (uint8_t i = 1; i <= 20; ++i) {
        auto conn = connect(phoneID(i));
        auto hello = conn.phone->channel->makeClientHello(conn.phone->clientID, "Junk");
        hello.publicKey = Bytes(65, 0x04);
        send(conn, Frame{hello}.framed());
        send(conn, conn.phone->nonce());
        ASSERT_EQ(conn.phone->takeLog(), (Log{"serverCommit", "denied(other)"}));
        server->removeSession(conn.session);
        settle();
    }
    EXPECT_FALSE(server->holdingOffHandshakes.get());
    auto next = connect(phoneID(50));
    establish(next);
    send(next, next.phone->needsPairing());
    EXPECT_EQ(next.phone->takeLog(), (Log{"serverCommit", "serverReveal", "pairingRequired"}));
}

TEST_F(Handshake, RevealsThatCanOnlyEndInAProofAreBoundedPerSource) {
    // Spend the budget, so that every further reveal can only end in a proof.
    for (uint8_t i = 1; i <= HandshakeBudget::capacity; ++i) {
        auto conn = connect(phoneID(i), Transport::wifi, "Pixel", "192.0.2.1");
        establish(conn);
        server->removeSession(conn.session);
        settle();
    }
    uint8_t n = 10;
    auto reveal = [&](const std::string& source) {
        auto conn = connect(phoneID(n++), Transport::wifi, "Pixel", source);
        establish(conn);
        server->removeSession(conn.session);
        settle();
        return conn.phone->takeLog().back();
    };
    for (int i = 0; i < int(HandshakeGate::proofOnlyRevealsPerSource); ++i) {
        ASSERT_EQ(reveal("2001:db8::" + std::to_string(i + 1)), "serverReveal") << i;
    }
    EXPECT_EQ(reveal("2001:db8::ff"), "denied(busy)") << "the same /64";
    EXPECT_EQ(reveal("192.0.2.2"), "serverReveal") << "another source";
    advance(HandshakeGate::proofOnlyRevealSeconds);
    EXPECT_EQ(reveal("2001:db8::ff"), "serverReveal");
    EXPECT_EQ(reveal("2001:db8::ff"), "denied(busy)");
}

TEST_F(Handshake, QuestionsAreRateLimitedPerSourceAndARefusalCostsMore) {
    uint8_t n = 1;
    // Connects from `source` and asks; answers the question when there is one.
    auto ask = [&](const std::string& source, std::optional<bool> answer) {
        auto conn = connect(phoneID(n++), Transport::wifi, "Pixel", source);
        establish(conn);
        send(conn, conn.phone->needsPairing());
        const std::string last = conn.phone->takeLog().back();
        if (last == "pairingRequired" && answer) {
            dialog->questions.back().answer(*answer);
            settle();
        }
        server->removeSession(conn.session);
        settle();
        return last;
    };
    const std::string household = "2001:db8:1:2::10";
    for (int i = 0; i < int(HandshakeGate::questionsPerSource); ++i) {
        ASSERT_EQ(ask("2001:db8:1:2::" + std::to_string(20 + i), true), "pairingRequired") << i;
    }
    EXPECT_EQ(ask(household, true), "denied(busy)") << "the same /64";
    EXPECT_EQ(ask("192.0.2.1", true), "pairingRequired") << "another source";
    advance(HandshakeGate::questionRefillSeconds);
    EXPECT_EQ(ask(household, true), "pairingRequired");
    EXPECT_EQ(ask(household, true), "denied(busy)");

    // A refusal: that source waits until the question it spent and the refusal's cost have come back.
    const std::string refused = "198.51.100.7";
    EXPECT_EQ(ask(refused, false), "pairingRequired");
    const double back = (1 + HandshakeGate::refusedQuestionCost - (HandshakeGate::questionsPerSource - 1)) *
                        HandshakeGate::questionRefillSeconds;
    advance(back - 1);
    EXPECT_EQ(ask(refused, true), "denied(busy)");
    advance(1);
    EXPECT_EQ(ask(refused, true), "pairingRequired");
    // A question left unanswered costs only itself.
    const std::string unanswered = "198.51.100.8";
    EXPECT_EQ(ask(unanswered, std::nullopt), "pairingRequired");
    EXPECT_EQ(ask(unanswered, std::nullopt), "pairingRequired");
}

TEST_F(Handshake, AnsweredQuestionsAndProofsSpendNoBudget) {
    const int rounds = int(HandshakeBudget::capacity) * 2;
    for (int i = 0; i < rounds; ++i) {
        auto conn = connect(phoneID(uint8_t(i + 1)));
        establish(conn);
        send(conn, conn.phone->needsPairing());
        ASSERT_FALSE(dialog->questions.empty()) << "round " << i;
        dialog->questions.back().answer(i % 2 == 0);
        settle();
        server->removeSession(conn.session);
        settle();
    }
    EXPECT_FALSE(server->holdingOffHandshakes.get());
    auto next = connect(phoneID(50));
    establish(next);
    EXPECT_EQ(next.phone->takeLog(), (Log{"serverCommit", "serverReveal"}));
}

TEST_F(Handshake, WrongStoredKeyLeadsToTheDialogNotARefusal) {
    const Uuid id = phoneID(3);
    rememberPhone(id, 0x11);
    auto conn = connect(id);
    establish(conn);
    send(conn, conn.phone->auth(Bytes(32, 0x22)));
    EXPECT_EQ(conn.phone->takeLog(), (Log{"serverCommit", "serverReveal(known)", "pairingRequired"}));
    EXPECT_EQ(conn.session->state, State::pending);
    EXPECT_FALSE(*conn.closed);
    ASSERT_EQ(dialog->questions.size(), 1u);
    // The question says what happened rather than looking like a first pairing.
    EXPECT_TRUE(dialog->questions[0].request.pairedBefore);

    // Allowing replaces the stored key with this channel's.
    dialog->questions[0].answer(true);
    settle();
    EXPECT_TRUE(equalBytes(*approvals->pairingKeyFor(id), conn.phone->channel->pairingKeyData()));
}

TEST_F(Handshake, PairingSecretApprovesOnePhoneAndExpires) {
    server->createPairingLink("Studio", server->computerID());
    settle();
    const Bytes secret = server->pairingLink.get()->secret;
    // The panel counts down the code's minutes while it shows, rounded up.
    EXPECT_EQ(server->pairingCodeMinutesLeft.get(), 10);
    advance(61);
    EXPECT_EQ(server->pairingCodeMinutesLeft.get(), 9);

    auto first = connect(phoneID(1));
    establish(first);
    send(first, first.phone->linkAuth(secret));
    EXPECT_EQ(first.session->state, State::approved);
    EXPECT_FALSE(server->pairingLink.get()) << "the code that was used disappears";

    auto second = connect(phoneID(2));
    establish(second);
    send(second, second.phone->linkAuth(secret));
    EXPECT_EQ(second.phone->takeLog(), (Log{"serverCommit", "serverReveal", "pairingRequired"}));
    EXPECT_EQ(second.session->state, State::pending);

    // A secret tried after its ten minutes is refused and dropped at that attempt.
    server->createPairingLink("Studio", server->computerID());
    settle();
    const Bytes late = server->pairingLink.get()->secret;
    advance(601);
    EXPECT_EQ(server->pairingSecretCount(), 1u);
    auto third = connect(phoneID(3));
    establish(third);
    send(third, third.phone->linkAuth(late));
    EXPECT_EQ(third.session->state, State::pending);
    EXPECT_EQ(server->pairingSecretCount(), 0u);
}

// Both periods are timing rules: a wall clock set by the user or a time server moves neither.
TEST_F(Handshake, RefusalPeriodAndPairingSecretsIgnoreTheWallClockBeingSet) {
    // Whether the phone is asked about again (and so not turned away) after a full handshake.
    const auto askedAgain = [&](Uuid id) {
        const auto before = dialog->questions.size();
        auto conn = connect(id);
        establish(conn);
        send(conn, conn.phone->needsPairing());
        return dialog->questions.size() > before;
    };
    for (const double shift : {-3600.0, 3600.0}) {
        SCOPED_TRACE(shift);
        const Uuid id = phoneID(shift < 0 ? 20 : 21);
        ASSERT_TRUE(askedAgain(id));
        dialog->questions.back().answer(false);
        settle();
        scheduler->shiftWallClock(shift);
        advance(30);
        EXPECT_FALSE(askedAgain(id)) << "still within the minute";
        advance(31);
        EXPECT_TRUE(askedAgain(id)) << "the minute is over";

        server->createPairingLink("Studio", server->computerID());
        settle();
        const Bytes secret = server->pairingLink.get()->secret;
        scheduler->shiftWallClock(shift);
        advance(599);
        auto inTime = connect(phoneID(shift < 0 ? 22 : 23));
        establish(inTime);
        send(inTime, inTime.phone->linkAuth(secret));
        EXPECT_EQ(inTime.session->state, State::approved) << "within its ten minutes";

        server->createPairingLink("Studio", server->computerID());
        settle();
        const Bytes late = server->pairingLink.get()->secret;
        scheduler->shiftWallClock(-shift);
        advance(601);
        auto tooLate = connect(phoneID(shift < 0 ? 24 : 25));
        establish(tooLate);
        send(tooLate, tooLate.phone->linkAuth(late));
        EXPECT_EQ(tooLate.session->state, State::pending) << "after its ten minutes";
    }
}

TEST_F(Handshake, AnswerAfterDisconnectIsIgnored) {
    const Uuid id = phoneID(4);
    auto conn = connect(id);
    establish(conn);
    send(conn, conn.phone->needsPairing());
    server->removeSession(conn.session);
    settle();
    conn.phone->takeLog();
    dialog->questions.at(0).answer(true);
    settle();
    EXPECT_TRUE(conn.phone->takeLog().empty());
    EXPECT_FALSE(approvals->pairingKeyFor(id));
    EXPECT_TRUE(server->approvedPhones.get().empty());

    // Nor is a refusal recorded: the phone may come straight back.
    auto again = connect(id);
    send(again, again.phone->hello());
    EXPECT_EQ(again.phone->takeLog(), Log{"serverCommit"});
}

TEST_F(Handshake, SeveralDialogsAreAnsweredEachForItsOwnSession) {
    auto a = connect(phoneID(1), Transport::wifi, "Anna");
    auto b = connect(phoneID(2), Transport::wifi, "Ben");
    for (auto* conn : {&a, &b}) {
        establish(*conn);
        send(*conn, conn->phone->needsPairing());
    }
    ASSERT_EQ(dialog->questions.size(), 2u);
    EXPECT_EQ(dialog->questions[1].request.phoneName, "Ben");
    dialog->questions[1].answer(true);
    dialog->questions[0].answer(false);
    settle();
    EXPECT_EQ(b.session->state, State::approved);
    EXPECT_TRUE(*a.closed);
    EXPECT_FALSE(*b.closed);

    // A front end that reports an answer twice does not undo the first.
    dialog->questions[1].answer(false);
    settle();
    EXPECT_FALSE(*b.closed);
    EXPECT_EQ(b.session->state, State::approved);
}

TEST_F(Handshake, OneOpenQuestionPerPhoneAndOnlyAFewInAll) {
    // The same phone asks again from a new connection: that question replaces the older one.
    auto older = connect(phoneID(1));
    establish(older);
    send(older, older.phone->needsPairing());
    auto newer = connect(phoneID(1));
    establish(newer);
    send(newer, newer.phone->needsPairing());
    EXPECT_TRUE(*older.closed);
    EXPECT_FALSE(*newer.closed);
    ASSERT_EQ(dialog->questions.size(), 2u);
    EXPECT_EQ(dialog->questions[0].request.sessionID, older.session->id);
    EXPECT_EQ(dialog->questions[1].request.sessionID, newer.session->id);

    std::vector<Connection> others;
    for (uint8_t n = 2; n <= MouseServer::maxOpenQuestions; ++n) {
        others.push_back(connect(phoneID(n)));
        establish(others.back());
        send(others.back(), others.back().phone->needsPairing());
        EXPECT_EQ(others.back().session->state, State::pending);
    }
    // Beyond the cap the connection is turned away instead of asking (once the budget the replaced
    // question spent has come back).
    advance(HandshakeBudget::refillSeconds);
    auto extra = connect(phoneID(9));
    establish(extra);
    send(extra, extra.phone->needsPairing());
    EXPECT_EQ(extra.phone->takeLog(), (Log{"serverCommit", "serverReveal", "denied(busy)"}));
    EXPECT_EQ(dialog->questions.size(), 1u + MouseServer::maxOpenQuestions);
    std::size_t pending = 0;
    for (const auto& session : server->liveSessions()) pending += session->state == State::pending;
    EXPECT_EQ(pending, MouseServer::maxOpenQuestions);
    // The panel learns that a phone was turned away, until a question goes to the user again.
    settle();
    EXPECT_EQ(server->questionsTurnedAway.get(), 1u);
    dialog->questions.back().answer(false);
    settle();
    advance(HandshakeBudget::refillSeconds);
    auto later = connect(phoneID(10));
    establish(later);
    send(later, later.phone->needsPairing());
    settle();
    EXPECT_EQ(later.session->state, State::pending);
    EXPECT_EQ(server->questionsTurnedAway.get(), 0u);
}

TEST_F(Handshake, SamePhoneTwiceKeepsOnlyTheNewlyApprovedSession) {
    const Uuid id = phoneID(5);
    auto pending = connect(id, Transport::wifi);
    establish(pending);
    send(pending, pending.phone->needsPairing());
    ASSERT_EQ(pending.session->state, State::pending);

    auto key = rememberPhone(id);
    auto fresh = connect(id, Transport::bluetooth);
    establish(fresh);
    send(fresh, fresh.phone->auth(key));
    EXPECT_EQ(fresh.session->state, State::approved);
    EXPECT_TRUE(*pending.closed);
    EXPECT_EQ(server->liveSessions(), (std::vector<std::shared_ptr<ClientSession>>{fresh.session}));

    // The older session's dialog answer no longer counts.
    dialog->questions.at(0).answer(true);
    settle();
    EXPECT_TRUE(equalBytes(*approvals->pairingKeyFor(id), key));
}

TEST_F(Handshake, FramesOutOfPlaceAreDroppedSilently) {
    const Uuid id = phoneID(6);
    auto key = rememberPhone(id);
    auto conn = connect(id);
    auto& phone = *conn.phone;

    // Before the hello: nonce, auth requests and server-side frames get no answer.
    send(conn, Frame{Frame::ClientNonce{Bytes(32, 1)}}.framed());
    send(conn, phone.needsPairing());
    send(conn, Frame{Frame::ServerCommit{Bytes(32, 2)}}.framed());
    EXPECT_TRUE(phone.takeLog().empty());

    send(conn, phone.hello());
    // A second hello, even with another identity, is ignored.
    TestPhone other(phoneID(9));
    send(conn, other.hello());
    // Before the keys exist, asking for approval gets no answer.
    send(conn, phone.needsPairing());
    send(conn, phone.auth(key));
    EXPECT_EQ(phone.takeLog(), Log{"serverCommit"});
    EXPECT_EQ(conn.session->clientID, id);

    send(conn, phone.nonce());
    const Bytes transcript(conn.session->channel->transcript().begin(),
                           conn.session->channel->transcript().end());
    // A second nonce after the keys exist must not extend the transcript or derive new keys.
    send(conn, Frame{Frame::ClientNonce{Bytes(32, 3)}}.framed());
    EXPECT_TRUE(equalBytes(conn.session->channel->transcript(), transcript));
    // Input before approval is not handled.
    send(conn, phone.sealed(MouseMessage{MouseMessage::Move{1, 1}}));

    send(conn, phone.auth(key));
    EXPECT_EQ(phone.takeLog(),
              (Log{"serverReveal(known)", "serverAuth", "welcome(Studio)", "status(blocked)"}));
    EXPECT_TRUE(injector->take().empty());

    // Once approved, handshake frames are dropped too.
    send(conn, phone.needsPairing());
    send(conn, phone.hello());
    EXPECT_TRUE(phone.takeLog().empty());
    EXPECT_EQ(conn.session->state, State::approved);
}

TEST_F(Handshake, PendingSessionHandlesNothing) {
    auto conn = connect(phoneID(8));
    establish(conn);
    send(conn, conn.phone->needsPairing());
    conn.phone->takeLog();
    send(conn, conn.phone->sealed(MouseMessage{MouseMessage::Ping{7}}));
    send(conn, conn.phone->sealed(MouseMessage{MouseMessage::Move{3, 4}}));
    EXPECT_TRUE(conn.phone->takeLog().empty());
    EXPECT_TRUE(injector->take().empty());
}

TEST_F(Handshake, InvalidPublicKeyIsDeniedAtTheNonce) {
    auto conn = connect(phoneID(10));
    auto hello = conn.phone->channel->makeClientHello(conn.phone->clientID, "Pixel");
    hello.publicKey = Bytes(65, 0x04);  // not a point on the curve
    send(conn, Frame{hello}.framed());
    send(conn, Frame{Frame::ClientNonce{Bytes(32, 1)}}.framed());
    EXPECT_EQ(conn.phone->takeLog(), (Log{"serverCommit", "denied(other)"}));
    EXPECT_TRUE(*conn.closed);
}

}  // namespace
}  // namespace tovelo::test
