// What bounds the connections that have not been let in: the budget of handshakes that end unfinished
// and the panel's note while new ones are held off.
#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"
#include "server/mouse_server.hpp"

namespace tovelo {

bool MouseServer::reserveHandshakeAttempt(ClientSession& session) {
    if (handshakeBudget_.reserve(clock_->uptime())) {
        session.budgetReserved = true;
        return true;
    }
    publishHoldingOff(true);
    checkHoldingOff();
    return false;
}

void MouseServer::settleHandshakeAttempt(ClientSession& session, bool finished) {
    if (!session.budgetReserved) return;
    session.budgetReserved = false;
    if (finished) {
        handshakeBudget_.release();
    } else {
        handshakeBudget_.spend(clock_->uptime());
    }
}

void MouseServer::publishHoldingOff(bool holdingOff) {
    if (holdingOff_ == holdingOff) return;
    holdingOff_ = holdingOff;
    mainQueue_->async([weak = weak(), holdingOff] {
        if (auto self = weak.lock()) self->holdingOffHandshakes.set(holdingOff);
    });
}

// Clears the panel's note once a new handshake could be revealed again.
void MouseServer::checkHoldingOff() {
    if (!holdingOff_ || holdOffCheckScheduled_) return;
    const double wait = handshakeBudget_.secondsUntilAvailable(clock_->uptime());
    if (wait <= 0) {
        publishHoldingOff(false);
        return;
    }
    holdOffCheckScheduled_ = true;
    queue_->asyncAfter(wait, [weak = weak()] {
        auto self = weak.lock();
        if (!self) return;
        self->holdOffCheckScheduled_ = false;
        self->checkHoldingOff();
    });
}

}  // namespace tovelo
