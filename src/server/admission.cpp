// What bounds the connections that have not been let in: the caps on sessions not yet approved, the
// deadline for a handshake, the budget of handshakes that end unfinished and the panel's note while new
// ones are held off.
#include <algorithm>

#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"
#include "server/mouse_server.hpp"

namespace tovelo {

bool MouseServer::admitUnapproved(const ClientSession& session) {
    // A finished handshake takes milliseconds, so the oldest one still running is the likeliest to be
    // idle: it makes room, and a phone that comes after a flood of connections gets in at once. Approved
    // sessions never count; pending ones count but stay, as their question is bounded on its own.
    const auto unapproved = [](const ClientSession& s) { return s.state != ClientSession::State::approved; };
    const auto countWhere = [&](const auto& matches) {
        return static_cast<std::size_t>(
            std::count_if(liveSessions_.begin(), liveSessions_.end(),
                          [&](const auto& live) { return unapproved(*live) && matches(*live); }));
    };
    if (!session.source.empty()) {
        const auto sameSource = [&](const ClientSession& s) { return s.source == session.source; };
        if (countWhere(sameSource) >= maxUnapprovedPerSource && !evictOldestHandshake(sameSource)) {
            return false;
        }
    }
    const auto any = [](const ClientSession&) { return true; };
    if (countWhere(any) >= maxUnapprovedSessions && !evictOldestHandshake(any)) return false;
    return true;
}

bool MouseServer::evictOldestHandshake(const std::function<bool(const ClientSession&)>& matches) {
    // liveSessions_ keeps the order sessions were added in.
    const auto oldest = std::find_if(liveSessions_.begin(), liveSessions_.end(), [&](const auto& live) {
        return live->state == ClientSession::State::handshake && matches(*live);
    });
    if (oldest == liveSessions_.end()) return false;
    dropSession(*oldest);
    return true;
}

void MouseServer::startHandshakeDeadline(const std::shared_ptr<ClientSession>& session) {
    queue_->asyncAfter(handshakeDeadlineSeconds, [weak = weak(), session = std::weak_ptr(session)] {
        auto self = weak.lock();
        auto live = session.lock();
        if (!self || !live || !self->isLive(*live) || live->state != ClientSession::State::handshake) return;
        self->dropSession(live);
    });
}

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
