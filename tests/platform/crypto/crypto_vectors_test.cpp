// Known-answer tests of the crypto layer against the published Wycheproof and RFC 5869 vectors,
// filtered to what the protocol uses.
#include <gtest/gtest.h>

#include <memory>

#include "platform/crypto/crypto.hpp"
#include "protocol/secure_channel.hpp"
#include "vector_files.hpp"

namespace tovelo {
namespace {

using test::hex;
using test::hexField;

struct Tally {
    int valid = 0;
    int invalid = 0;
};

TEST(CryptoVectors, AesGcmSealsAndOpensOnlyAuthenticMessages) {
    TOVELO_LOAD_VECTORS(doc, "aes_gcm_test.json");
    Tally tally;
    for (const auto& group : doc.at("testGroups")) {
        if (group.at("keySize") != 256 || group.at("ivSize") != 96 || group.at("tagSize") != 128) continue;
        for (const auto& t : group.at("tests")) {
            if (t.at("aad") != "") continue;
            SCOPED_TRACE("tcId " + std::to_string(t.at("tcId").get<int>()));
            const Bytes key = hexField(t, "key");
            const Bytes iv = hexField(t, "iv");
            const Bytes msg = hexField(t, "msg");
            Bytes sealed = hexField(t, "ct");
            appendBytes(sealed, hexField(t, "tag"));
            crypto::GcmNonce nonce{};
            ASSERT_EQ(iv.size(), nonce.size());
            std::copy(iv.begin(), iv.end(), nonce.begin());
            auto gcm = crypto::AesGcm::make(key);
            ASSERT_TRUE(gcm);

            // Released plaintext is poisoned first so that a failed open must visibly clear it.
            Bytes opened(sealed.size() - crypto::gcmTagSize, 0xA5);
            const bool ok = gcm->open(nonce, sealed, opened);
            if (t.at("result") == "valid") {
                ++tally.valid;
                EXPECT_TRUE(ok);
                EXPECT_EQ(opened, msg);
                Bytes resealed(msg.size() + crypto::gcmTagSize);
                // The same context seals after opening: one keyed context serves both directions.
                EXPECT_TRUE(gcm->seal(nonce, msg, resealed));
                EXPECT_EQ(resealed, sealed);
            } else {
                ++tally.invalid;
                EXPECT_FALSE(ok);
                EXPECT_EQ(opened, Bytes(opened.size(), 0)) << "unauthenticated plaintext released";
            }
        }
    }
    // Guards the filter: silently matching nothing must not pass.
    EXPECT_EQ(tally.valid, 21);
    EXPECT_EQ(tally.invalid, 27);
}

TEST(CryptoVectors, EcdhAgreesOnValidPointsAndRefusesInvalidOnes) {
    TOVELO_LOAD_VECTORS(doc, "ecdh_secp256r1_ecpoint_test.json");
    Tally tally;
    int otherEncodings = 0;
    for (const auto& group : doc.at("testGroups")) {
        for (const auto& t : group.at("tests")) {
            SCOPED_TRACE("tcId " + std::to_string(t.at("tcId").get<int>()));
            const std::string publicHex = t.at("public");
            const auto peer = crypto::P256PublicKey::fromX963(hex(publicHex));
            if (publicHex.size() != 130 || publicHex.rfind("04", 0) != 0) {
                // Compressed, empty or otherwise encoded keys are not part of the protocol.
                ++otherEncodings;
                EXPECT_FALSE(peer);
                continue;
            }
            if (t.at("result") == "invalid") {
                ++tally.invalid;
                EXPECT_FALSE(peer);
                continue;
            }
            ++tally.valid;
            ASSERT_TRUE(peer);
            Bytes scalar = hexField(t, "private");
            while (!scalar.empty() && scalar.front() == 0) scalar.erase(scalar.begin());
            const auto priv = crypto::P256PrivateKey::fromScalar(scalar);
            ASSERT_TRUE(priv);
            const auto shared = priv->agree(*peer);
            ASSERT_TRUE(shared);
            EXPECT_EQ(Bytes(shared->begin(), shared->end()), hexField(t, "shared"));
        }
    }
    EXPECT_EQ(tally.valid, 330);
    EXPECT_EQ(tally.invalid, 16);
    EXPECT_EQ(otherEncodings, 9);
}

// The channel refuses a phone whose hello carries a point off the curve, at key derivation.
TEST(CryptoVectors, ResponderRefusesInvalidCurvePointsAsBadPublicKey) {
    TOVELO_LOAD_VECTORS(doc, "ecdh_secp256r1_ecpoint_test.json");
    int refused = 0;
    for (const auto& group : doc.at("testGroups")) {
        for (const auto& t : group.at("tests")) {
            const std::string publicHex = t.at("public");
            if (t.at("result") != "invalid" || publicHex.size() != 130) continue;
            SCOPED_TRACE("tcId " + std::to_string(t.at("tcId").get<int>()));
            auto made = SecureChannel::make(SecureChannel::Role::responder);
            ASSERT_TRUE(made);
            SecureChannel& receiver = **made;
            receiver.receiveClientHello(2, Uuid(), hex(publicHex), {});
            (void)receiver.makeServerCommit();
            receiver.receiveClientNonce(Bytes(32, 7));
            const auto reveal = receiver.makeServerReveal(Uuid(), false);
            ASSERT_FALSE(reveal);
            EXPECT_EQ(reveal.error(), SecureChannel::ChannelError::badPublicKey);
            EXPECT_FALSE(receiver.isEstablished());
            ++refused;
        }
    }
    EXPECT_EQ(refused, 16);
}

// Wycheproof HKDF and the RFC 5869 appendix share field names, so one check serves both.
void checkHkdf(const nlohmann::json& t, Tally& tally) {
    SCOPED_TRACE("tcId " + std::to_string(t.at("tcId").get<int>()));
    Bytes out(t.at("size").get<std::size_t>(), 0xA5);
    const bool ok = crypto::hkdfSha256(hexField(t, "ikm"), hexField(t, "salt"), hexField(t, "info"), out);
    if (t.at("result") == "valid") {
        ++tally.valid;
        EXPECT_TRUE(ok);
        EXPECT_EQ(out, hexField(t, "okm"));
    } else {
        ++tally.invalid;
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, Bytes(out.size(), 0));
    }
}

TEST(CryptoVectors, HkdfDerivesUpToTheLimitAndRefusesBeyond) {
    TOVELO_LOAD_VECTORS(doc, "hkdf_sha256_test.json");
    Tally tally;
    for (const auto& group : doc.at("testGroups")) {
        for (const auto& t : group.at("tests")) checkHkdf(t, tally);
    }
    EXPECT_EQ(tally.valid, 83);
    EXPECT_EQ(tally.invalid, 3);
}

TEST(CryptoVectors, HkdfMatchesRfc5869Appendix) {
    TOVELO_LOAD_VECTORS(doc, "rfc5869_hkdf_sha256.json");
    Tally tally;
    for (auto t : doc.at("tests")) {
        t["result"] = "valid";
        checkHkdf(t, tally);
        // HKDF-Extract is HMAC keyed with the salt (32 zero bytes when empty): checks both layers.
        Bytes salt = hexField(t, "salt");
        if (salt.empty()) salt.assign(32, 0);
        const crypto::Digest prk = crypto::hmacSha256(salt, hexField(t, "ikm"));
        EXPECT_EQ(Bytes(prk.begin(), prk.end()), hexField(t, "prk"));
    }
    EXPECT_EQ(tally.valid, 3);
}

TEST(CryptoVectors, HmacSha256TagsVerifyOnlyWhenUnmodified) {
    TOVELO_LOAD_VECTORS(doc, "hmac_sha256_test.json");
    Tally tally;
    for (const auto& group : doc.at("testGroups")) {
        if (group.at("tagSize") != 256) continue;
        for (const auto& t : group.at("tests")) {
            SCOPED_TRACE("tcId " + std::to_string(t.at("tcId").get<int>()));
            const crypto::Digest tag = crypto::hmacSha256(hexField(t, "key"), hexField(t, "msg"));
            const bool matches = crypto::constantTimeEquals(tag, hexField(t, "tag"));
            if (t.at("result") == "valid") {
                ++tally.valid;
                EXPECT_TRUE(matches);
            } else {
                ++tally.invalid;
                EXPECT_FALSE(matches);
            }
        }
    }
    EXPECT_EQ(tally.valid, 33);
    EXPECT_EQ(tally.invalid, 54);
}

}  // namespace
}  // namespace tovelo
