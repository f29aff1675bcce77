// Fresh pairing secrets from the secure random source.
#include "platform/crypto/crypto.hpp"
#include "protocol/pairing_link.hpp"

namespace tovelo {

std::optional<Bytes> PairingLink::randomSecret() {
    Bytes secret(secretLength);
    // A failed generator must not hand out a guessable secret: no secret, no link.
    if (!crypto::randomBytes(secret)) return std::nullopt;
    return secret;
}

}  // namespace tovelo
