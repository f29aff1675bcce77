// The receiver's side of the handshake and the decision whether a phone may control this computer: a
// stored pairing key, a pairing secret from the QR code, or the user's answer to the code dialog; the
// refusal period after the user declines.
#include <algorithm>
#include <utility>

#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"
#include "protocol/secure_channel.hpp"
#include "server/approval_dialog.hpp"
#include "server/mouse_server.hpp"
#include "store/approval_store.hpp"

namespace tovelo {

namespace {
constexpr const char* defaultPhoneName = "Phone";
}  // namespace

void MouseServer::helloStep(const std::shared_ptr<ClientSession>& shared, const Frame::ClientHello& hello) {
    ClientSession& session = *shared;
    if (session.clientID) return;  // only the first hello counts
    session.clientID = hello.clientID;
    session.name = hello.nameBytes.empty() ? std::string(defaultPhoneName) : hello.name();
    if (hello.version != acceptedVersion) {
        refuse(session, DenyReason::versionMismatch);
        return;
    }
    // Within the refusal period only a phone that can prove its stored key goes on.
    if (!gate_.admitHello(session, [&] { return hasPairingKey(hello.clientID); })) {
        refuse(session, DenyReason::busy);
        return;
    }
    // The key pair is made only now, for a connection that said hello, and off the server queue.
    runHandshakeWork(shared, [hello]() -> HandshakeFinish {
        auto made = SecureChannel::make(SecureChannel::Role::responder);
        if (!made) {  // no secure randomness: refuse rather than run a predictable channel
            return [](MouseServer& self, ClientSession& s) { self.refuse(s, DenyReason::other); };
        }
        auto channel = std::move(*made);
        // The transcript holds the name bytes as the phone sent them, so both sides derive the same keys.
        channel->receiveClientHello(hello.version, hello.clientID, hello.publicKey, hello.nameBytes);
        return [channel, commit = channel->makeServerCommit()](MouseServer& self, ClientSession& s) {
            s.channel = channel;
            self.sendFrame(Frame{commit}, s);
            self.sessionsChanged();  // the menu now shows the phone's name
        };
    });
}

void MouseServer::nonceStep(const std::shared_ptr<ClientSession>& shared, const Frame::ClientNonce& nonce) {
    ClientSession& session = *shared;
    if (!session.clientID || !session.channel) return;
    // Keys are derived once: a second nonce would extend the transcript and derive new keys in the middle
    // of the handshake.
    if (session.channel->isEstablished()) return;
    if (!gate_.admitReveal(session, hasPairingKey(*session.clientID))) {
        refuse(session, DenyReason::busy);
        return;
    }
    // The key agreement runs off the server queue; until its result is back the channel is that work's.
    runHandshakeWork(shared,
                     [channel = session.channel, nonce = nonce.nonce, computerID = computerID_,
                      knownClient = session.handshake.knownClient()]() -> HandshakeFinish {
                         channel->receiveClientNonce(nonce);
                         auto reveal = channel->makeServerReveal(computerID, knownClient);
                         if (!reveal)
                             return [](MouseServer& self, ClientSession& s) {
                                 // Nothing was revealed, so no code can be worked out: nothing is spent.
                                 self.gate_.settle(s, true);
                                 self.refuse(s, DenyReason::other);
                             };
                         return [reveal = std::move(*reveal)](MouseServer& self, ClientSession& s) {
                             self.gate_.revealed(s);
                             self.sendFrame(Frame{reveal}, s);
                         };
                     });
}

void MouseServer::refuse(ClientSession& session, DenyReason reason) {
    sendFrame(Frame{Frame::Denied{reason}}, session);
    session.close();
}

void MouseServer::runHandshakeWork(const std::shared_ptr<ClientSession>& session,
                                   std::function<HandshakeFinish()> work) {
    if (!handshakeQueue_) {
        work()(*this, *session);
        return;
    }
    session->cryptoInFlight = true;
    // The work holds neither the server nor the session, which must only be let go on the server queue.
    handshakeQueue_->async([work = std::move(work), abandoned = session->abandoned, serverQueue = queue_,
                            weak = weak(), weakSession = std::weak_ptr(session)] {
        if (abandoned->load()) return;  // the session ended before its turn came
        serverQueue->async([finish = work(), weak, weakSession] {
            auto self = weak.lock();
            auto live = weakSession.lock();
            if (!self || !live) return;
            live->cryptoInFlight = false;
            // A session that ended meanwhile ignores the late result.
            if (live->isClosed() || !self->registry_.contains(*live)) return;
            finish(*self, *live);
            self->releaseHeldFrames(live);
        });
    });
}

void MouseServer::releaseHeldFrames(const std::shared_ptr<ClientSession>& session) {
    while (!session->cryptoInFlight && !session->isClosed() && !session->heldFrames.empty()) {
        const Frame frame = std::move(session->heldFrames.front());
        session->heldFrames.pop_front();
        handleFrame(frame, session);
    }
}

void MouseServer::authStep(const std::shared_ptr<ClientSession>& session, const Frame::ClientAuth& auth) {
    if (!session->clientID) return;
    auto key = approvals_->pairingKeyFor(*session->clientID);
    if (key && session->channel->verifyClientAuth(auth.tag, *key)) {
        sendFrame(Frame{session->channel->makeServerAuth(*key)}, *session);
        approveSession(session);
        return;
    }
    // A key that does not verify (the phone lost it, say) asks the user instead of refusing, with a
    // question that says so.
    makePending(session);
}

void MouseServer::linkStep(const std::shared_ptr<ClientSession>& session, const Frame::ClientLinkAuth& auth) {
    if (!session->clientID) return;
    auto secret = gate_.takeSecret(
        [&](ByteView candidate) { return session->channel->verifyClientLinkAuth(auth.tag, candidate); });
    if (!secret) {
        makePending(session);
        return;
    }
    sendFrame(Frame{session->channel->makeServerLinkAuth(*secret)}, *session);
    approvals_->approve(*session->clientID, session->name, session->channel->pairingKeyData());
    publishApprovedPhones(std::move(secret));
    approveSession(session);
}

void MouseServer::makePending(const std::shared_ptr<ClientSession>& session) {
    // A source that asked too often lately is turned away before anything changes, an older question of
    // the same phone included.
    if (!gate_.mayAsk(*session)) {
        refuse(*session, DenyReason::busy);
        // A phone held off as a whole (its refusal period, or the budget spent) has its own word in the
        // panel.
        if (!session->handshake.proofOnly()) noteTurnedAway();
        return;
    }
    // One open question per phone: a newer connection's question replaces the older one, whose
    // connection closes. Beyond a few open questions in all, new ones are refused, so a stream of
    // connections cannot bury the user in questions or grow them without bound.
    std::size_t open = 0;
    const auto sessions = liveSessions();
    for (const auto& other : sessions) {
        if (other == session || other->state != ClientSession::State::pending) continue;
        if (other->clientID == session->clientID) {
            dropSession(other);
        } else {
            ++open;
        }
    }
    if (open >= maxOpenQuestions) {
        refuse(*session, DenyReason::busy);
        noteTurnedAway();
        return;
    }
    gate_.asked(*session);
    mainQueue_->async([weak = weak()] {
        if (auto self = weak.lock()) self->questionAsked();
    });
    session->state = ClientSession::State::pending;
    sendFrame(Frame{Frame::PairingRequired{}}, *session);
    sessionsChanged();
    requestApproval(session);
}

void MouseServer::noteTurnedAway() {
    // Told in the panel, so that a user whose phone was not asked about learns why.
    mainQueue_->async([weak = weak()] {
        if (auto self = weak.lock()) self->questionTurnedAway();
    });
}

void MouseServer::approveSession(const std::shared_ptr<ClientSession>& session) {
    if (session->clientID) {
        // After an approval the phone has exactly one session: older ones close, pending ones included.
        const auto sessions = liveSessions();
        for (const auto& other : sessions) {
            if (other != session && other->clientID == session->clientID) {
                dropSession(other);
            }
        }
    }
    gate_.settle(*session, true);
    session->state = ClientSession::State::approved;
    // The idle time counts from here: a phone waiting for the user's answer rightly sent nothing.
    session->lastActivity = clock_->now();
    session->send(MouseMessage{MouseMessage::Welcome{computerName_}});
    session->send(MouseMessage{MouseMessage::Status{trusted_, true, true}});
    if (session->transport == ClientSession::Transport::wifi) datagrams_.announce(session);
    sessionsChanged();
}

void MouseServer::requestApproval(const std::shared_ptr<ClientSession>& session) {
    if (!session->clientID || !approvalDialog_) return;
    ApprovalRequest request{session->id, session->name, session->channel->sasCode(),
                            session->handshake.knownClient()};
    // The name is stored as the phone sent it; only what is shown takes its display form.
    mainQueue_->async([weak = weak(), session = std::weak_ptr<ClientSession>(session),
                       clientID = *session->clientID, name = session->name, request = std::move(request)] {
        auto self = weak.lock();
        if (!self) return;
        // Only the first answer counts, should a front end report one twice.
        auto answered = std::make_shared<bool>(false);
        self->approvalDialog_->ask(request, [weak, session, clientID, name, answered](bool allowed) {
            if (std::exchange(*answered, true)) return;
            auto self = weak.lock();
            if (!self) return;
            self->queue_->async([weak, session, allowed, clientID, name] {
                auto self = weak.lock();
                auto live = session.lock();
                if (self && live) self->finishApproval(live, allowed, clientID, name);
            });
        });
    });
}

void MouseServer::finishApproval(const std::shared_ptr<ClientSession>& session, bool allowed, Uuid clientID,
                                 std::string name) {
    // The phone may have gone, or a newer session of it replaced this one, while the dialog was open.
    if (!registry_.contains(*session)) return;
    if (allowed) {
        approvals_->approve(clientID, name, session->channel->pairingKeyData());
        publishApprovedPhones(std::nullopt);
        approveSession(session);
        return;
    }
    gate_.declined(*session, clientID);
    refuse(*session, DenyReason::declined);
}

void MouseServer::publishApprovedPhones(std::optional<Bytes> usedSecret) {
    // The secret travels as plain bytes beside a flag: no optional is moved or copied into the queued work
    // from a state that may be empty (GCC 14 at -O3 warns of that as maybe uninitialised).
    const bool codeUsed = usedSecret.has_value();
    Bytes secret = codeUsed ? std::move(*usedSecret) : Bytes{};
    mainQueue_->async(
        [weak = weak(), phones = approvals_->load(), codeUsed, secret = std::move(secret)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            self->approvedPhones.set(std::move(phones));
            // The QR code that was just used disappears; a newer one stays.
            const auto& shown = self->pairingLink.get();
            if (codeUsed && shown && shown->secret == secret) self->pairingLink.set(std::nullopt);
        });
}

}  // namespace tovelo
