#include "protocol/secure_channel.hpp"

#include <cstdio>
#include <limits>
#include <utility>

#include "protocol/tovelo_service.hpp"

namespace tovelo {

namespace {

using ChannelError = SecureChannel::ChannelError;

// AES-GCM nonce markers: which end sealed a message, and on which path. An opener uses the peer's
// marker, so a message can never be opened on the other path or reflected back to its sender.
constexpr uint8_t streamMarkerInitiator = 1;
constexpr uint8_t streamMarkerResponder = 2;
constexpr uint8_t datagramMarkerInitiator = 3;
constexpr uint8_t datagramMarkerResponder = 4;

constexpr uint64_t lastSeq = std::numeric_limits<uint32_t>::max();

// The most an encrypted frame can carry: the body's 255 bytes less tag byte and sequence number.
constexpr std::size_t maxSealedSize = decltype(Frame::Encrypted::ciphertext)::capacity();
constexpr std::size_t maxOpenedSize = maxSealedSize - crypto::gcmTagSize;

crypto::GcmNonce nonceFor(uint8_t marker, uint32_t seq) {
    crypto::GcmNonce nonce{};
    nonce[0] = marker;
    nonce[8] = static_cast<uint8_t>(seq >> 24);
    nonce[9] = static_cast<uint8_t>(seq >> 16);
    nonce[10] = static_cast<uint8_t>(seq >> 8);
    nonce[11] = static_cast<uint8_t>(seq);
    return nonce;
}

ByteView labelBytes(std::string_view label) {
    return {reinterpret_cast<const uint8_t*>(label.data()), label.size()};
}

Bytes toBytes(ByteView bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

}  // namespace

Result<std::shared_ptr<SecureChannel>, ChannelError> SecureChannel::make(Role role) {
    std::array<uint8_t, nonceSize> nonce{};
    if (!crypto::randomBytes(nonce)) return unexpected(ChannelError::randomFailed);
    auto privateKey = crypto::P256PrivateKey::generate();
    if (!privateKey) return unexpected(ChannelError::randomFailed);
    return std::shared_ptr<SecureChannel>(new SecureChannel(role, std::move(*privateKey), nonce));
}

SecureChannel::SecureChannel(Role role, crypto::P256PrivateKey privateKey,
                             const std::array<uint8_t, nonceSize>& nonce)
    : role_(role),
      privateKey_(std::move(privateKey)),
      localPublicKey_(privateKey_.publicKey()),
      localNonce_(nonce) {
    const bool initiator = role == Role::initiator;
    stream_.sendMarker = initiator ? streamMarkerInitiator : streamMarkerResponder;
    stream_.openMarker = initiator ? streamMarkerResponder : streamMarkerInitiator;
    datagram_.sendMarker = initiator ? datagramMarkerInitiator : datagramMarkerResponder;
    datagram_.openMarker = initiator ? datagramMarkerResponder : datagramMarkerInitiator;
}

SecureChannel::~SecureChannel() {
    if (sendKey_) crypto::wipe(*sendKey_);
    if (receiveKey_) crypto::wipe(*receiveKey_);
    crypto::wipe(sasKey_);
    crypto::wipe(pairingKeyData_);
    crypto::wipe(localNonce_);
}

void SecureChannel::appendToTranscript(Frame::Value frame) {
    appendBytes(transcript_, Frame{std::move(frame)}.encode());
}

// --- Responder ---

void SecureChannel::receiveClientHello(uint8_t version, const Uuid& clientID, ByteView publicKey,
                                       ByteView nameBytes) {
    remotePublicKey_ = toBytes(publicKey);
    appendToTranscript(Frame::ClientHello{version, clientID, toBytes(publicKey), toBytes(nameBytes)});
}

Frame::ServerCommit SecureChannel::makeServerCommit() {
    const crypto::Digest digest = crypto::sha256(localPublicKey_, localNonce_);
    commitment_ = toBytes(digest);
    Frame::ServerCommit frame{*commitment_};
    appendToTranscript(frame);
    return frame;
}

void SecureChannel::receiveClientNonce(ByteView nonce) {
    remoteNonce_ = toBytes(nonce);
    appendToTranscript(Frame::ClientNonce{toBytes(nonce)});
}

Result<Frame::ServerReveal, ChannelError> SecureChannel::makeServerReveal(const Uuid& computerID,
                                                                          bool knownClient) {
    // Keys are derived once; a second reveal must not re-key a live channel.
    if (isEstablished_) return unexpected(ChannelError::invalidState);
    Frame::ServerReveal frame{toBytes(localPublicKey_), toBytes(localNonce_), computerID, knownClient};
    appendToTranscript(frame);
    if (auto derived = deriveKeys(); !derived) return unexpected(derived.error());
    return frame;
}

// --- Initiator ---

Frame::ClientHello SecureChannel::makeClientHello(const Uuid& clientID, std::string_view name) {
    Frame::ClientHello frame{ToveloService::protocolVersion, clientID, toBytes(localPublicKey_),
                             Frame::ClientHello::nameBytesFor(name)};
    appendToTranscript(frame);
    return frame;
}

void SecureChannel::receiveServerCommit(ByteView commitment) {
    commitment_ = toBytes(commitment);
    appendToTranscript(Frame::ServerCommit{toBytes(commitment)});
}

Frame::ClientNonce SecureChannel::makeClientNonce() {
    Frame::ClientNonce frame{toBytes(localNonce_)};
    appendToTranscript(frame);
    return frame;
}

Result<void, ChannelError> SecureChannel::receiveServerReveal(ByteView publicKey, ByteView nonce,
                                                              const Uuid& computerID, bool knownClient) {
    if (isEstablished_) return unexpected(ChannelError::invalidState);
    // The commitment is public, so ordinary comparison is enough here.
    if (!commitment_ || !equalBytes(*commitment_, crypto::sha256(publicKey, nonce))) {
        return unexpected(ChannelError::badCommitment);
    }
    remotePublicKey_ = toBytes(publicKey);
    remoteNonce_ = toBytes(nonce);
    appendToTranscript(Frame::ServerReveal{toBytes(publicKey), toBytes(nonce), computerID, knownClient});
    return deriveKeys();
}

// --- Key derivation ---

Result<void, ChannelError> SecureChannel::deriveKeys() {
    if (!remotePublicKey_) return unexpected(ChannelError::badPublicKey);
    const auto peer = crypto::P256PublicKey::fromX963(*remotePublicKey_);
    if (!peer) return unexpected(ChannelError::badPublicKey);
    auto shared = privateKey_.agree(*peer);
    // OpenSSL refusing a validated point is a platform failure; it has no case of its own.
    if (!shared) return unexpected(ChannelError::badPublicKey);

    const crypto::Digest salt = crypto::sha256(transcript_);
    Key initiatorToResponder{};
    Key responderToInitiator{};
    Key sas{};
    Key pairing{};
    const bool derived = crypto::hkdfSha256(*shared, salt, labelBytes(labelI2R), initiatorToResponder) &&
                         crypto::hkdfSha256(*shared, salt, labelBytes(labelR2I), responderToInitiator) &&
                         crypto::hkdfSha256(*shared, salt, labelBytes(labelSAS), sas) &&
                         crypto::hkdfSha256(*shared, salt, labelBytes(labelPairing), pairing);
    crypto::wipe(*shared);
    const bool initiator = role_ == Role::initiator;
    const Key& send = initiator ? initiatorToResponder : responderToInitiator;
    const Key& receive = initiator ? responderToInitiator : initiatorToResponder;
    auto sendCipher = derived ? crypto::AesGcm::make(send) : std::nullopt;
    auto receiveCipher = derived ? crypto::AesGcm::make(receive) : std::nullopt;
    if (sendCipher && receiveCipher) {
        sendKey_ = send;
        receiveKey_ = receive;
        sasKey_ = toBytes(sas);
        pairingKeyData_ = toBytes(pairing);
        sendCipher_ = std::move(sendCipher);
        receiveCipher_ = std::move(receiveCipher);
        isEstablished_ = true;
    }
    crypto::wipe(initiatorToResponder);
    crypto::wipe(responderToInitiator);
    crypto::wipe(sas);
    crypto::wipe(pairing);
    if (!isEstablished_) return unexpected(ChannelError::badPublicKey);
    return {};
}

// --- Authentication ---

crypto::Digest SecureChannel::authTag(std::string_view label, ByteView key) const {
    return crypto::hmacSha256(key, labelBytes(label), crypto::sha256(transcript_));
}

Frame::ClientAuth SecureChannel::makeClientAuth(ByteView pairingKey) const {
    return {toBytes(authTag(labelClientAuth, pairingKey))};
}

Frame::ServerAuth SecureChannel::makeServerAuth(ByteView pairingKey) const {
    return {toBytes(authTag(labelServerAuth, pairingKey))};
}

bool SecureChannel::verifyClientAuth(ByteView tag, ByteView pairingKey) const {
    return crypto::constantTimeEquals(tag, authTag(labelClientAuth, pairingKey));
}

bool SecureChannel::verifyServerAuth(ByteView tag, ByteView pairingKey) const {
    return crypto::constantTimeEquals(tag, authTag(labelServerAuth, pairingKey));
}

Frame::ClientLinkAuth SecureChannel::makeClientLinkAuth(ByteView secret) const {
    return {toBytes(authTag(labelLinkClient, secret))};
}

Frame::ServerLinkAuth SecureChannel::makeServerLinkAuth(ByteView secret) const {
    return {toBytes(authTag(labelLinkServer, secret))};
}

bool SecureChannel::verifyClientLinkAuth(ByteView tag, ByteView secret) const {
    return crypto::constantTimeEquals(tag, authTag(labelLinkClient, secret));
}

bool SecureChannel::verifyServerLinkAuth(ByteView tag, ByteView secret) const {
    return crypto::constantTimeEquals(tag, authTag(labelLinkServer, secret));
}

std::string SecureChannel::sasCode() const {
    if (sasKey_.size() < 4) return {};
    const uint32_t v = (uint32_t{sasKey_[0]} << 24) | (uint32_t{sasKey_[1]} << 16) |
                       (uint32_t{sasKey_[2]} << 8) | uint32_t{sasKey_[3]};
    const uint32_t n = v % 1'000'000;
    char text[8];
    std::snprintf(text, sizeof text, "%03u %03u", static_cast<unsigned>(n / 1000),
                  static_cast<unsigned>(n % 1000));
    return text;
}

// --- Sealing and opening ---

Result<Frame::Encrypted, ChannelError> SecureChannel::encrypt(const MouseMessage& message) {
    std::array<uint8_t, MouseMessage::maxEncodedSize> plaintext{};
    const std::size_t size = message.encodeInto(plaintext);
    return seal(stream_, ByteView(plaintext).first(size));
}

Result<Frame::Encrypted, ChannelError> SecureChannel::sealDatagram(const MouseMessage& message) {
    std::array<uint8_t, MouseMessage::maxEncodedSize> plaintext{};
    const std::size_t size = message.encodeInto(plaintext);
    return seal(datagram_, ByteView(plaintext).first(size));
}

Result<std::optional<MouseMessage>, ChannelError> SecureChannel::decrypt(uint32_t seq, ByteView ciphertext) {
    return open(stream_, seq, ciphertext);
}

Result<std::optional<MouseMessage>, ChannelError> SecureChannel::openDatagram(uint32_t seq,
                                                                              ByteView ciphertext) {
    return open(datagram_, seq, ciphertext);
}

Result<Frame::Encrypted, ChannelError> SecureChannel::seal(Path& path, ByteView plaintext) {
    if (!sendCipher_) return unexpected(ChannelError::invalidState);
    // A key must never seal twice under one nonce, so the 32-bit counter must not wrap.
    if (path.nextSeq > lastSeq) return unexpected(ChannelError::counterExhausted);
    const auto seq = static_cast<uint32_t>(path.nextSeq++);  // used up even if sealing fails below
    // The frame's tag byte and sequence number plus the sealed bytes must fit a 255-byte body.
    if (plaintext.size() + crypto::gcmTagSize > maxSealedSize) return unexpected(ChannelError::tooLarge);
    std::array<uint8_t, maxSealedSize> sealed{};
    const std::span<uint8_t> out(sealed.data(), plaintext.size() + crypto::gcmTagSize);
    // OpenSSL failing on a valid key and buffer has no case of its own; the message is not sent.
    if (!sendCipher_->seal(nonceFor(path.sendMarker, seq), plaintext, out)) {
        return unexpected(ChannelError::invalidState);
    }
    Frame::Encrypted frame;
    frame.seq = seq;
    frame.ciphertext.assign(out);
    return frame;
}

Result<std::optional<MouseMessage>, ChannelError> SecureChannel::open(Path& path, uint32_t seq,
                                                                      ByteView ciphertext) {
    if (!receiveCipher_) return unexpected(ChannelError::invalidState);
    if (path.lastAccepted && *path.lastAccepted >= seq) return unexpected(ChannelError::replayed);
    // Longer than any encrypted frame can carry: it cannot be authentic, and the opened bytes must fit
    // the stack buffer that keeps this path off the heap.
    if (ciphertext.size() < crypto::gcmTagSize || ciphertext.size() > maxSealedSize) {
        return unexpected(ChannelError::decryptFailed);
    }
    std::array<uint8_t, maxOpenedSize> opened;
    const std::span<uint8_t> out(opened.data(), ciphertext.size() - crypto::gcmTagSize);
    if (!receiveCipher_->open(nonceFor(path.openMarker, seq), ciphertext, out)) {
        return unexpected(ChannelError::decryptFailed);
    }
    // Recorded before decoding: an authentic message that does not decode still uses up its number.
    path.lastAccepted = seq;
    return MouseMessage::decode(out);
}

}  // namespace tovelo
