// The datagram motion path: tokens and the announced UDP port, the checks every datagram passes, and the
// acknowledgements (at most one per 10 ms, always naming the newest motion) with their keepalive.
#include <array>

#include "platform/dispatch/clock.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/dispatch/queue.hpp"
#include "protocol/datagram_envelope.hpp"
#include "protocol/secure_channel.hpp"
#include "protocol/wrapping.hpp"
#include "server/datagram_connection.hpp"
#include "server/mouse_server.hpp"

namespace tovelo {

namespace {
// Uniform over 1 to 0xFFFFFFFF: never 0, which no phone may use.
uint32_t drawToken() {
    std::array<uint8_t, 4> bytes{};
    uint32_t value = 0;
    if (crypto::randomBytes(bytes)) {
        value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                uint32_t{bytes[3]} << 24;
    }
    return value % 0xFFFFFFFFu + 1;
}

bool isMotion(const MouseMessage& message) {
    return std::holds_alternative<MouseMessage::Motion>(message.value) ||
           std::holds_alternative<MouseMessage::ScrollMotion>(message.value) ||
           std::holds_alternative<MouseMessage::PreciseMotion>(message.value);
}
}  // namespace

uint32_t MouseServer::assignToken(const std::shared_ptr<ClientSession>& session) {
    if (!session->datagramToken) session->datagramToken = drawToken();
    datagramSessions_[*session->datagramToken] = session;
    return *session->datagramToken;
}

void MouseServer::sendDatagramInfo(const std::shared_ptr<ClientSession>& session) {
    if (datagramPort_ == 0) return;  // announced by setDatagramPort once the port is bound
    const uint32_t token = assignToken(session);
    session->send(MouseMessage{MouseMessage::DatagramInfo{token, datagramPort_}});
}

void MouseServer::setDatagramPort(uint16_t port) {
    datagramPort_ = port;
    if (port == 0) return;
    const auto sessions = liveSessions_;  // a send may end a session
    for (const auto& session : sessions) {
        if (session->state == ClientSession::State::approved &&
            session->transport == ClientSession::Transport::wifi) {
            sendDatagramInfo(session);
        }
    }
}

void MouseServer::handleDatagram(ByteView bytes, const std::shared_ptr<DatagramConnection>& connection) {
    if (!connection) return;
    const auto envelope = DatagramEnvelope::decode(bytes);
    if (!envelope) return;
    const auto found = datagramSessions_.find(envelope->token);
    if (found == datagramSessions_.end()) return;
    const std::shared_ptr<ClientSession> session = found->second;
    if (session->state != ClientSession::State::approved || session->isClosed()) return;
    const auto frame = Frame::decode(envelope->frame);
    if (!frame) return;
    const auto* sealed = std::get_if<Frame::Encrypted>(&frame->value);
    if (!sealed) return;
    auto opened = session->channel->openDatagram(sealed->seq, sealed->ciphertext);
    if (!opened || !*opened) return;

    session->lastActivity = clock_->now();
    session->lastDatagramAt = clock_->uptime();
    // The phone may have moved to another network path: replies follow its latest valid datagram.
    if (!session->datagramConnection || !session->datagramConnection->sameFlow(*connection)) {
        session->datagramConnection = connection;
    }
    const MouseMessage& message = **opened;
    handleMessage(message, *session, true);
    if (isMotion(message)) noteMotionDatagram(sealed->seq, *session);
}

void MouseServer::datagramSend(ClientSession& session, const MouseMessage& message) {
    if (!session.datagramConnection) return;
    auto sealed = session.channel->sealDatagram(message);
    if (!sealed) return;
    session.lastDatagramSentAt = clock_->uptime();
    session.datagramConnection->send(Frame{std::move(*sealed)}.framed());
}

void MouseServer::noteMotionDatagram(uint32_t seq, ClientSession& session) {
    // The newest sequence number wins, also across the 32-bit wrap.
    if (wrapping::isAtOrAfter(seq, session.ackSeq)) session.ackSeq = seq;
    const double now = clock_->uptime();
    const double elapsed = now - session.lastAckAt;
    if (elapsed >= ackInterval) {
        sendMotionAck(session, now);
        return;
    }
    if (session.ackScheduled) return;  // the scheduled one will carry the newest number
    session.ackScheduled = true;
    queue_->asyncAfter(
        ackInterval - elapsed,
        [weak = weak(), weakSession = std::weak_ptr<ClientSession>(session.shared_from_this())] {
            auto self = weak.lock();
            auto live = weakSession.lock();
            if (!self || !live || live->state != ClientSession::State::approved) return;
            live->ackScheduled = false;
            self->sendMotionAck(*live, self->clock_->uptime());
        });
}

void MouseServer::sendMotionAck(ClientSession& session, double now) {
    session.lastAckAt = now;
    datagramSend(session, MouseMessage{MouseMessage::MotionAck{session.ackSeq}});
}

void MouseServer::keepaliveTick() {
    const double now = clock_->uptime();
    for (const auto& session : liveSessions_) {
        if (session->state == ClientSession::State::approved &&
            session->transport == ClientSession::Transport::wifi && session->datagramConnection &&
            now - session->lastDatagramAt < datagramActiveSeconds &&
            now - session->lastDatagramSentAt >= keepaliveQuietSeconds) {
            session->lastAckAt = now;
            datagramSend(*session, MouseMessage{MouseMessage::MotionAck{session->ackSeq}});
        }
    }
}

}  // namespace tovelo
