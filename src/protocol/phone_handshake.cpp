#include "protocol/phone_handshake.hpp"

#include <utility>
#include <variant>

namespace tovelo {

std::optional<PhoneHandshake> PhoneHandshake::make(const Uuid& clientID, std::string name, Proof proof) {
    auto channel = SecureChannel::make(SecureChannel::Role::initiator);
    if (!channel) return std::nullopt;
    return PhoneHandshake(clientID, std::move(name), std::move(proof), std::move(channel).value());
}

PhoneHandshake::PhoneHandshake(const Uuid& clientID, std::string name, Proof proof,
                               std::shared_ptr<SecureChannel> channel)
    : clientID_(clientID), name_(std::move(name)), proof_(std::move(proof)), channel_(std::move(channel)) {}

Frame PhoneHandshake::hello(uint8_t version) {
    auto hello = channel_->makeClientHello(clientID_, name_);
    hello.version = version;
    if (phase_ == Phase::start) phase_ = Phase::awaitingCommit;
    return Frame{std::move(hello)};
}

PhoneHandshake::Step PhoneHandshake::receive(const Frame& frame) {
    if (const auto* commit = std::get_if<Frame::ServerCommit>(&frame.value)) {
        if (phase_ != Phase::awaitingCommit) return {};
        channel_->receiveServerCommit(commit->commitment);
        nonce_ = Frame{channel_->makeClientNonce()};
        phase_ = Phase::awaitingReveal;
        return {nonce_, std::nullopt, std::nullopt};
    }
    if (const auto* reveal = std::get_if<Frame::ServerReveal>(&frame.value)) {
        if (phase_ != Phase::awaitingReveal) return {};
        return onReveal(*reveal);
    }
    if (const auto* auth = std::get_if<Frame::ServerAuth>(&frame.value)) {
        if (phase_ != Phase::awaitingAnswer) return {};
        // A receiver that cannot prove the stored key is not the one this phone was approved by.
        if (sent_.kind != Proof::Kind::storedKey || !channel_->verifyServerAuth(auth->tag, sent_.bytes))
            return fail();
        phase_ = Phase::proven;
        return {};
    }
    if (const auto* link = std::get_if<Frame::ServerLinkAuth>(&frame.value)) {
        if (phase_ != Phase::awaitingAnswer) return {};
        if (sent_.kind != Proof::Kind::linkSecret || !channel_->verifyServerLinkAuth(link->tag, sent_.bytes))
            return fail();
        phase_ = Phase::proven;
        return {};
    }
    if (std::holds_alternative<Frame::PairingRequired>(frame.value)) {
        if (phase_ != Phase::awaitingAnswer) return {};
        return onPairingRequired();
    }
    if (const auto* denied = std::get_if<Frame::Denied>(&frame.value)) {
        if (phase_ == Phase::approved || phase_ == Phase::denied || phase_ == Phase::failed) return {};
        phase_ = Phase::denied;
        deniedReason_ = denied->reason;
        return {std::nullopt, Outcome::denied, std::nullopt};
    }
    if (const auto* sealed = std::get_if<Frame::Encrypted>(&frame.value)) return onEncrypted(*sealed);
    // The phone's own kinds never come from a receiver.
    return {};
}

PhoneHandshake::Step PhoneHandshake::onReveal(const Frame::ServerReveal& reveal) {
    if (!channel_->receiveServerReveal(reveal.publicKey, reveal.nonce, reveal.computerID, reveal.knownClient))
        return fail();
    computerID_ = reveal.computerID;
    if (proof_.kind == Proof::Kind::storedKey && !reveal.knownClient) {
        // Sending the key would only open the receiver's dialog: the user decides first.
        phase_ = Phase::awaitingConsent;
        consentReason_ = ConsentReason::notRecognised;
        return {std::nullopt, Outcome::consentNeeded, std::nullopt};
    }
    phase_ = Phase::awaitingAnswer;
    return {proofFrame(proof_), std::nullopt, std::nullopt};
}

PhoneHandshake::Step PhoneHandshake::onPairingRequired() {
    if (sent_.kind == Proof::Kind::storedKey) {
        // The receiver did not take the key this phone holds (or someone in between answers for it).
        phase_ = Phase::awaitingConsent;
        consentReason_ = ConsentReason::keyRefused;
        return {std::nullopt, Outcome::consentNeeded, std::nullopt};
    }
    phase_ = Phase::pending;
    codeShown_ = true;
    return {std::nullopt, Outcome::pairingRequired, std::nullopt};
}

PhoneHandshake::Step PhoneHandshake::onEncrypted(const Frame::Encrypted& sealed) {
    if (!channel_->isEstablished() || phase_ == Phase::denied || phase_ == Phase::failed) return {};
    auto opened = channel_->decrypt(sealed.seq, sealed.ciphertext);
    if (!opened || !*opened) return {};
    Step step{std::nullopt, std::nullopt, std::move(**opened)};
    if (!std::holds_alternative<MouseMessage::Welcome>(step.message->value)) return step;
    switch (phase_) {
        case Phase::proven:
        case Phase::pending:
            phase_ = Phase::approved;
            step.outcome = Outcome::approved;
            break;
        case Phase::awaitingConsent:
            // Approved on the receiver's side; this phone still waits for its own user.
            welcomed_ = true;
            break;
        case Phase::awaitingAnswer:
            // Let in without proving the key or secret, and without showing a code.
            phase_ = Phase::failed;
            step.outcome = Outcome::failed;
            break;
        default:
            break;
    }
    return step;
}

PhoneHandshake::Step PhoneHandshake::consent() {
    if (phase_ != Phase::awaitingConsent) return {};
    if (consentReason_ == ConsentReason::notRecognised) {
        phase_ = Phase::awaitingAnswer;
        return {proofFrame(Proof::none()), std::nullopt, std::nullopt};
    }
    codeShown_ = true;
    if (welcomed_) {
        phase_ = Phase::approved;
        return {std::nullopt, Outcome::approved, std::nullopt};
    }
    phase_ = Phase::pending;
    return {std::nullopt, Outcome::pairingRequired, std::nullopt};
}

PhoneHandshake::Step PhoneHandshake::fail() {
    phase_ = Phase::failed;
    return {std::nullopt, Outcome::failed, std::nullopt};
}

Frame PhoneHandshake::proofFrame(const Proof& proof) {
    sent_ = proof;
    switch (proof.kind) {
        case Proof::Kind::storedKey:
            return Frame{channel_->makeClientAuth(proof.bytes)};
        case Proof::Kind::linkSecret:
            return Frame{channel_->makeClientLinkAuth(proof.bytes)};
        case Proof::Kind::none:
            break;
    }
    return Frame{Frame::ClientNeedsPairing{}};
}

Frame PhoneHandshake::prove(const Proof& proof) {
    if (phase_ == Phase::awaitingConsent) phase_ = Phase::awaitingAnswer;
    return proofFrame(proof);
}

Frame PhoneHandshake::takeNonce() {
    if (nonce_) return *std::exchange(nonce_, std::nullopt);
    return Frame{channel_->makeClientNonce()};
}

std::string PhoneHandshake::code() const {
    return codeShown_ ? channel_->sasCode() : std::string();
}

std::optional<Bytes> PhoneHandshake::keyToKeep() const {
    if (phase_ != Phase::approved) return std::nullopt;
    // Proving the stored key leaves it as it was; a pairing by code or secret replaces it.
    if (!codeShown_ && sent_.kind == Proof::Kind::storedKey) return sent_.bytes;
    const ByteView key = channel_->pairingKeyData();
    return Bytes(key.begin(), key.end());
}

}  // namespace tovelo
