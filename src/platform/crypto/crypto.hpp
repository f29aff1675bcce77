// The cryptographic primitives the protocol is built from, on OpenSSL 3 and nothing hand-written:
// secure random bytes, SHA-256, HMAC-SHA256, HKDF-SHA256, P-256 key agreement and AES-256-GCM.
// Secrets stay inside these types or in caller buffers; nothing here keeps global mutable state
// except the random source that tests may replace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "base/bytes.hpp"
#include "base/uuid.hpp"

// Opaque OpenSSL handles, so that including this header does not pull OpenSSL in.
struct evp_pkey_st;
struct evp_cipher_ctx_st;

namespace tovelo::crypto {

namespace detail {
// Owners of OpenSSL handles; moving transfers them, destruction frees them.
struct PkeyFree {
    void operator()(evp_pkey_st* key) const;
};
struct CipherContextFree {
    void operator()(evp_cipher_ctx_st* context) const;  // also clears the key schedule
};
using PkeyHandle = std::unique_ptr<evp_pkey_st, PkeyFree>;
using CipherContextHandle = std::unique_ptr<evp_cipher_ctx_st, CipherContextFree>;
}  // namespace detail

inline constexpr std::size_t sha256Size = 32;         // bytes of a SHA-256 digest and an HMAC-SHA256 tag
inline constexpr std::size_t publicKeySize = 65;      // X9.63 uncompressed P-256 point: 0x04, X, Y
inline constexpr std::size_t sharedSecretSize = 32;   // x-coordinate of the P-256 shared point
inline constexpr std::size_t aesKeySize = 32;         // AES-256
inline constexpr std::size_t gcmNonceSize = 12;       // bytes
inline constexpr std::size_t gcmTagSize = 16;         // bytes
inline constexpr std::size_t maxHkdfSize = 255 * 32;  // RFC 5869: at most 255 blocks of SHA-256

using Digest = std::array<uint8_t, sha256Size>;
using PublicKeyBytes = std::array<uint8_t, publicKeySize>;
using SharedSecret = std::array<uint8_t, sharedSecretSize>;
using GcmNonce = std::array<uint8_t, gcmNonceSize>;

// OpenSSL could not run a deterministic primitive (out of memory or a broken installation).
// Never raised for bad input: that is reported as a value.
class CryptoFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// --- Random bytes ---------------------------------------------------------------------------------

// Fills `out` from the cryptographically secure generator. On failure returns false and leaves
// `out` zeroed: never predictable bytes presented as random.
[[nodiscard]] bool randomBytes(std::span<uint8_t> out);

// A version-4 UUID from the secure generator, or nothing when the generator failed.
std::optional<Uuid> randomUuid();

// Replaces the generator behind randomBytes (tests make it fail or make it deterministic);
// nullptr restores the system generator. P-256 key generation always uses OpenSSL's own generator.
using RandomFunction = bool (*)(std::span<uint8_t> out);
void setRandomFunctionForTesting(RandomFunction function);

// --- Hashing and key derivation -------------------------------------------------------------------

Digest sha256(ByteView data);
Digest sha256(ByteView first, ByteView second);  // of the concatenation

Digest hmacSha256(ByteView key, ByteView message);
Digest hmacSha256(ByteView key, ByteView first, ByteView second);  // over the concatenation

// HKDF-SHA256 (RFC 5869) into `out`; an empty salt acts as 32 zero bytes. Refuses (false, `out`
// zeroed) when out is longer than maxHkdfSize.
[[nodiscard]] bool hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::span<uint8_t> out);

// Running time independent of where the inputs differ; false at once when the lengths differ.
bool constantTimeEquals(ByteView a, ByteView b);

// Overwrites secret bytes in a way the compiler cannot elide.
void wipe(std::span<uint8_t> bytes);

// --- P-256 ------------------------------------------------------------------------------------------

// A P-256 public key that has been checked to be a point on the curve.
class P256PublicKey {
  public:
    // Exactly 65 bytes, 0x04 prefix, coordinates below p, on the curve and not infinity; else nothing.
    static std::optional<P256PublicKey> fromX963(ByteView bytes);

  private:
    friend class P256PrivateKey;
    explicit P256PublicKey(evp_pkey_st* key) : key_(key) {}
    detail::PkeyHandle key_;
};

// A P-256 key-agreement private key.
class P256PrivateKey {
  public:
    // A fresh key from OpenSSL's generator; nothing when the generator fails.
    static std::optional<P256PrivateKey> generate();
    // From a big-endian scalar of at most 32 bytes in [1, n-1] (known-answer tests); else nothing.
    static std::optional<P256PrivateKey> fromScalar(ByteView bigEndian);

    PublicKeyBytes publicKey() const;  // X9.63 uncompressed
    // ECDH: the x-coordinate of the shared point; nothing if OpenSSL refuses the peer.
    std::optional<SharedSecret> agree(const P256PublicKey& peer) const;

  private:
    explicit P256PrivateKey(evp_pkey_st* key);
    detail::PkeyHandle key_;
    PublicKeyBytes publicKey_{};
};

// --- AES-256-GCM --------------------------------------------------------------------------------------

// One key, keyed once; every seal or open only sets the nonce on the same context, so a message
// costs no key schedule and no heap. No associated data. Not thread-safe (one user at a time).
class AesGcm {
  public:
    // Exactly 32 key bytes, else nothing.
    static std::optional<AesGcm> make(ByteView key);

    // Writes ciphertext followed by the 16-byte tag; `out` must hold plaintext.size() + 16 bytes.
    [[nodiscard]] bool seal(const GcmNonce& nonce, ByteView plaintext, std::span<uint8_t> out);
    // `sealed` is ciphertext followed by the tag; `out` must hold sealed.size() - 16 bytes. On
    // failure `out` is zeroed so that no unauthenticated plaintext escapes.
    [[nodiscard]] bool open(const GcmNonce& nonce, ByteView sealed, std::span<uint8_t> out);

  private:
    explicit AesGcm(evp_cipher_ctx_st* context) : context_(context) {}
    detail::CipherContextHandle context_;
};

}  // namespace tovelo::crypto
