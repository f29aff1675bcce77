// The crypto layer's own rules beyond the known-answer files: failing randomness, key encodings
// the protocol refuses, and the constant-time comparison.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/crypto/crypto.hpp"
#include "vector_files.hpp"

namespace tovelo {
namespace {

// Writes a recognisable pattern and then reports failure, as a broken source might.
bool failingSource(std::span<uint8_t> out) {
    std::fill(out.begin(), out.end(), uint8_t{0x11});
    return false;
}

struct FailingRandom {
    FailingRandom() { crypto::setRandomFunctionForTesting(failingSource); }
    ~FailingRandom() { crypto::setRandomFunctionForTesting(nullptr); }
};

TEST(Crypto, FailedRandomSourceYieldsNoBytesAndNoUuid) {
    FailingRandom failing;
    std::array<uint8_t, 32> buffer{};
    buffer.fill(0xA5);
    EXPECT_FALSE(crypto::randomBytes(buffer));
    EXPECT_EQ(buffer, (std::array<uint8_t, 32>{})) << "bytes of a failed draw must not look random";
    EXPECT_FALSE(crypto::randomUuid());
}

TEST(Crypto, RandomUuidIsVersion4AndFresh) {
    const auto a = crypto::randomUuid();
    const auto b = crypto::randomUuid();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->bytes()[6] >> 4, 4);
    EXPECT_EQ(a->bytes()[8] >> 6, 2);
}

TEST(Crypto, ConstantTimeEqualsComparesLengthAndEveryByte) {
    const Bytes base(32, 0x5C);
    auto changedAt = [&](std::size_t i) {
        Bytes b = base;
        b[i] ^= 0x01;
        return b;
    };
    struct Case {
        const char* what;
        Bytes a, b;
        bool equal;
    };
    const Case cases[] = {
        {"identical", base, base, true},
        {"first byte differs", base, changedAt(0), false},
        {"last byte differs", base, changedAt(31), false},
        {"32 against its own 31-byte prefix", base, Bytes(base.begin(), base.end() - 1), false},
        {"both empty", {}, {}, true},
        {"empty against non-empty", {}, base, false},
    };
    for (const auto& c : cases) EXPECT_EQ(crypto::constantTimeEquals(c.a, c.b), c.equal) << c.what;
}

TEST(Crypto, PublicKeyImportAcceptsOnlyUncompressedCurvePoints) {
    const auto key = crypto::P256PrivateKey::generate();
    ASSERT_TRUE(key);
    const crypto::PublicKeyBytes good = key->publicKey();
    ASSERT_EQ(good[0], 0x04);
    auto withFirst = [&](uint8_t prefix) {
        Bytes b(good.begin(), good.end());
        b[0] = prefix;
        return b;
    };
    Bytes offCurve(good.begin(), good.end());
    offCurve[64] ^= 0x01;
    // x = p: a coordinate outside the field even though it is 32 bytes.
    Bytes xIsP = test::hex("04ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    xIsP.resize(65);
    std::copy(good.begin() + 33, good.end(), xIsP.begin() + 33);
    struct Case {
        const char* what;
        Bytes bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"valid point", Bytes(good.begin(), good.end()), true},
        {"hybrid prefix 06", withFirst(0x06), false},
        {"hybrid prefix 07", withFirst(0x07), false},
        {"y changed: off the curve", offCurve, false},
        {"x equal to p", xIsP, false},
        {"zero coordinates",
         [] {
             Bytes z(65, 0);
             z[0] = 4;
             return z;
         }(),
         false},
        {"64 bytes", Bytes(good.begin(), good.end() - 1), false},
        {"66 bytes",
         [&] {
             Bytes b(good.begin(), good.end());
             b.push_back(0);
             return b;
         }(),
         false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crypto::P256PublicKey::fromX963(c.bytes).has_value(), c.accepted) << c.what;
    }
}

TEST(Crypto, KeyAgreementIsSymmetric) {
    const auto a = crypto::P256PrivateKey::generate();
    const auto b = crypto::P256PrivateKey::generate();
    ASSERT_TRUE(a && b);
    const auto aPublic = crypto::P256PublicKey::fromX963(a->publicKey());
    const auto bPublic = crypto::P256PublicKey::fromX963(b->publicKey());
    ASSERT_TRUE(aPublic && bPublic);
    const auto ab = a->agree(*bPublic);
    const auto ba = b->agree(*aPublic);
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(*ab, *ba);
}

TEST(Crypto, ScalarsOutsideTheGroupOrderAreRefused) {
    const Bytes order = test::hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    EXPECT_FALSE(crypto::P256PrivateKey::fromScalar(order));
    EXPECT_FALSE(crypto::P256PrivateKey::fromScalar(Bytes(32, 0)));
    EXPECT_FALSE(crypto::P256PrivateKey::fromScalar(Bytes(33, 1)));
    EXPECT_TRUE(crypto::P256PrivateKey::fromScalar(Bytes{1}));
}

TEST(Crypto, HmacAcceptsAnEmptyKey) {
    // RFC 2104 pads a short key with zeros; the empty key is legal and well known.
    const crypto::Digest tag = crypto::hmacSha256({}, {});
    EXPECT_EQ(Bytes(tag.begin(), tag.end()),
              test::hex("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
}

TEST(Crypto, AesGcmRefusesWrongSizes) {
    EXPECT_FALSE(crypto::AesGcm::make(Bytes(31, 1)));
    EXPECT_FALSE(crypto::AesGcm::make(Bytes(33, 1)));
    auto gcm = crypto::AesGcm::make(Bytes(32, 1));
    ASSERT_TRUE(gcm);
    const crypto::GcmNonce nonce{};
    Bytes tooShort(4 + crypto::gcmTagSize - 1);
    EXPECT_FALSE(gcm->seal(nonce, Bytes(4, 0), tooShort));
    Bytes out(0);
    EXPECT_FALSE(gcm->open(nonce, Bytes(crypto::gcmTagSize - 1, 0), out));
}

}  // namespace
}  // namespace tovelo
