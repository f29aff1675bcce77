// A phone for server tests, built on the initiator role of the secure channel: it writes real framed
// handshake and sealed frames, reads everything the server writes back (answering the commitment and the
// reveal the way a phone does) and keeps a readable log of it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/datagram_envelope.hpp"
#include "protocol/frame.hpp"
#include "protocol/frame_parser.hpp"
#include "protocol/mouse_message.hpp"
#include "protocol/secure_channel.hpp"

namespace tovelo::test {

inline std::string denyText(DenyReason reason) {
    switch (reason) {
        case DenyReason::declined:
            return "denied(declined)";
        case DenyReason::authFailed:
            return "denied(authFailed)";
        case DenyReason::versionMismatch:
            return "denied(versionMismatch)";
        case DenyReason::busy:
            return "denied(busy)";
        case DenyReason::other:
            return "denied(other)";
    }
    return "denied(?)";
}

inline std::string messageText(const MouseMessage& message) {
    using M = MouseMessage;
    if (auto* m = std::get_if<M::Welcome>(&message.value)) return "welcome(" + m->computerName + ")";
    if (auto* m = std::get_if<M::Status>(&message.value))
        return std::string("status(") + (m->inputAllowed ? "allowed" : "blocked") + ")";
    if (std::holds_alternative<M::DatagramInfo>(message.value)) return "datagramInfo";
    if (auto* m = std::get_if<M::Pong>(&message.value)) return "pong(" + std::to_string(m->stamp) + ")";
    if (auto* m = std::get_if<M::MotionAck>(&message.value))
        return "motionAck(" + std::to_string(m->seq) + ")";
    return "phone-kind";
}

class TestPhone {
  public:
    explicit TestPhone(Uuid clientID, std::string name = "Pixel")
        : clientID(clientID), name(std::move(name)) {
        auto made = SecureChannel::make(SecureChannel::Role::initiator);
        EXPECT_TRUE(made.hasValue());
        channel = std::move(*made);
    }

    // What the server writes to this phone's stream.
    void receive(ByteView bytes) {
        parser.feed(bytes, [&](Frame&& frame) { take(frame); });
    }

    Bytes hello(uint8_t version = 2) {
        auto frame = channel->makeClientHello(clientID, name);
        frame.version = version;
        return Frame{frame}.framed();
    }
    Bytes nonce() { return Frame{channel->makeClientNonce()}.framed(); }
    Bytes auth(ByteView pairingKey) { return Frame{channel->makeClientAuth(pairingKey)}.framed(); }
    Bytes linkAuth(ByteView secret) { return Frame{channel->makeClientLinkAuth(secret)}.framed(); }
    Bytes needsPairing() { return Frame{Frame::ClientNeedsPairing{}}.framed(); }
    Bytes sealed(const MouseMessage& message) { return Frame{*channel->encrypt(message)}.framed(); }

    // A datagram of the motion path: token, then one framed sealed frame. Also reports the frame's seq.
    Bytes datagram(uint32_t token, const MouseMessage& message, uint32_t* seq = nullptr) {
        auto frame = *channel->sealDatagram(message);
        if (seq) *seq = frame.seq;
        return DatagramEnvelope::encode(token, frame);
    }

    // A datagram the server sent back: one framed sealed frame.
    std::string openReply(ByteView bytes) {
        if (bytes.empty() || bytes[0] + 1u != bytes.size()) return "malformed";
        auto frame = Frame::decode(bytes.subspan(1));
        if (!frame) return "malformed";
        auto* sealed = std::get_if<Frame::Encrypted>(&frame->value);
        if (!sealed) return "malformed";
        auto opened = channel->openDatagram(sealed->seq, sealed->ciphertext);
        if (!opened || !*opened) return "unopened";
        return messageText(**opened);
    }

    std::vector<std::string> takeLog() { return std::exchange(log, {}); }

    const Uuid clientID;
    const std::string name;
    std::shared_ptr<SecureChannel> channel;
    FrameParser parser;
    std::vector<std::string> log;
    std::vector<MouseMessage> messages;
    std::optional<MouseMessage::DatagramInfo> datagramInfo;

  private:
    void take(const Frame& frame) {
        std::visit(
            [&](const auto& f) {
                using F = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<F, Frame::ServerCommit>) {
                    channel->receiveServerCommit(f.commitment);
                    log.push_back("serverCommit");
                } else if constexpr (std::is_same_v<F, Frame::ServerReveal>) {
                    auto revealed =
                        channel->receiveServerReveal(f.publicKey, f.nonce, f.computerID, f.knownClient);
                    EXPECT_TRUE(revealed.hasValue());
                    log.push_back(f.knownClient ? "serverReveal(known)" : "serverReveal");
                } else if constexpr (std::is_same_v<F, Frame::ServerAuth>) {
                    log.push_back("serverAuth");
                } else if constexpr (std::is_same_v<F, Frame::ServerLinkAuth>) {
                    log.push_back("serverLinkAuth");
                } else if constexpr (std::is_same_v<F, Frame::PairingRequired>) {
                    log.push_back("pairingRequired");
                } else if constexpr (std::is_same_v<F, Frame::Denied>) {
                    log.push_back(denyText(f.reason));
                } else if constexpr (std::is_same_v<F, Frame::Encrypted>) {
                    auto opened = channel->decrypt(f.seq, f.ciphertext);
                    if (!opened || !*opened) {
                        log.push_back("unopened");
                        return;
                    }
                    const MouseMessage& message = **opened;
                    if (auto* info = std::get_if<MouseMessage::DatagramInfo>(&message.value))
                        datagramInfo = *info;
                    messages.push_back(message);
                    log.push_back(messageText(message));
                } else {
                    log.push_back("unexpected");
                }
            },
            frame.value);
    }
};

}  // namespace tovelo::test
