// Frames: the unit exchanged between phone and receiver. Handshake frames travel in the clear,
// everything after the handshake inside encrypted frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.hpp"
#include "base/uuid.hpp"

namespace tovelo {

enum class DenyReason : uint8_t { declined = 0, authFailed = 1, versionMismatch = 2, busy = 3, other = 255 };

// Exactly 0, 1, 2, 3 and 255; nothing otherwise. (Frame::decode maps unknown bytes to `other` instead.)
std::optional<DenyReason> denyReasonFromRaw(uint8_t raw);

struct Frame {
    struct ClientHello {
        uint8_t version = 0;
        Uuid clientID;
        Bytes publicKey;  // 65 bytes, X9.63 uncompressed point
        // The name exactly as it travels (at most 100 bytes, possibly cut inside a character). The
        // transcript is built from these bytes, so they must never pass through a text round trip.
        Bytes nameBytes;

        std::string name() const;  // display text; broken sequences become U+FFFD
        // The UTF-8 bytes of a name cut to at most 100 bytes at a character boundary (sender side).
        static Bytes nameBytesFor(std::string_view name);

        friend bool operator==(const ClientHello&, const ClientHello&) = default;
    };
    struct ServerCommit {
        Bytes commitment;  // 32 bytes
        friend bool operator==(const ServerCommit&, const ServerCommit&) = default;
    };
    struct ClientNonce {
        Bytes nonce;  // 32 bytes
        friend bool operator==(const ClientNonce&, const ClientNonce&) = default;
    };
    struct ServerReveal {
        Bytes publicKey;  // 65 bytes
        Bytes nonce;      // 32 bytes
        Uuid computerID;
        bool knownClient = false;
        friend bool operator==(const ServerReveal&, const ServerReveal&) = default;
    };
    struct ClientAuth {
        Bytes tag;  // 32 bytes
        friend bool operator==(const ClientAuth&, const ClientAuth&) = default;
    };
    struct ServerAuth {
        Bytes tag;  // 32 bytes
        friend bool operator==(const ServerAuth&, const ServerAuth&) = default;
    };
    struct ClientLinkAuth {
        Bytes tag;  // 32 bytes
        friend bool operator==(const ClientLinkAuth&, const ClientLinkAuth&) = default;
    };
    struct ServerLinkAuth {
        Bytes tag;  // 32 bytes
        friend bool operator==(const ServerLinkAuth&, const ServerLinkAuth&) = default;
    };
    struct Denied {
        DenyReason reason = DenyReason::other;
        friend bool operator==(const Denied&, const Denied&) = default;
    };
    // Held inline: the pointer-motion path must not allocate.
    struct Encrypted {
        uint32_t seq = 0;
        BoundedBytes<250> ciphertext;  // sealed message followed by its 16-byte tag
        friend bool operator==(const Encrypted&, const Encrypted&) = default;
    };
    struct ClientNeedsPairing {
        friend bool operator==(const ClientNeedsPairing&, const ClientNeedsPairing&) = default;
    };
    struct PairingRequired {
        friend bool operator==(const PairingRequired&, const PairingRequired&) = default;
    };

    using Value =
        std::variant<ClientHello, ServerCommit, ClientNonce, ServerReveal, ClientAuth, ServerAuth,
                     ClientLinkAuth, ServerLinkAuth, Denied, Encrypted, ClientNeedsPairing, PairingRequired>;
    Value value;

    static constexpr std::size_t maxBodySize = 255;  // the length prefix is one byte

    // Tag byte, then the fields; byte strings are written as given. Cannot fail.
    Bytes encode() const;
    // One length byte, then encode(). Precondition: encode().size() <= maxBodySize.
    Bytes framed() const;
    // Nothing when the body is not a well-formed frame. Allocates nothing for an encrypted frame.
    static std::optional<Frame> decode(ByteView body);

    friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace tovelo
