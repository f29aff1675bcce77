// The phone's side of the handshake as a state machine without I/O: it makes the frames the phone sends,
// takes the frames the receiver sends and says what follows. Whoever owns the connection writes the frames
// and asks the user; this class never touches a socket, a clock or a thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/uuid.hpp"
#include "protocol/frame.hpp"
#include "protocol/mouse_message.hpp"
#include "protocol/secure_channel.hpp"

namespace tovelo {

class PhoneHandshake {
  public:
    static constexpr uint8_t protocolVersion = 2;

    // What the phone can show after the reveal: nothing (it asks for the code), the pairing key stored
    // for this receiver, or the one-time secret of a scanned pairing link.
    struct Proof {
        enum class Kind { none, storedKey, linkSecret };
        Kind kind = Kind::none;
        Bytes bytes;

        static Proof none() { return {}; }
        static Proof storedKey(ByteView key) { return {Kind::storedKey, Bytes(key.begin(), key.end())}; }
        static Proof linkSecret(ByteView secret) {
            return {Kind::linkSecret, Bytes(secret.begin(), secret.end())};
        }
    };

    enum class Phase {
        start,            // nothing sent yet
        awaitingCommit,   // hello sent
        awaitingReveal,   // nonce sent
        awaitingAnswer,   // keys derived and the proof (or the request for the code) sent
        proven,           // the receiver proved the same key or secret; its welcome comes next
        awaitingConsent,  // holding a key the receiver does not take: the user decides about the code
        pending,          // the receiver shows the code and waits for its user
        approved,
        denied,
        failed,  // the receiver broke the protocol or could not prove itself: drop the connection
    };

    enum class Outcome { approved, pairingRequired, denied, consentNeeded, failed };

    // Why the user is asked before the code is shown.
    enum class ConsentReason {
        notRecognised,  // knownClient 0 while this phone holds a key: it was forgotten there, or someone
                        // in between steers the phone to the code
        keyRefused,     // the stored key was sent and answered with pairingRequired
    };

    // What follows a frame: at most one frame to send, a verdict when one was reached, and the message
    // an encrypted frame carried once it opened.
    struct Step {
        std::optional<Frame> send;
        std::optional<Outcome> outcome;
        std::optional<MouseMessage> message;
    };

    // Nothing when the secure random source fails.
    static std::optional<PhoneHandshake> make(const Uuid& clientID, std::string name, Proof proof);

    // The hello. Every call makes one (tests send a second or a wrong version on purpose); only the first
    // moves the handshake on.
    Frame hello(uint8_t version = protocolVersion);
    Step receive(const Frame& frame);
    // The user agreed to pair by code after consentNeeded. Asks the receiver for the code when it has not
    // been asked yet; otherwise the code can be shown now.
    Step consent();

    // For phones that send frames out of turn on purpose (tests, the fuzzer). The proof frame for
    // `proof`; once the keys exist the receiver's answer is checked against it.
    Frame prove(const Proof& proof);
    // The nonce the commitment was answered with, when it has not been taken yet; otherwise a fresh one
    // from the channel.
    Frame takeNonce();

    Phase phase() const { return phase_; }
    std::optional<DenyReason> deniedReason() const { return deniedReason_; }
    std::optional<ConsentReason> consentReason() const { return consentReason_; }
    std::optional<Uuid> computerID() const { return computerID_; }
    // The six-digit code, once the phone may show it: from pairingRequired (after consent, for a phone
    // holding a key) on. Empty otherwise, so such a phone cannot drift to the code without its user.
    std::string code() const;
    // The key to file under computerID() once approved: that connection's pairing key after the code or a
    // pairing secret, the stored key unchanged after proving it.
    std::optional<Bytes> keyToKeep() const;
    const std::shared_ptr<SecureChannel>& channel() const { return channel_; }

  private:
    PhoneHandshake(const Uuid& clientID, std::string name, Proof proof,
                   std::shared_ptr<SecureChannel> channel);

    Step onReveal(const Frame::ServerReveal& reveal);
    Step onPairingRequired();
    Step onEncrypted(const Frame::Encrypted& sealed);
    Step fail();
    Frame proofFrame(const Proof& proof);

    Uuid clientID_;
    std::string name_;
    Proof proof_;  // what the phone holds
    Proof sent_;   // what it proved on this connection
    bool provedServer_ = false;
    bool welcomed_ = false;   // a welcome arrived while the user was being asked
    bool codeShown_ = false;  // this connection went the code's way
    std::shared_ptr<SecureChannel> channel_;
    Phase phase_ = Phase::start;
    std::optional<Frame> nonce_;
    std::optional<DenyReason> deniedReason_;
    std::optional<ConsentReason> consentReason_;
    std::optional<Uuid> computerID_;
};

}  // namespace tovelo
