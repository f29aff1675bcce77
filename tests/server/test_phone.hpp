// A phone for server tests, built on the phone's handshake state machine: it writes real framed handshake
// and sealed frames, reads everything the server writes back (taking the commitment and the reveal the way
// a phone does) and keeps a readable log of it. The test decides what to send and when, also out of turn.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/datagram_envelope.hpp"
#include "protocol/frame.hpp"
#include "protocol/frame_parser.hpp"
#include "protocol/mouse_message.hpp"
#include "protocol/phone_handshake.hpp"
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
        : clientID(clientID), name(std::move(name)), handshake(makeHandshake(clientID, this->name)) {
        channel = handshake.channel();
    }

    // What the server writes to this phone's stream.
    void receive(ByteView bytes) {
        parser.feed(bytes, [&](Frame&& frame) { take(frame); });
    }

    Bytes hello(uint8_t version = PhoneHandshake::protocolVersion) {
        return handshake.hello(version).framed();
    }
    Bytes nonce() { return handshake.takeNonce().framed(); }
    Bytes auth(ByteView pairingKey) {
        return handshake.prove(PhoneHandshake::Proof::storedKey(pairingKey)).framed();
    }
    Bytes linkAuth(ByteView secret) {
        return handshake.prove(PhoneHandshake::Proof::linkSecret(secret)).framed();
    }
    Bytes needsPairing() { return handshake.prove(PhoneHandshake::Proof::none()).framed(); }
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
    // Proves nothing of its own accord: the test sends the proofs.
    PhoneHandshake handshake;
    std::shared_ptr<SecureChannel> channel;
    FrameParser parser;
    std::vector<std::string> log;
    std::vector<MouseMessage> messages;
    std::optional<MouseMessage::DatagramInfo> datagramInfo;

  private:
    static PhoneHandshake makeHandshake(const Uuid& clientID, const std::string& name) {
        auto made = PhoneHandshake::make(clientID, name, PhoneHandshake::Proof::none());
        if (!made) throw std::runtime_error("no secure random source");
        return std::move(*made);
    }

    void take(const Frame& frame) {
        const PhoneHandshake::Step step = handshake.receive(frame);
        std::visit(
            [&](const auto& f) {
                using F = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<F, Frame::ServerCommit>) {
                    log.push_back("serverCommit");
                } else if constexpr (std::is_same_v<F, Frame::ServerReveal>) {
                    EXPECT_NE(step.outcome, PhoneHandshake::Outcome::failed);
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
                    if (!step.message) {
                        log.push_back("unopened");
                        return;
                    }
                    const MouseMessage& message = *step.message;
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
