// The handshake gate: the budget of unfinished handshakes and the panel's note while it holds new ones
// off, the allowances per source, the refusal period and the pairing secrets.
#include "server/handshake_gate.hpp"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"

namespace tovelo {

HandshakeGate::HandshakeGate(std::shared_ptr<Clock> clock, std::shared_ptr<Queue> queue,
                             std::function<void(double)> holdOff)
    : clock_(std::move(clock)),
      queue_(std::move(queue)),
      holdOff_(std::move(holdOff)),
      budget_(clock_->uptime()) {}

bool HandshakeGate::admitHello(ClientSession& session, const std::function<bool()>& hasPairingKey) {
    const auto clientID = session.clientID;
    if (!clientID) return true;
    auto refused = deniedUntil_.find(*clientID);
    if (refused == deniedUntil_.end() || refused->second <= clock_->uptime()) return true;
    // Anyone can send a clientID it has seen: the refusal must not lock out the phone that holds the
    // stored key. Such a phone may still prove it; the question is not asked again.
    if (!hasPairingKey()) return false;
    session.handshake.proofOnly_ = true;
    return true;
}

bool HandshakeGate::admitReveal(ClientSession& session, bool knownClient) {
    auto& standing = session.handshake;
    standing.knownClient_ = knownClient;
    // A reveal lets the peer work out this connection's code, so one that may end in the question costs
    // an attempt unless it ends in a proof or an answer. Without attempts left the reveal may still end in
    // a proof, a stored key or a pairing secret, which no guessed code helps with: only the question waits.
    if (!standing.proofOnly_) {
        if (budget_.reserve(clock_->uptime())) {
            standing.budgetReserved_ = true;
        } else {
            standing.proofOnly_ = true;
            // The refusal may have slowed the refill down: the wait shown grows with it.
            holdingOff_ = true;
            checkHoldingOff();
        }
    }
    return !standing.proofOnly_ || proofOnlyReveals_.tryTake(session.source, clock_->uptime());
}

void HandshakeGate::settle(ClientSession& session, bool finished) {
    auto& standing = session.handshake;
    if (!standing.budgetReserved_) return;
    standing.budgetReserved_ = false;
    if (finished) {
        budget_.release();
    } else {
        budget_.spend(clock_->uptime());
    }
    // A reservation given back brings the question nearer.
    checkHoldingOff();
}

bool HandshakeGate::mayAsk(const ClientSession& session) {
    return !session.handshake.proofOnly_ && questions_.available(session.source, clock_->uptime());
}

void HandshakeGate::asked(const ClientSession& session) {
    questions_.take(session.source, clock_->uptime());
}

void HandshakeGate::declined(ClientSession& session, const Uuid& clientID) {
    settle(session, true);  // the user saw the code and answered
    deniedUntil_[clientID] = clock_->uptime() + refusalSeconds;
    questions_.take(session.source, clock_->uptime(), refusedQuestionCost);
}

void HandshakeGate::dropExpiredSecrets(double now) {
    std::erase_if(secrets_, [&](const Secret& entry) { return entry.expires < now; });
}

void HandshakeGate::addSecret(Bytes secret) {
    const double now = clock_->uptime();
    dropExpiredSecrets(now);
    secrets_.push_back(Secret{std::move(secret), now + secretLifetime});
}

std::optional<Bytes> HandshakeGate::takeSecret(const std::function<bool(ByteView secret)>& proves) {
    dropExpiredSecrets(clock_->uptime());
    for (auto entry = secrets_.begin(); entry != secrets_.end(); ++entry) {
        if (!proves(entry->secret)) continue;
        Bytes secret = std::move(entry->secret);
        secrets_.erase(entry);  // a secret lets in one phone only
        return secret;
    }
    return std::nullopt;
}

void HandshakeGate::publishHoldingOff(double wait) {
    // Whole seconds, rounded up, so that time passing does not announce a change at every step.
    const double shown = std::ceil(std::max(0.0, wait) - 1e-9);
    holdingOff_ = shown > 0;
    if (shown == publishedWait_) return;
    publishedWait_ = shown;
    holdOff_(shown);
}

void HandshakeGate::checkHoldingOff() {
    if (!holdingOff_) return;
    const double wait = budget_.secondsUntilAvailable(clock_->uptime());
    publishHoldingOff(wait);
    if (wait <= 0 || holdOffCheckScheduled_) return;
    holdOffCheckScheduled_ = true;
    queue_->asyncAfter(std::min(wait, holdOffRecheckSeconds), [this, owner = owner_] {
        const auto alive = owner.lock();
        if (!alive) return;
        holdOffCheckScheduled_ = false;
        checkHoldingOff();
    });
}

}  // namespace tovelo
