// What bounds the connections that have not been let in: the caps on sessions not yet approved, the
// deadline for a handshake, the budget of handshakes that end unfinished and the panel's note while new
// ones are held off.
#include <algorithm>
#include <cmath>

#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"
#include "server/mouse_server.hpp"

namespace tovelo {

namespace {
// How far a handshake has come, for choosing whom to turn out: the least advanced goes first, and one that
// has been revealed stays, as its phone is proving a key or a secret (or about to ask) within its deadline.
// A closed session is on its way out anyway.
enum class Progress { closed, silent, hello, revealed };

Progress progressOf(const ClientSession& session) {
    if (session.isClosed()) return Progress::closed;
    if (session.revealed) return Progress::revealed;
    return session.clientID ? Progress::hello : Progress::silent;
}
}  // namespace

bool MouseServer::admitUnapproved(const ClientSession& session) {
    // A finished handshake takes milliseconds, so one still short of its reveal is the likeliest to be
    // idle: it makes room, and a phone that comes after a flood of connections gets in at once. Approved
    // sessions never count; pending ones count but stay, as their question is bounded on its own.
    // Bluetooth has room of its own, which no network flood can take.
    using Transport = ClientSession::Transport;
    const auto countWhere = [&](const auto& matches) {
        return static_cast<std::size_t>(
            std::count_if(liveSessions_.begin(), liveSessions_.end(), [&](const auto& live) {
                return live->state != ClientSession::State::approved && matches(*live);
            }));
    };
    const auto sameTransport = [&](const ClientSession& s) { return s.transport == session.transport; };
    if (session.transport == Transport::bluetooth) {
        return countWhere(sameTransport) < maxUnapprovedBluetooth ||
               evictLeastAdvancedHandshake(sameTransport);
    }
    if (!session.source.empty()) {
        const auto sameSource = [&](const ClientSession& s) {
            return s.transport == Transport::wifi && s.source == session.source;
        };
        if (countWhere(sameSource) >= maxUnapprovedPerSource && !evictLeastAdvancedHandshake(sameSource)) {
            return false;
        }
    }
    return countWhere(sameTransport) < maxUnapprovedSessions || evictLeastAdvancedHandshake(sameTransport);
}

bool MouseServer::evictLeastAdvancedHandshake(const std::function<bool(const ClientSession&)>& matches) {
    // liveSessions_ keeps the order sessions were added in: among the equally advanced, the oldest goes.
    std::shared_ptr<ClientSession> chosen;
    for (const auto& live : liveSessions_) {
        if (live->state != ClientSession::State::handshake || !matches(*live)) continue;
        const Progress progress = progressOf(*live);
        if (progress == Progress::revealed) continue;
        if (!chosen || progress < progressOf(*chosen)) chosen = live;
    }
    if (!chosen) return false;
    dropSession(chosen);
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
