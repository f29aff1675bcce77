// The keys and the protection of one phone–receiver connection: an ephemeral P-256 handshake in
// which the receiver commits to its key share first, a transcript hash that salts every derived key
// and tag, the short authentication code, and sealing with per-direction, per-path counters.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "platform/crypto/crypto.hpp"
#include "protocol/frame.hpp"
#include "protocol/mouse_message.hpp"

namespace tovelo {

class SecureChannel {
  public:
    enum class Role { initiator, responder };

    enum class ChannelError {
        invalidState,      // sealing or opening before the needed key exists; or a second key derivation
        badCommitment,     // the revealed key and nonce do not match the commitment, or none was received
        badPublicKey,      // no peer key, or one that is not a P-256 point (or key agreement failed)
        decryptFailed,     // shorter than the tag, or authentication failed
        replayed,          // sequence number not above the last one accepted on that path
        tooLarge,          // the encrypted frame would exceed 255 bytes
        randomFailed,      // the secure random source failed: no channel with predictable keys
        counterExhausted,  // the path has sealed with sequence number 4,294,967,295: no nonce is left
    };

    using Key = std::array<uint8_t, 32>;

    // HKDF infos and tag prefixes. Both ends must use these exact bytes.
    static constexpr std::string_view labelI2R = "i2r key";
    static constexpr std::string_view labelR2I = "r2i key";
    static constexpr std::string_view labelSAS = "sas code";
    static constexpr std::string_view labelPairing = "pairing key";
    static constexpr std::string_view labelClientAuth = "client auth";
    static constexpr std::string_view labelServerAuth = "server auth";
    static constexpr std::string_view labelLinkClient = "link client";
    static constexpr std::string_view labelLinkServer = "link server";

    static constexpr std::size_t nonceSize = 32;
    static constexpr std::size_t keySize = 32;

    // A channel with a fresh key pair and nonce, or randomFailed.
    static Result<std::shared_ptr<SecureChannel>, ChannelError> make(Role role);

    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;
    ~SecureChannel();

    // --- Responder (the receiver), in this order ---

    // Records the peer key and appends the hello rebuilt from these values to the transcript.
    // `nameBytes` are the name's bytes exactly as received. Nothing is checked here.
    void receiveClientHello(uint8_t version, const Uuid& clientID, ByteView publicKey, ByteView nameBytes);
    Frame::ServerCommit makeServerCommit();
    void receiveClientNonce(ByteView nonce);
    // Appends the reveal to the transcript, then derives the keys.
    Result<Frame::ServerReveal, ChannelError> makeServerReveal(const Uuid& computerID, bool knownClient);

    // --- Initiator (the phone), in this order ---

    Frame::ClientHello makeClientHello(const Uuid& clientID, std::string_view name);
    void receiveServerCommit(ByteView commitment);
    Frame::ClientNonce makeClientNonce();
    // Checks the commitment, then appends the reveal to the transcript and derives the keys.
    Result<void, ChannelError> receiveServerReveal(ByteView publicKey, ByteView nonce, const Uuid& computerID,
                                                   bool knownClient);

    // --- Authentication (either role, after key derivation) ---

    // HMAC-SHA256 with `key` over the label's bytes followed by SHA-256(transcript).
    crypto::Digest authTag(std::string_view label, ByteView key) const;
    Frame::ClientAuth makeClientAuth(ByteView pairingKey) const;
    Frame::ServerAuth makeServerAuth(ByteView pairingKey) const;
    bool verifyClientAuth(ByteView tag, ByteView pairingKey) const;
    bool verifyServerAuth(ByteView tag, ByteView pairingKey) const;
    Frame::ClientLinkAuth makeClientLinkAuth(ByteView secret) const;
    Frame::ServerLinkAuth makeServerLinkAuth(ByteView secret) const;
    bool verifyClientLinkAuth(ByteView tag, ByteView secret) const;
    bool verifyServerLinkAuth(ByteView tag, ByteView secret) const;

    // "%03d %03d" of the first four bytes of sasKey (big-endian) modulo 1,000,000; empty before keys.
    std::string sasCode() const;

    // --- Sealing and opening ---

    Result<Frame::Encrypted, ChannelError> encrypt(const MouseMessage& message);
    // Nothing (as the value) when the opened bytes are authentic but do not decode.
    Result<std::optional<MouseMessage>, ChannelError> decrypt(uint32_t seq, ByteView ciphertext);
    Result<Frame::Encrypted, ChannelError> sealDatagram(const MouseMessage& message);
    Result<std::optional<MouseMessage>, ChannelError> openDatagram(uint32_t seq, ByteView ciphertext);

    // --- State ---

    Role role() const { return role_; }
    bool isEstablished() const { return isEstablished_; }
    const crypto::PublicKeyBytes& localPublicKey() const { return localPublicKey_; }
    ByteView localNonce() const { return localNonce_; }
    const std::optional<Bytes>& remotePublicKey() const { return remotePublicKey_; }
    const std::optional<Bytes>& remoteNonce() const { return remoteNonce_; }
    const std::optional<Bytes>& commitment() const { return commitment_; }
    ByteView transcript() const { return transcript_; }
    const std::optional<Key>& sendKey() const { return sendKey_; }
    const std::optional<Key>& receiveKey() const { return receiveKey_; }
    ByteView sasKey() const { return sasKey_; }
    // Stored as the phone's pairing key when it is approved.
    ByteView pairingKeyData() const { return pairingKeyData_; }
    // Next number to seal with; 2^32 once the path has used its last number.
    uint64_t sendSeq() const { return stream_.nextSeq; }
    std::optional<uint32_t> lastReceivedSeq() const { return stream_.lastAccepted; }
    uint64_t datagramSendSeq() const { return datagram_.nextSeq; }
    std::optional<uint32_t> lastDatagramSeq() const { return datagram_.lastAccepted; }

  private:
    friend struct SecureChannelTestAccess;  // tests reach the counters' end and the raw seal path

    // One sealing path (stream or datagram): its counters and the nonce markers of both ends.
    struct Path {
        uint64_t nextSeq = 0;
        std::optional<uint32_t> lastAccepted;
        uint8_t sendMarker = 0;
        uint8_t openMarker = 0;
    };

    SecureChannel(Role role, crypto::P256PrivateKey privateKey, const std::array<uint8_t, nonceSize>& nonce);

    void appendToTranscript(Frame::Value frame);
    Result<void, ChannelError> deriveKeys();
    Result<Frame::Encrypted, ChannelError> seal(Path& path, ByteView plaintext);
    Result<std::optional<MouseMessage>, ChannelError> open(Path& path, uint32_t seq, ByteView ciphertext);

    const Role role_;
    bool isEstablished_ = false;
    crypto::P256PrivateKey privateKey_;
    crypto::PublicKeyBytes localPublicKey_{};
    std::array<uint8_t, nonceSize> localNonce_{};
    std::optional<Bytes> remotePublicKey_;
    std::optional<Bytes> remoteNonce_;
    std::optional<Bytes> commitment_;
    Bytes transcript_;
    std::optional<Key> sendKey_;
    std::optional<Key> receiveKey_;
    Bytes sasKey_;
    Bytes pairingKeyData_;
    Path stream_;
    Path datagram_;
    // Keyed once at derivation and reused for every message.
    std::optional<crypto::AesGcm> sendCipher_;
    std::optional<crypto::AesGcm> receiveCipher_;
};

}  // namespace tovelo
