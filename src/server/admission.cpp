// What bounds the handshakes that have not let a phone in, on the server's side: the deadline for a
// handshake, and the panel's note while the gate holds new ones off.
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

void MouseServer::publishHoldingOff(double shown) {
    mainQueue_->async([weak = weak(), shown] {
        if (auto self = weak.lock()) self->holdOff(shown);
    });
}

}  // namespace tovelo
