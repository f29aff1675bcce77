// What bounds the handshakes that have not let a phone in: the deadline for a handshake, the budget of
// handshakes that end unfinished and the panel's note while new ones are held off.
#include <algorithm>
#include <cmath>

#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"
#include "server/mouse_server.hpp"

namespace tovelo {

void MouseServer::startHandshakeDeadline(const std::shared_ptr<ClientSession>& session) {
    queue_->asyncAfter(handshakeDeadlineSeconds, [weak = weak(), session = std::weak_ptr(session)] {
        auto self = weak.lock();
        auto live = session.lock();
        if (!self || !live || !self->registry_.contains(*live) ||
            live->state != ClientSession::State::handshake)
            return;
        self->dropSession(live);
    });
}

bool MouseServer::reserveHandshakeAttempt(ClientSession& session) {
    if (handshakeBudget_.reserve(clock_->uptime())) {
        session.budgetReserved = true;
        return true;
    }
    // The refusal may have slowed the refill down: the wait shown grows with it.
    holdingOff_ = true;
    checkHoldingOff();
    return false;
}

bool MouseServer::allowProofOnlyReveal(const ClientSession& session) {
    return proofOnlyReveals_.tryTake(session.source, clock_->uptime());
}

void MouseServer::settleHandshakeAttempt(ClientSession& session, bool finished) {
    if (!session.budgetReserved) return;
    session.budgetReserved = false;
    if (finished) {
        handshakeBudget_.release();
    } else {
        handshakeBudget_.spend(clock_->uptime());
    }
    // A reservation given back brings the question nearer.
    checkHoldingOff();
}

void MouseServer::publishHoldingOff(double wait) {
    // Whole seconds, rounded up, so that time passing does not announce a change at every step.
    const double shown = std::ceil(std::max(0.0, wait) - 1e-9);
    holdingOff_ = shown > 0;
    if (shown == publishedWait_) return;
    publishedWait_ = shown;
    mainQueue_->async([weak = weak(), shown] {
        auto self = weak.lock();
        if (!self) return;
        self->questionWaitSeconds.set(shown);
        if (self->holdingOffHandshakes.get() != (shown > 0)) self->holdingOffHandshakes.set(shown > 0);
    });
}

// Keeps the panel's note and its wait up to date until a new handshake could be revealed again.
void MouseServer::checkHoldingOff() {
    if (!holdingOff_) return;
    const double wait = handshakeBudget_.secondsUntilAvailable(clock_->uptime());
    publishHoldingOff(wait);
    if (wait <= 0 || holdOffCheckScheduled_) return;
    holdOffCheckScheduled_ = true;
    queue_->asyncAfter(std::min(wait, holdOffRecheckSeconds), [weak = weak()] {
        auto self = weak.lock();
        if (!self) return;
        self->holdOffCheckScheduled_ = false;
        self->checkHoldingOff();
    });
}

}  // namespace tovelo
