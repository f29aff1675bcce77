#include "phone_client.hpp"

#include <array>
#include <random>

#include "bluez_central.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/dispatch/serial_queue.hpp"
#include "platform/net/udp_socket.hpp"
#include "protocol/datagram_envelope.hpp"
#include "protocol/secure_channel.hpp"
#include "protocol/wrapping.hpp"

namespace tovelo {

namespace {

constexpr std::array<const char*, 12> frameNames{"clientHello",    "serverCommit",       "clientNonce",
                                                 "serverReveal",   "clientAuth",         "serverAuth",
                                                 "clientLinkAuth", "serverLinkAuth",     "denied",
                                                 "encrypted",      "clientNeedsPairing", "pairingRequired"};
constexpr std::array<const char*, 16> messageNames{
    "move", "button", "click", "scroll",  "ping", "motion", "scrollMotion", "preciseMotion",
    "text", "key",    "media", "welcome", "pong", "status", "datagramInfo", "motionAck"};
static_assert(std::variant_size_v<Frame::Value> == frameNames.size());
static_assert(std::variant_size_v<MouseMessage::Value> == messageNames.size());

PhoneClient::Event messageEvent(const MouseMessage& message, bool viaDatagram) {
    PhoneClient::Event event;
    event.kind = PhoneClient::Event::Kind::message;
    event.frameKind = "encrypted";
    event.message = message;
    event.viaDatagram = viaDatagram;
    return event;
}

// An encrypted frame that did not open: recorded as the frame it was.
PhoneClient::Event unopenedEvent() {
    PhoneClient::Event event;
    event.frameKind = "encrypted";
    return event;
}

}  // namespace

const char* frameKindName(const Frame& frame) {
    return frameNames.at(frame.value.index());
}
const char* messageKindName(const MouseMessage& message) {
    return messageNames.at(message.value.index());
}

Uuid PhoneClient::randomID() {
    std::array<uint8_t, 16> bytes{};
    std::random_device device;
    for (auto& b : bytes) b = static_cast<uint8_t>(device());
    return Uuid::fromRandomBytes(bytes);
}

PhoneClient::PhoneClient(Uuid clientID, std::string name)
    : clientID_(clientID),
      name_(std::move(name)),
      started_(std::chrono::steady_clock::now()),
      queue_(SerialQueue::make("tovelo-phone")) {}

PhoneClient::~PhoneClient() {
    // Sockets live on the queue's io_context: they go before the queue does.
    queue_->sync([this] {
        if (connection_) connection_->cancel();
        connection_.reset();
        if (udp_) udp_->cancel();
        udp_.reset();
        datagramFlow_.reset();
    });
    central_.reset();
    queue_.reset();
}

double PhoneClient::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

uint32_t PhoneClient::nowMs() const {
    return static_cast<uint32_t>(now() * 1000);
}

template <class T>
T PhoneClient::onQueue(std::function<T()> work) {
    std::optional<T> result;
    queue_->sync([&] { result = work(); });
    return std::move(*result);
}

std::optional<NetworkError> PhoneClient::connect(const std::string& host, uint16_t port,
                                                 double timeoutSeconds) {
    auto made = connectTcp(queue_->context(), host, port, timeoutSeconds);
    if (!made.connection) return made.error;
    queue_->sync([&] {
        host_ = host;
        connection_ = made.connection;
        const std::weak_ptr<PhoneClient> weak = weak_from_this();
        connection_->start([weak](TcpConnection::State state, const std::optional<NetworkError>&) {
            auto self = weak.lock();
            if (!self) return;
            if (state == TcpConnection::State::ready) {
                self->readNext();
                return;
            }
            Event closed;
            closed.kind = Event::Kind::closed;
            self->record(closed);
            {
                std::lock_guard lock(self->mutex_);
                self->closed_ = true;
            }
            self->finish(Outcome::closed);
        });
        auto udp = makeUdpSocket(queue_->context(), 0);
        if (udp.socket) {
            udp_ = udp.socket;
            udp_->start([](UdpSocket::State, const std::optional<NetworkError>&) {},
                        [weak](ByteView payload, const std::shared_ptr<UdpFlow>&) {
                            if (auto self = weak.lock()) self->handleDatagram(payload);
                        });
        }
    });
    return std::nullopt;
}

std::optional<std::string> PhoneClient::connectBluetooth(const std::string& busAddress,
                                                         const std::string& adapter,
                                                         const std::string& address, uint16_t mtu) {
    std::string error;
    const std::weak_ptr<PhoneClient> weak = weak_from_this();
    auto queue = queue_;
    std::shared_ptr<BluezCentral> central = BluezCentral::connect(
        busAddress, adapter, address, mtu,
        [weak, queue](ByteView value) {
            queue->async([weak, bytes = Bytes(value.begin(), value.end())] {
                if (auto self = weak.lock()) self->receiveStream(bytes);
            });
        },
        &error);
    if (!central) return error;
    queue_->sync([&] { central_ = central; });
    return std::nullopt;
}

void PhoneClient::writeStream(ByteView bytes) {
    if (connection_) {
        connection_->send(bytes);
    } else if (central_) {
        // One write per frame or burst, as a phone's stack would send it.
        if (auto refused = central_->write(bytes)) {
            Event event;
            event.kind = Event::Kind::frame;
            event.frameKind = "writeRefused";
            record(event);
        }
    }
}

void PhoneClient::dropLink() {
    if (connection_) connection_->cancel();
    if (central_) {
        central_->disconnect();
        Event closed;
        closed.kind = Event::Kind::closed;
        record(closed);
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        finish(Outcome::closed);
    }
}

void PhoneClient::readNext() {
    if (!connection_) return;
    const std::weak_ptr<PhoneClient> weak = weak_from_this();
    connection_->receive(1, 4096,
                         [weak](ByteView content, bool isComplete, const std::optional<NetworkError>& error) {
                             auto self = weak.lock();
                             if (!self) return;
                             if (!content.empty()) self->receiveStream(content);
                             if (isComplete || error) {
                                 if (self->connection_) self->connection_->cancel();
                                 return;
                             }
                             self->readNext();
                         });
}

void PhoneClient::receiveStream(ByteView bytes) {
    parser_.feed(bytes, [this](Frame&& frame) { handleFrame(frame); });
}

void PhoneClient::record(Event event) {
    event.at = now();
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
}

void PhoneClient::finish(Outcome outcome) {
    std::lock_guard lock(mutex_);
    // A refusal or approval stays the answer when the connection closes afterwards.
    if (outcome == Outcome::closed && outcome_ && *outcome_ != Outcome::pending) return;
    outcome_ = outcome;
    changed_.notify_all();
}

void PhoneClient::sendFrame(const Frame& frame) {
    writeStream(frame.framed());
}

void PhoneClient::handleFrame(const Frame& frame) {
    const bool encrypted = std::holds_alternative<Frame::Encrypted>(frame.value);
    if (!encrypted) {
        Event event;
        event.frameKind = frameKindName(frame);
        if (const auto* denied = std::get_if<Frame::Denied>(&frame.value))
            event.deniedReason = denied->reason;
        record(event);
    }
    if (!handshake_) {
        if (encrypted) record(unopenedEvent());
        return;
    }
    apply(handshake_->receive(frame), encrypted);
}

void PhoneClient::apply(PhoneHandshake::Step step, bool fromEncrypted) {
    if (step.send) sendFrame(*step.send);
    if (step.message) {
        if (const auto* info = std::get_if<MouseMessage::DatagramInfo>(&step.message->value)) {
            datagramInfo_ = *info;
            datagramFlow_ = udp_ ? udp_->flowTo(host_, info->port) : nullptr;
        }
        record(messageEvent(*step.message, false));
    } else if (fromEncrypted) {
        record(unopenedEvent());
    }
    {
        std::lock_guard lock(mutex_);
        computerID_ = handshake_->computerID();
        sasCode_ = handshake_->code();
    }
    if (!step.outcome) return;
    switch (*step.outcome) {
        case PhoneHandshake::Outcome::approved: {
            {
                std::lock_guard lock(mutex_);
                pairingKey_ = handshake_->keyToKeep();
            }
            finish(Outcome::approved);
            break;
        }
        case PhoneHandshake::Outcome::pairingRequired:
            finish(Outcome::pending);
            break;
        case PhoneHandshake::Outcome::denied:
            finish(Outcome::denied);
            break;
        case PhoneHandshake::Outcome::consentNeeded:
            finish(Outcome::consentNeeded);
            break;
        case PhoneHandshake::Outcome::failed:
            finish(Outcome::failed);
            dropLink();
            break;
    }
}

void PhoneClient::handleDatagram(ByteView payload) {
    // One length byte, then the frame body; nothing else comes this way.
    if (payload.size() < 2 || payload.size() < 1 + std::size_t{payload[0]} || !channel_ ||
        !channel_->isEstablished()) {
        return;
    }
    auto frame = Frame::decode(payload.subspan(1, payload[0]));
    if (!frame) return;
    const auto* sealed = std::get_if<Frame::Encrypted>(&frame->value);
    if (!sealed) return;
    auto opened = channel_->openDatagram(sealed->seq, sealed->ciphertext);
    if (!opened || !opened.value()) return;
    record(messageEvent(*opened.value(), true));
}

PhoneClient::Outcome PhoneClient::handshake(Admission admission, ByteView proof, double timeoutSeconds) {
    PhoneHandshake::Proof shown;
    if (admission == Admission::storedKey) shown = PhoneHandshake::Proof::storedKey(proof);
    if (admission == Admission::pairingSecret) shown = PhoneHandshake::Proof::linkSecret(proof);
    const bool started = onQueue<bool>([&] {
        if (!linked()) return false;
        handshake_ = PhoneHandshake::make(clientID_, name_, shown);
        if (!handshake_) return false;
        channel_ = handshake_->channel();
        {
            std::lock_guard lock(mutex_);
            outcome_.reset();
        }
        sendFrame(handshake_->hello());
        return true;
    });
    if (!started) return Outcome::failed;
    return waitForOutcome(timeoutSeconds);
}

PhoneClient::Outcome PhoneClient::waitForOutcome(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return outcome_.has_value(); })) {
        return Outcome::timedOut;
    }
    return *outcome_;
}

PhoneClient::Outcome PhoneClient::waitForApproval(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return outcome_ && *outcome_ != Outcome::pending; })) {
        return Outcome::timedOut;
    }
    return *outcome_;
}

PhoneClient::Outcome PhoneClient::consentToPairing(double timeoutSeconds) {
    const bool asked = onQueue<bool>([&] {
        if (!handshake_ || handshake_->phase() != PhoneHandshake::Phase::awaitingConsent) return false;
        {
            std::lock_guard lock(mutex_);
            outcome_.reset();
        }
        apply(handshake_->consent(), false);
        return true;
    });
    if (!asked) return Outcome::failed;
    return waitForOutcome(timeoutSeconds);
}

void PhoneClient::sendHello(uint8_t version) {
    queue_->sync([&] {
        handshake_ = PhoneHandshake::make(clientID_, name_, PhoneHandshake::Proof::none());
        if (!handshake_) return;
        channel_ = handshake_->channel();
        sendFrame(handshake_->hello(version));
    });
}

std::string PhoneClient::sasCode() const {
    std::lock_guard lock(mutex_);
    return sasCode_;
}

std::optional<Uuid> PhoneClient::computerID() const {
    std::lock_guard lock(mutex_);
    return computerID_;
}

std::optional<Bytes> PhoneClient::pairingKey() const {
    std::lock_guard lock(mutex_);
    return pairingKey_;
}

bool PhoneClient::waitForDatagramPath(double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        if (onQueue<bool>([&] { return datagramFlow_ != nullptr; })) return true;
        auto event = waitFor(
            [](const Event& e) {
                return e.message && std::holds_alternative<MouseMessage::DatagramInfo>(e.message->value);
            },
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count());
        if (!event) return false;
    }
}

std::optional<MouseMessage::DatagramInfo> PhoneClient::datagramInfo() const {
    return const_cast<PhoneClient*>(this)->onQueue<std::optional<MouseMessage::DatagramInfo>>(
        [this] { return datagramInfo_; });
}

bool PhoneClient::sendOnQueue(const MouseMessage& message) {
    if (!channel_ || !channel_->isEstablished() || !linked()) return false;
    auto sealed = channel_->encrypt(message);
    if (!sealed) return false;
    sendFrame(Frame{sealed.value()});
    return true;
}

bool PhoneClient::send(const MouseMessage& message) {
    return onQueue<bool>([&] { return sendOnQueue(message); });
}

std::optional<PhoneClient::SealedDatagram> PhoneClient::sealDatagramOnQueue(const MouseMessage& message,
                                                                            uint32_t token) {
    if (!channel_ || !channel_->isEstablished()) return std::nullopt;
    auto sealed = channel_->sealDatagram(message);
    if (!sealed) return std::nullopt;
    return SealedDatagram{DatagramEnvelope::encode(token, sealed.value()), sealed.value().seq};
}

std::optional<uint32_t> PhoneClient::sendDatagramOnQueue(const MouseMessage& message) {
    if (!datagramInfo_ || !datagramFlow_) return std::nullopt;
    auto datagram = sealDatagramOnQueue(message, datagramInfo_->token);
    if (!datagram) return std::nullopt;
    datagramFlow_->send(datagram->payload);
    return datagram->seq;
}

std::optional<PhoneClient::SentDatagram> PhoneClient::sendDatagram(const MouseMessage& message) {
    return onQueue<std::optional<SentDatagram>>([&]() -> std::optional<SentDatagram> {
        const double at = now();
        auto seq = sendDatagramOnQueue(message);
        if (!seq) return std::nullopt;
        return SentDatagram{*seq, at};
    });
}

std::optional<Bytes> PhoneClient::sealDatagramPayload(const MouseMessage& message,
                                                      std::optional<uint32_t> token) {
    return onQueue<std::optional<Bytes>>([&]() -> std::optional<Bytes> {
        if (!token && datagramInfo_) token = datagramInfo_->token;
        if (!token) return std::nullopt;
        auto datagram = sealDatagramOnQueue(message, *token);
        if (!datagram) return std::nullopt;
        return std::move(datagram->payload);
    });
}

void PhoneClient::sendRaw(ByteView bytes) {
    const Bytes copy(bytes.begin(), bytes.end());
    queue_->sync([&] { writeStream(copy); });
}

void PhoneClient::sendRawDatagram(ByteView payload, std::optional<uint16_t> port) {
    const Bytes copy(payload.begin(), payload.end());
    queue_->sync([&] {
        auto flow = port && udp_ ? udp_->flowTo(host_, *port) : datagramFlow_;
        if (flow) flow->send(copy);
    });
}

void PhoneClient::sendEitherWayOnQueue(const MouseMessage& message, bool viaDatagram) {
    // Without an announced datagram path the stream carries it, as a phone would fall back.
    if (viaDatagram && sendDatagramOnQueue(message)) return;
    sendOnQueue(message);
}

void PhoneClient::moveBy(int dx, int dy, bool viaDatagram) {
    queue_->sync([&] {
        motionX_ = wrapping::advanceTotal(motionX_, dx);
        motionY_ = wrapping::advanceTotal(motionY_, dy);
        const uint32_t ms = nowMs();
        sendEitherWayOnQueue(MouseMessage{MouseMessage::Motion{motionX_, motionY_, ms, ms}}, viaDatagram);
    });
}

void PhoneClient::preciseMoveBy(int dx, int dy, bool viaDatagram) {
    queue_->sync([&] {
        preciseX_ = wrapping::advanceTotal(preciseX_, dx);
        preciseY_ = wrapping::advanceTotal(preciseY_, dy);
        const uint32_t ms = nowMs();
        sendEitherWayOnQueue(MouseMessage{MouseMessage::PreciseMotion{preciseX_, preciseY_, ms, ms}},
                             viaDatagram);
    });
}

void PhoneClient::scrollBy(int dx, int dy, bool viaDatagram) {
    queue_->sync([&] {
        scrollX_ = wrapping::advanceTotal(scrollX_, dx);
        scrollY_ = wrapping::advanceTotal(scrollY_, dy);
        sendEitherWayOnQueue(MouseMessage{MouseMessage::ScrollMotion{scrollX_, scrollY_}}, viaDatagram);
    });
}

std::optional<double> PhoneClient::datagramRoundTrip(double timeoutSeconds) {
    struct Sent {
        std::size_t from;
        uint32_t seq;
        double at;
    };
    const auto sent = onQueue<std::optional<Sent>>([&]() -> std::optional<Sent> {
        std::size_t from;
        {
            std::lock_guard lock(mutex_);
            from = events_.size();
        }
        const double at = now();
        const uint32_t ms = nowMs();
        auto seq = sendDatagramOnQueue(MouseMessage{MouseMessage::Motion{motionX_, motionY_, ms, ms}});
        if (!seq) return std::nullopt;
        return Sent{from, *seq, at};
    });
    if (!sent) return std::nullopt;
    std::unique_lock lock(mutex_);
    std::size_t index = sent->from;
    std::optional<double> found;
    changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
        for (; index < events_.size(); ++index) {
            const auto& e = events_[index];
            const auto* ack = e.message ? std::get_if<MouseMessage::MotionAck>(&e.message->value) : nullptr;
            if (ack && wrapping::isAtOrAfter(ack->seq, sent->seq)) {
                found = e.at - sent->at;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<double> PhoneClient::pingRoundTrip(double timeoutSeconds) {
    struct Sent {
        std::size_t from;
        uint32_t stamp;
        double at;
    };
    const auto sent = onQueue<std::optional<Sent>>([&]() -> std::optional<Sent> {
        if (!channel_ || !channel_->isEstablished()) return std::nullopt;
        std::size_t from;
        {
            std::lock_guard lock(mutex_);
            from = events_.size();
        }
        const uint32_t stamp = nextPingStamp_++;
        const double at = now();
        if (!sendOnQueue(MouseMessage{MouseMessage::Ping{stamp}})) return std::nullopt;
        return Sent{from, stamp, at};
    });
    if (!sent) return std::nullopt;
    std::unique_lock lock(mutex_);
    std::size_t index = sent->from;
    std::optional<double> found;
    changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
        for (; index < events_.size(); ++index) {
            const auto& e = events_[index];
            const auto* pong = e.message ? std::get_if<MouseMessage::Pong>(&e.message->value) : nullptr;
            if (pong && pong->stamp == sent->stamp && !e.viaDatagram) {
                found = e.at - sent->at;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<PhoneClient::Event> PhoneClient::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void PhoneClient::clearEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::optional<PhoneClient::Event> PhoneClient::waitFor(const std::function<bool(const Event&)>& match,
                                                       double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    std::size_t index = 0;
    std::optional<Event> found;
    changed_.wait_for(lock, std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)), [&] {
        for (; index < events_.size(); ++index) {
            if (match(events_[index])) {
                found = events_[index];
                return true;
            }
        }
        return false;
    });
    return found;
}

bool PhoneClient::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void PhoneClient::close() {
    queue_->sync([this] {
        if (connection_) connection_->cancel();
        if (central_) central_->disconnect();
        if (udp_) udp_->cancel();
    });
    // The cancelled operations' handlers were queued by the cancels: this runs after all of them.
    queue_->sync([] {});
}

}  // namespace tovelo
