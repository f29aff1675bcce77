// The server core: construction, the session registry, the road from received bytes to frame dispatch,
// what every change of the registry sets off (publication, radio sharing, keepalive), the idle sweep,
// the menu's disconnect and forget, and status posting.
#include "server/mouse_server.hpp"

#include <algorithm>

#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"
#include "platform/net/source_prefix.hpp"
#include "protocol/secure_channel.hpp"
#include "server/advertising_control.hpp"
#include "server/overloaded.hpp"
#include "store/approval_store.hpp"

namespace tovelo {

std::shared_ptr<MouseServer> MouseServer::create(ServerDependencies dependencies) {
    auto server = std::shared_ptr<MouseServer>(new MouseServer(std::move(dependencies)));
    // What the collaborators schedule runs only while the server lives.
    server->datagrams_.setOwner(server);
    server->input_.setOwner(server);
    server->gate_.setOwner(server);
    // The count reaches the panel as it grows, also when a typing thread counts after a message was handled.
    server->input_.watchUntypedCharacters(
        [weak = std::weak_ptr<MouseServer>(server), queue = server->mainQueue_](uint64_t n) {
            queue->async([weak, n] {
                if (auto self = weak.lock()) self->untypedCharacters.set(n);
            });
        });
    return server;
}

MouseServer::MouseServer(ServerDependencies d)
    : PublishedStatus(d.peerToPeerWiFi),
      clock_(std::move(d.clock)),
      queue_(std::move(d.queue)),
      mainQueue_(std::move(d.mainQueue)),
      userInitiatedQueue_(std::move(d.userInitiatedQueue)),
      handshakeQueue_(std::move(d.handshakeQueue)),
      approvals_(std::move(d.approvals)),
      localAddresses_(std::move(d.localAddresses)),
      approvalDialog_(std::move(d.approvalDialog)),
      inputPermissionRequest_(std::move(d.inputPermissionRequest)),
      computerName_(std::move(d.computerName)),
      computerID_(d.computerID),
      input_(clock_, queue_, std::move(d.injector), inputHooks()),
      gate_(clock_, queue_, [this](double shown) { publishHoldingOff(shown); }) {}

InputDispatch::Hooks MouseServer::inputHooks() {
    // `this` outlives the dispatch it owns; the front ends' copies are written on the main queue.
    return InputDispatch::Hooks{
        [this] { checkPermission(); },
        [this](int64_t pauses, int64_t worstMs, int64_t packets) {
            mainQueue_->async([weak = weak(), pauses, worstMs, packets] {
                if (auto self = weak.lock()) self->publishPauses(pauses, worstMs, packets);
            });
        },
    };
}

MouseServer::~MouseServer() {}

std::shared_ptr<ClientSession> MouseServer::makeSession(ClientSession::Transport transport,
                                                        ClientSession::SendHandler send,
                                                        ClientSession::CloseHandler close,
                                                        std::string source) const {
    // One radio serves one phone at a time: all of Bluetooth is one source.
    std::string key = transport == ClientSession::Transport::bluetooth ? "bluetooth" : sourcePrefix(source);
    return ClientSession::create(transport, std::move(send), std::move(close), clock_->now(), std::move(key));
}

void MouseServer::addSession(const std::shared_ptr<ClientSession>& session) {
    if (!session || registry_.contains(*session) || session->isClosed()) return;
    if (session->state != ClientSession::State::approved &&
        !registry_.makeRoomFor(*session, [this](const auto& evicted) { dropSession(evicted); })) {
        session->close();
        return;
    }
    registry_.add(session);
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
    if (!session || !registry_.remove(session)) return;
    session->abandoned->store(true);
    session->heldFrames.clear();
    datagrams_.forget(session);
    if (session->state == ClientSession::State::approved) input_.phoneLeft();
    // Gone without a proof or an answer: the attempt set aside for it is spent.
    gate_.settle(*session, false);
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
    datagrams_.keepalive(registry_.hasApprovedWifiSession());
}

void MouseServer::publishSessions() {
    mainQueue_->async([weak = weak(), snapshot = registry_.snapshot()]() mutable {
        if (auto self = weak.lock()) self->sessions.set(std::move(snapshot));
    });
}

void MouseServer::updateRadioSharing() {
    // Bluetooth and Wi-Fi share the radio: Bluetooth stays silent while a phone is in use over Wi-Fi.
    if (bluetooth_) bluetooth_->setAdvertisingPaused(registry_.hasApprovedWifiSession());
}

void MouseServer::sweepIdleSessions() {
    const auto cutoff = clock_->now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                            std::chrono::duration<double>(idleTimeoutSeconds));
    const auto sessions = registry_.sessions();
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
        const auto sessions = self->registry_.sessions();
        for (const auto& session : sessions) {
            if (session->clientID == id) {
                self->refuse(*session, DenyReason::declined);
            }
        }
    });
}

}  // namespace tovelo
