// The permission to post input: telling approved phones whenever it changes, and asking the user for it
// (on a queue that may block) when input arrives without it.
#include <algorithm>

#include "platform/dispatch/queue.hpp"
#include "server/mouse_server.hpp"

namespace tovelo {

void MouseServer::applyTrust(bool trusted) {
    const bool firstResult = !trustChecked_;
    trustChecked_ = true;
    if (!firstResult && trusted == trusted_) return;
    trusted_ = trusted;
    // A copy: a transport may end a session from inside its send handler.
    const auto sessions = liveSessions();
    for (const auto& session : sessions) {
        if (session->state == ClientSession::State::approved) {
            session->send(MouseMessage{MouseMessage::Status{trusted, true, true}});
        }
    }
    mainQueue_->async([weak = weak(), trusted] {
        if (auto self = weak.lock()) self->inputAllowed.set(trusted);
    });
    if (trusted) return;
    warnedAboutInput_ = false;
    if (firstResult) {
        requestInputPermission(false);
        return;
    }
    // Lost while running: ask at once only when a phone is using this computer; otherwise the next input
    // asks.
    const bool anyApproved =
        std::any_of(liveSessions().begin(), liveSessions().end(),
                    [](const auto& session) { return session->state == ClientSession::State::approved; });
    if (anyApproved) {
        warnedAboutInput_ = true;
        requestInputPermission(true);
    }
}

void MouseServer::requestInputPermission(bool interactive) {
    if (!inputPermissionRequest_ || !userInitiatedQueue_) return;
    userInitiatedQueue_->async([weak = weak(), request = inputPermissionRequest_, interactive] {
        if (!request(interactive)) return;
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([weak] {
            if (auto self = weak.lock()) self->applyTrust(true);
        });
    });
}

}  // namespace tovelo
