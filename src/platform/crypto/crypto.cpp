#include "platform/crypto/crypto.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <utility>

namespace tovelo::crypto {

namespace {

constexpr const char* curveName = "prime256v1";

std::atomic<RandomFunction> randomFunction{nullptr};

// OpenSSL treats a null pointer in an octet-string parameter as "ask for the size", so empty
// inputs point here instead.
const uint8_t emptyInput = 0;
const uint8_t* nonNull(ByteView bytes) {
    return bytes.empty() ? &emptyInput : bytes.data();
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

// Algorithms are fetched once per process; an explicit fetch avoids the implicit lookup that
// EVP_sha256() and friends repeat on every use.
const EVP_MD* sha256Algorithm() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md == nullptr) throw CryptoFailure("SHA-256 is unavailable");
    return md;
}

EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) throw CryptoFailure("HMAC is unavailable");
    return mac;
}

EVP_KDF* hkdfAlgorithm() {
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr) throw CryptoFailure("HKDF is unavailable");
    return kdf;
}

EVP_CIPHER* aesGcmAlgorithm() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

bool systemRandomBytes(std::span<uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(out.size() - done, INT_MAX));
        if (RAND_bytes(out.data() + done, chunk) != 1) return false;
        done += static_cast<std::size_t>(chunk);
    }
    return true;
}

}  // namespace

void detail::PkeyFree::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}
void detail::CipherContextFree::operator()(evp_cipher_ctx_st* context) const {
    EVP_CIPHER_CTX_free(context);
}

// --- Random bytes ---------------------------------------------------------------------------------

bool randomBytes(std::span<uint8_t> out) {
    const RandomFunction replaced = randomFunction.load();
    const bool ok = replaced != nullptr ? replaced(out) : systemRandomBytes(out);
    if (!ok) wipe(out);
    return ok;
}

std::optional<Uuid> randomUuid() {
    std::array<uint8_t, 16> bytes{};
    if (!randomBytes(bytes)) return std::nullopt;
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

void setRandomFunctionForTesting(RandomFunction function) {
    randomFunction.store(function);
}

// --- Hashing and key derivation -------------------------------------------------------------------

Digest sha256(ByteView data) {
    return sha256(data, {});
}

Digest sha256(ByteView first, ByteView second) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Digest digest{};
    unsigned int size = 0;
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), sha256Algorithm(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), first.data(), first.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), second.data(), second.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size()) {
        throw CryptoFailure("SHA-256 failed");
    }
    return digest;
}

Digest hmacSha256(ByteView key, ByteView message) {
    return hmacSha256(key, message, {});
}

Digest hmacSha256(ByteView key, ByteView first, ByteView second) {
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(hmacAlgorithm()));
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    Digest tag{};
    std::size_t size = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), nonNull(key), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), first.data(), first.size()) != 1 ||
        EVP_MAC_update(ctx.get(), second.data(), second.size()) != 1 ||
        EVP_MAC_final(ctx.get(), tag.data(), &size, tag.size()) != 1 || size != tag.size()) {
        throw CryptoFailure("HMAC-SHA256 failed");
    }
    return tag;
}

bool hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::span<uint8_t> out) {
    if (out.size() > maxHkdfSize) {
        wipe(out);
        return false;
    }
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdfAlgorithm()));
    char digestName[] = "SHA256";
    // RFC 5869: a missing salt is HashLen zero bytes; passing them explicitly keeps that rule
    // independent of how OpenSSL treats an empty salt parameter.
    const Digest zeroSalt{};
    const ByteView saltUsed = salt.empty() ? ByteView(zeroSalt) : salt;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(nonNull(inputKey)),
                                          inputKey.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(saltUsed.data()),
                                          saltUsed.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(nonNull(info)),
                                          info.size()),
        OSSL_PARAM_construct_end()};
    if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        wipe(out);
        return false;
    }
    return true;
}

bool constantTimeEquals(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// --- P-256 ------------------------------------------------------------------------------------------

std::optional<P256PublicKey> P256PublicKey::fromX963(ByteView bytes) {
    // Only the uncompressed form: compressed and hybrid encodings are not part of the protocol.
    if (bytes.size() != publicKeySize || bytes[0] != 0x04) return std::nullopt;
    char group[] = "prime256v1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(bytes.data()),
                                          bytes.size()),
        OSSL_PARAM_construct_end()};
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1) {
        return std::nullopt;
    }
    P256PublicKey result(key);
    // Import already refuses points off the curve; the explicit check also states the rule here
    // (on the curve, not infinity, coordinates in range) so an invalid-curve attack stays impossible.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_public_check_quick(check.get()) != 1) return std::nullopt;
    return result;
}

P256PrivateKey::P256PrivateKey(evp_pkey_st* key) : key_(key) {
    // A key imported from a bare scalar may come without its public half; it stays zero then.
    std::size_t size = 0;
    if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, publicKey_.data(),
                                        publicKey_.size(), &size) != 1 ||
        size != publicKey_.size()) {
        publicKey_.fill(0);
    }
}

std::optional<P256PrivateKey> P256PrivateKey::generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curveName);
    if (key == nullptr) return std::nullopt;
    P256PrivateKey result(key);
    if (result.publicKey_[0] != 0x04) return std::nullopt;
    return result;
}

std::optional<P256PrivateKey> P256PrivateKey::fromScalar(ByteView bigEndian) {
    if (bigEndian.empty() || bigEndian.size() > 32) return std::nullopt;
    std::unique_ptr<BIGNUM, BnFree> scalar(
        BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> builder(OSSL_PARAM_BLD_new());
    if (!scalar || !builder || BN_is_zero(scalar.get()) ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1) {
        return std::nullopt;
    }
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* imported = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &imported, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return std::nullopt;
    }
    P256PrivateKey result(imported);
    // Range [1, n-1], checked by OpenSSL rather than trusted from the caller.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, imported, nullptr));
    if (!check || EVP_PKEY_private_check(check.get()) != 1) return std::nullopt;
    return result;
}

PublicKeyBytes P256PrivateKey::publicKey() const {
    return publicKey_;
}

std::optional<SharedSecret> P256PrivateKey::agree(const P256PublicKey& peer) const {
    if (key_ == nullptr || peer.key_ == nullptr) return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    SharedSecret secret{};
    std::size_t size = secret.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.key_.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &size) != 1 || size != secret.size()) {
        wipe(secret);
        return std::nullopt;
    }
    return secret;
}

// --- AES-256-GCM --------------------------------------------------------------------------------------

std::optional<AesGcm> AesGcm::make(ByteView key) {
    EVP_CIPHER* cipher = aesGcmAlgorithm();
    if (key.size() != aesKeySize || cipher == nullptr) return std::nullopt;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr) return std::nullopt;
    AesGcm result(context);
    // The default nonce length of AES-GCM in OpenSSL is the 12 bytes the protocol uses.
    if (EVP_CipherInit_ex2(context, cipher, key.data(), nullptr, 1, nullptr) != 1) return std::nullopt;
    return result;
}

bool AesGcm::seal(const GcmNonce& nonce, ByteView plaintext, std::span<uint8_t> out) {
    if (context_ == nullptr || out.size() != plaintext.size() + gcmTagSize || plaintext.size() > INT_MAX) {
        return false;
    }
    int written = 0;
    int finalWritten = 0;
    // Passing only the nonce keeps the key schedule of the context: no re-keying per message.
    const bool ok = EVP_CipherInit_ex2(context_.get(), nullptr, nullptr, nonce.data(), 1, nullptr) == 1 &&
                    EVP_CipherUpdate(context_.get(), out.data(), &written, plaintext.data(),
                                     static_cast<int>(plaintext.size())) == 1 &&
                    EVP_CipherFinal_ex(context_.get(), out.data() + written, &finalWritten) == 1 &&
                    static_cast<std::size_t>(written + finalWritten) == plaintext.size() &&
                    EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(gcmTagSize),
                                        out.data() + plaintext.size()) == 1;
    if (!ok) wipe(out);
    return ok;
}

bool AesGcm::open(const GcmNonce& nonce, ByteView sealed, std::span<uint8_t> out) {
    if (context_ == nullptr || sealed.size() < gcmTagSize || out.size() != sealed.size() - gcmTagSize ||
        sealed.size() > INT_MAX) {
        wipe(out);
        return false;
    }
    const std::size_t bodySize = sealed.size() - gcmTagSize;
    // OpenSSL's interface takes a writable tag buffer; the tag is copied, not modified.
    std::array<uint8_t, gcmTagSize> tag{};
    std::copy_n(sealed.data() + bodySize, gcmTagSize, tag.begin());
    int written = 0;
    int finalWritten = 0;
    const bool ok = EVP_CipherInit_ex2(context_.get(), nullptr, nullptr, nonce.data(), 0, nullptr) == 1 &&
                    EVP_CipherUpdate(context_.get(), out.data(), &written, sealed.data(),
                                     static_cast<int>(bodySize)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(gcmTagSize),
                                        tag.data()) == 1 &&
                    EVP_CipherFinal_ex(context_.get(), out.data() + written, &finalWritten) == 1 &&
                    static_cast<std::size_t>(written + finalWritten) == bodySize;
    if (!ok) wipe(out);
    return ok;
}

}  // namespace tovelo::crypto
