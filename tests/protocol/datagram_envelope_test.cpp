#include "protocol/datagram_envelope.hpp"

#include <gtest/gtest.h>

namespace tovelo {
namespace {

Frame::Encrypted sealedFrame() {
    Frame::Encrypted sealed;
    sealed.seq = 7;
    sealed.ciphertext.assign(Bytes(20, 0xAB));
    return sealed;
}

TEST(DatagramEnvelope, CarriesTheTokenLittleEndianAndTheFramedSealedFrame) {
    const Bytes datagram = DatagramEnvelope::encode(0x04030201, sealedFrame());
    const Bytes body = Frame{sealedFrame()}.encode();
    ASSERT_EQ(datagram.size(), 4 + 1 + body.size());
    EXPECT_EQ((Bytes{datagram.begin(), datagram.begin() + 5}), (Bytes{1, 2, 3, 4, uint8_t(body.size())}));

    const auto decoded = DatagramEnvelope::decode(datagram);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->token, 0x04030201u);
    EXPECT_TRUE(equalBytes(decoded->frame, body));
    EXPECT_EQ(Frame::decode(decoded->frame), Frame{sealedFrame()});
}

TEST(DatagramEnvelope, DecodesOnlyWhatHoldsItsHeaderAndItsWholeFrame) {
    const Bytes good = DatagramEnvelope::encode(9, sealedFrame());
    struct Case {
        const char* what;
        Bytes datagram;
        bool decodes;
    };
    Bytes withTrailing = good;
    withTrailing.push_back(0xFF);
    const Case cases[] = {
        {"empty", {}, false},
        {"token alone", {1, 2, 3, 4}, false},
        {"header without a frame byte", {1, 2, 3, 4, 0}, false},
        {"one frame byte short", Bytes(good.begin(), good.end() - 1), false},
        {"length byte larger than the rest", {1, 2, 3, 4, 200, 1, 2}, false},
        {"trailing bytes ignored", withTrailing, true},
        {"a zero length still decodes, to an empty frame", {1, 2, 3, 4, 0, 9}, true},
    };
    for (const auto& c : cases) {
        const auto decoded = DatagramEnvelope::decode(c.datagram);
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.what;
        if (decoded) {
            EXPECT_LE(decoded->frame.size() + 5, c.datagram.size()) << c.what;
        }
    }
    EXPECT_TRUE(equalBytes(DatagramEnvelope::decode(withTrailing)->frame, Frame{sealedFrame()}.encode()));
}

}  // namespace
}  // namespace tovelo
