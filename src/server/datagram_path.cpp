// The datagram motion path: tokens, the checks every datagram passes, and the acknowledgements with their
// keepalive.
#include "server/datagram_path.hpp"

#include <array>

#include "platform/crypto/crypto.hpp"
#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"
#include "protocol/datagram_envelope.hpp"
#include "protocol/secure_channel.hpp"
#include "protocol/wrapping.hpp"
#include "server/datagram_connection.hpp"
#include "server/session_registry.hpp"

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
}  // namespace

DatagramPath::DatagramPath(std::shared_ptr<Clock> clock, std::shared_ptr<Queue> queue,
                           const SessionRegistry& sessions)
    : clock_(std::move(clock)), queue_(std::move(queue)), sessions_(sessions) {}

DatagramPath::~DatagramPath() {
    if (keepaliveTimer_) keepaliveTimer_->cancel();
}

void DatagramPath::announce(const std::shared_ptr<ClientSession>& session) {
    if (port_ == 0) return;  // announced once the port is bound
    auto& link = session->datagrams;
    if (!link.token_) link.token_ = drawToken();
    tokens_[*link.token_] = session;
    session->send(MouseMessage{MouseMessage::DatagramInfo{*link.token_, port_}});
}

void DatagramPath::forget(const std::shared_ptr<ClientSession>& session) {
    const auto& token = session->datagrams.token_;
    if (!token) return;
    // Only this session's own entry: a colliding token may since have been given to another phone.
    auto entry = tokens_.find(*token);
    if (entry != tokens_.end() && entry->second == session) tokens_.erase(entry);
}

std::optional<DatagramPath::Received> DatagramPath::receive(
    ByteView bytes, const std::shared_ptr<DatagramConnection>& connection) {
    if (!connection) return std::nullopt;
    const auto envelope = DatagramEnvelope::decode(bytes);
    if (!envelope) return std::nullopt;
    const auto found = tokens_.find(envelope->token);
    if (found == tokens_.end()) return std::nullopt;
    std::shared_ptr<ClientSession> session = found->second;
    if (session->state != ClientSession::State::approved || session->isClosed()) return std::nullopt;
    const auto frame = Frame::decode(envelope->frame);
    if (!frame) return std::nullopt;
    const auto* sealed = std::get_if<Frame::Encrypted>(&frame->value);
    if (!sealed) return std::nullopt;
    auto opened = session->channel->openDatagram(sealed->seq, sealed->ciphertext);
    if (!opened || !*opened) return std::nullopt;

    session->lastActivity = clock_->now();
    auto& link = session->datagrams;
    link.lastReceivedAt_ = clock_->uptime();
    // The phone may have moved to another network path: replies follow its latest valid datagram.
    if (!link.connection_ || !link.connection_->sameFlow(*connection)) link.connection_ = connection;
    return Received{std::move(session), sealed->seq, std::move(**opened)};
}

void DatagramPath::send(ClientSession& session, const MouseMessage& message) {
    auto& link = session.datagrams;
    if (!link.connection_) return;
    auto sealed = session.channel->sealDatagram(message);
    if (!sealed) return;
    link.lastSentAt_ = clock_->uptime();
    link.connection_->send(Frame{std::move(*sealed)}.framed());
}

void DatagramPath::noteMotion(uint32_t seq, ClientSession& session) {
    auto& link = session.datagrams;
    // The newest sequence number wins, also across the 32-bit wrap.
    if (wrapping::isAtOrAfter(seq, link.ackSeq_)) link.ackSeq_ = seq;
    const double now = clock_->uptime();
    const double elapsed = now - link.lastAckAt_;
    if (elapsed >= ackInterval) {
        sendAck(session, now);
        return;
    }
    if (link.ackScheduled_) return;  // the scheduled one will carry the newest number
    link.ackScheduled_ = true;
    queue_->asyncAfter(
        ackInterval - elapsed,
        [this, owner = owner_, weakSession = std::weak_ptr<ClientSession>(session.shared_from_this())] {
            const auto alive = owner.lock();
            auto live = weakSession.lock();
            if (!alive || !live || live->state != ClientSession::State::approved) return;
            live->datagrams.ackScheduled_ = false;
            sendAck(*live, clock_->uptime());
        });
}

void DatagramPath::sendAck(ClientSession& session, double now) {
    session.datagrams.lastAckAt_ = now;
    send(session, MouseMessage{MouseMessage::MotionAck{session.datagrams.ackSeq_}});
}

void DatagramPath::keepalive(bool wanted) {
    if (wanted) {
        if (keepaliveTimer_) return;
        keepaliveTimer_ =
            queue_->makeTimer(keepaliveInterval, keepaliveInterval, keepaliveLeeway, [this, owner = owner_] {
                if (const auto alive = owner.lock()) keepaliveTick();
            });
        keepaliveTimer_->resume();
    } else if (keepaliveTimer_) {
        keepaliveTimer_->cancel();
        keepaliveTimer_.reset();
    }
}

void DatagramPath::keepaliveTick() {
    const double now = clock_->uptime();
    for (const auto& session : sessions_.sessions()) {
        const auto& link = session->datagrams;
        if (session->state == ClientSession::State::approved &&
            session->transport == ClientSession::Transport::wifi && link.connection_ &&
            now - link.lastReceivedAt_ < datagramActiveSeconds &&
            now - link.lastSentAt_ >= keepaliveQuietSeconds) {
            sendAck(*session, now);
        }
    }
}

}  // namespace tovelo
