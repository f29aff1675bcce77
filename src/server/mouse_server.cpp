// The server core: construction, the session registry, the road from received bytes to frame dispatch,
// what every change of the registry sets off (publication, radio sharing, keepalive), the idle sweep,
// the menu's disconnect and forget, and status posting.
#include "server/mouse_server.hpp"

#include <algorithm>

#include "input/input_operations.hpp"
#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"
#include "platform/net/source_prefix.hpp"
#include "platform/text/display_text.hpp"
#include "protocol/secure_channel.hpp"
#include "server/advertising_control.hpp"
#include "server/overloaded.hpp"
#include "store/approval_store.hpp"

namespace tovelo {

std::shared_ptr<MouseServer> MouseServer::create(ServerDependencies dependencies) {
    std::shared_ptr<MouseServer> server(new MouseServer(std::move(dependencies)));
    // The count reaches the panel as it grows, also when a typing thread counts after a message was handled.
    if (server->injector_)
        server->injector_->watchUntypedCharacters(
            [weak = server->weak(), queue = server->mainQueue_](uint64_t n) {
                queue->async([weak, n] {
                    if (auto self = weak.lock()) self->untypedCharacters.set(n);
                });
            });
    return server;
}

MouseServer::MouseServer(ServerDependencies d)
    : peerToPeerWiFi(d.peerToPeerWiFi),
      clock_(std::move(d.clock)),
      queue_(std::move(d.queue)),
      mainQueue_(std::move(d.mainQueue)),
      userInitiatedQueue_(std::move(d.userInitiatedQueue)),
      handshakeQueue_(std::move(d.handshakeQueue)),
      injector_(std::move(d.injector)),
      approvals_(std::move(d.approvals)),
      localAddresses_(std::move(d.localAddresses)),
      approvalDialog_(std::move(d.approvalDialog)),
      accessibilityRequest_(std::move(d.accessibilityRequest)),
      computerName_(std::move(d.computerName)),
      computerID_(d.computerID),
      handshakeBudget_(clock_->uptime()) {}

MouseServer::~MouseServer() {
    if (keepaliveTimer_) keepaliveTimer_->cancel();
    if (scrollEnd_) scrollEnd_->cancel();
}

std::shared_ptr<ClientSession> MouseServer::makeSession(ClientSession::Transport transport,
                                                        ClientSession::SendHandler send,
                                                        ClientSession::CloseHandler close,
                                                        std::string source) const {
    // One radio serves one phone at a time: all of Bluetooth is one source.
    std::string key = transport == ClientSession::Transport::bluetooth ? "bluetooth" : sourcePrefix(source);
    return ClientSession::create(transport, std::move(send), std::move(close), clock_->now(), std::move(key));
}

bool MouseServer::isLive(const ClientSession& session) const {
    return std::any_of(liveSessions_.begin(), liveSessions_.end(),
                       [&](const auto& live) { return live.get() == &session; });
}

void MouseServer::addSession(const std::shared_ptr<ClientSession>& session) {
    if (!session || isLive(*session) || session->isClosed()) return;
    if (session->state != ClientSession::State::approved && !admitUnapproved(*session)) {
        session->close();
        return;
    }
    liveSessions_.push_back(session);
    if (session->state == ClientSession::State::handshake) startHandshakeDeadline(session);
    sessionsChanged();
}

bool MouseServer::hasPairingKey(const Uuid& clientID) const {
    return approvals_->pairingKeyFor(clientID).has_value();
}

void MouseServer::dropSession(const std::shared_ptr<ClientSession>& session) {
    session->close();
    removeSession(session);
}

void MouseServer::removeSession(const std::shared_ptr<ClientSession>& session) {
    if (!session || !isLive(*session)) return;
    std::erase_if(liveSessions_, [&](const auto& live) { return live == session; });
    session->abandoned->store(true);
    session->heldFrames.clear();
    if (session->datagramToken) {
        // Only this session's own entry: a colliding token may since have been given to another phone.
        auto entry = datagramSessions_.find(*session->datagramToken);
        if (entry != datagramSessions_.end() && entry->second == session) datagramSessions_.erase(entry);
    }
    // A phone that goes away in the middle of a drag must not leave the button held.
    if (session->state == ClientSession::State::approved) injector_->releaseAllButtons();
    // Gone without a proof or an answer: the attempt set aside for it is spent.
    settleHandshakeAttempt(*session, false);
    sessionsChanged();
}

void MouseServer::receiveBytes(ByteView bytes, const std::shared_ptr<ClientSession>& session) {
    // Our own reference: a frame may lead the transport to drop the one it passed in.
    const std::shared_ptr<ClientSession> keep = session;
    keep->lastActivity = clock_->now();
    keep->parser.feed(bytes, [&](Frame&& frame) { handleFrame(frame, keep); });
}

void MouseServer::handleFrame(const Frame& frame, const std::shared_ptr<ClientSession>& session) {
    ClientSession& s = *session;
    // Whatever a phone still sends after it was refused or disconnected is ignored, even if the transport
    // had already read it.
    if (s.isClosed()) return;
    if (s.cryptoInFlight) {
        // The frame waits its turn behind the handshake work in flight. A phone sends nothing while it
        // waits for the answer, so beyond a few the rest is dropped.
        if (s.heldFrames.size() < maxHeldFrames) s.heldFrames.push_back(frame);
        return;
    }
    const bool handshaking = s.state == ClientSession::State::handshake;
    const bool established = handshaking && s.channel && s.channel->isEstablished();
    std::visit(Overloaded{
                   [&](const Frame::Encrypted& f) {
                       if (s.state == ClientSession::State::approved) encryptedStep(s, f);
                   },
                   [&](const Frame::ClientHello& f) {
                       if (handshaking) helloStep(session, f);
                   },
                   [&](const Frame::ClientNonce& f) {
                       if (handshaking) nonceStep(session, f);
                   },
                   [&](const Frame::ClientAuth& f) {
                       if (established) authStep(session, f);
                   },
                   [&](const Frame::ClientLinkAuth& f) {
                       if (established) linkStep(session, f);
                   },
                   [&](const Frame::ClientNeedsPairing&) {
                       if (established) makePending(session);
                   },
                   [](const auto&) {},  // receiver-to-phone frames are never accepted from a phone
               },
               frame.value);
}

void MouseServer::sendFrame(const Frame& frame, ClientSession& session) {
    session.sendHandler(frame.framed());
}

void MouseServer::sessionsChanged() {
    publishSessions();
    updateRadioSharing();
    updateKeepalive();
}

void MouseServer::publishSessions() {
    std::vector<SessionSnapshot> snapshot;
    snapshot.reserve(liveSessions_.size());
    for (const auto& session : liveSessions_) {
        // Front ends show what a phone calls itself only in its display form.
        snapshot.push_back(SessionSnapshot{session->id, text::displayForm(session->name), session->transport,
                                           session->state, session->clientID, session});
    }
    mainQueue_->async([weak = weak(), snapshot = std::move(snapshot)]() mutable {
        if (auto self = weak.lock()) self->sessions.set(std::move(snapshot));
    });
}

bool MouseServer::hasApprovedWifiSession() const {
    return std::any_of(liveSessions_.begin(), liveSessions_.end(), [](const auto& session) {
        return session->state == ClientSession::State::approved &&
               session->transport == ClientSession::Transport::wifi;
    });
}

void MouseServer::updateRadioSharing() {
    // Bluetooth and Wi-Fi share the radio: Bluetooth stays silent while a phone is in use over Wi-Fi.
    if (bluetooth_) bluetooth_->setAdvertisingPaused(hasApprovedWifiSession());
}

void MouseServer::updateKeepalive() {
    if (hasApprovedWifiSession()) {
        if (keepaliveTimer_) return;
        keepaliveTimer_ =
            queue_->makeTimer(keepaliveInterval, keepaliveInterval, keepaliveLeeway, [weak = weak()] {
                if (auto self = weak.lock()) self->keepaliveTick();
            });
        keepaliveTimer_->resume();
    } else if (keepaliveTimer_) {
        keepaliveTimer_->cancel();
        keepaliveTimer_.reset();
    }
}

void MouseServer::sweepIdleSessions() {
    const auto cutoff = clock_->now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                            std::chrono::duration<double>(idleTimeoutSeconds));
    const auto sessions = liveSessions_;
    for (const auto& session : sessions) {
        if (session->state == ClientSession::State::approved && session->lastActivity < cutoff) {
            dropSession(session);
        }
    }
}

void MouseServer::attachBluetooth(std::shared_ptr<AdvertisingControl> bluetooth) {
    queue_->async([weak = weak(), bluetooth = std::move(bluetooth)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->bluetooth_ = std::move(bluetooth);
        self->updateRadioSharing();
    });
}

void MouseServer::postWifiStatus(std::string text) {
    mainQueue_->async([weak = weak(), text = std::move(text)]() mutable {
        if (auto self = weak.lock()) self->wifiStatus.set(std::move(text));
    });
}

void MouseServer::postBluetoothStatus(std::string text) {
    mainQueue_->async([weak = weak(), text = std::move(text)]() mutable {
        if (auto self = weak.lock()) self->bluetoothStatus.set(std::move(text));
    });
}

void MouseServer::setTcpPort(uint16_t port) {
    if (queue_->isCurrent()) {
        tcpPort_ = port;
        return;
    }
    queue_->async([weak = weak(), port] {
        if (auto self = weak.lock()) self->tcpPort_ = port;
    });
}

void MouseServer::disconnectSession(const std::shared_ptr<ClientSession>& session) {
    if (!session) return;
    queue_->async([weak = weak(), session] {
        auto self = weak.lock();
        if (!self) return;
        self->refuse(*session, DenyReason::declined);
    });
}

void MouseServer::forgetPhone(const ApprovedPhone& phone) {
    approvals_->remove(phone.id);
    approvedPhones.set(approvals_->load());
    queue_->async([weak = weak(), id = phone.id] {
        auto self = weak.lock();
        if (!self) return;
        const auto sessions = self->liveSessions_;
        for (const auto& session : sessions) {
            if (session->clientID == id) {
                self->refuse(*session, DenyReason::declined);
            }
        }
    });
}

}  // namespace tovelo
