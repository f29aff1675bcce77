#include "protocol/frame.hpp"

#include <gtest/gtest.h>

#include "support/hex.hpp"

namespace tovelo {
namespace {

using test::bytesOf;
using test::concat;
using test::hex;
using test::repeated;

const Uuid someID = *Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
const Bytes key65 = concat({hex("04"), repeated(64, 0x4B)});

Frame::Encrypted encrypted(uint32_t seq, ByteView ciphertext) {
    Frame::Encrypted e;
    e.seq = seq;
    e.ciphertext.assign(ciphertext);
    return e;
}

TEST(Frame, EncodesEachCaseAtItsOffsetsAndDecodesBack) {
    struct Case {
        const char* what;
        Frame frame;
        Bytes body;
    };
    const Case cases[] = {
        {"clientHello",
         {Frame::ClientHello{2, someID, key65, bytesOf("Phone")}},
         concat({hex("10 02"), someID.view(), key65, bytesOf("Phone")})},
        {"serverCommit", {Frame::ServerCommit{repeated(32, 0xC0)}}, concat({hex("11"), repeated(32, 0xC0)})},
        {"clientNonce", {Frame::ClientNonce{repeated(32, 0x0E)}}, concat({hex("12"), repeated(32, 0x0E)})},
        {"serverReveal",
         {Frame::ServerReveal{key65, repeated(32, 0x33), someID, true}},
         concat({hex("13"), key65, repeated(32, 0x33), someID.view(), hex("01")})},
        {"clientNeedsPairing", {Frame::ClientNeedsPairing{}}, hex("14")},
        {"clientAuth", {Frame::ClientAuth{repeated(32, 0xA1)}}, concat({hex("15"), repeated(32, 0xA1)})},
        {"serverAuth", {Frame::ServerAuth{repeated(32, 0xA2)}}, concat({hex("16"), repeated(32, 0xA2)})},
        {"pairingRequired", {Frame::PairingRequired{}}, hex("17")},
        {"clientLinkAuth",
         {Frame::ClientLinkAuth{repeated(32, 0xA3)}},
         concat({hex("18"), repeated(32, 0xA3)})},
        {"serverLinkAuth",
         {Frame::ServerLinkAuth{repeated(32, 0xA4)}},
         concat({hex("19"), repeated(32, 0xA4)})},
        {"denied", {Frame::Denied{DenyReason::busy}}, hex("1F 03")},
        {"denied other", {Frame::Denied{DenyReason::other}}, hex("1F FF")},
        {"encrypted",
         {encrypted(0x01020304, repeated(16, 0xEE))},
         concat({hex("E1 04030201"), repeated(16, 0xEE)})},
        {"largest encrypted",
         {encrypted(1, repeated(250, 0xEE))},
         concat({hex("E1 01000000"), repeated(250, 0xEE)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.frame.encode(), c.body);
        EXPECT_EQ(c.frame.framed(), concat({Bytes{static_cast<uint8_t>(c.body.size())}, c.body}));
        EXPECT_EQ(Frame::decode(c.body), c.frame);
    }
}

TEST(Frame, DecodingNormalisesRevealFlagDenyReasonAndStrayPayload) {
    Bytes reveal = concat({hex("13"), key65, repeated(32, 0x33), someID.view(), hex("02")});
    EXPECT_EQ(Frame::decode(reveal), (Frame{Frame::ServerReveal{key65, repeated(32, 0x33), someID, false}}));
    reveal.back() = 0x03;
    EXPECT_EQ(Frame::decode(reveal), (Frame{Frame::ServerReveal{key65, repeated(32, 0x33), someID, true}}));

    EXPECT_EQ(Frame::decode(hex("1F 07")), Frame{Frame::Denied{DenyReason::other}});
    EXPECT_EQ(Frame::decode(hex("1F 02")), Frame{Frame::Denied{DenyReason::versionMismatch}});
    EXPECT_EQ(Frame::decode(hex("14 DEAD")), Frame{Frame::ClientNeedsPairing{}});
    EXPECT_EQ(Frame::decode(hex("17 00")), Frame{Frame::PairingRequired{}});

    auto shortest = Frame::decode(concat({hex("E1 FFFFFFFF"), repeated(16, 1)}));
    ASSERT_TRUE(shortest);
    EXPECT_EQ(std::get<Frame::Encrypted>(shortest->value).seq, 0xFFFFFFFFu);
    EXPECT_EQ(std::get<Frame::Encrypted>(shortest->value).ciphertext.size(), 16u);
}

TEST(Frame, DenyReasonFromRawAcceptsOnlyKnownValues) {
    for (unsigned raw = 0; raw < 256; ++raw) {
        const bool known = raw <= 3 || raw == 255;
        const auto reason = denyReasonFromRaw(static_cast<uint8_t>(raw));
        EXPECT_EQ(reason.has_value(), known) << raw;
        if (reason) {
            EXPECT_EQ(static_cast<unsigned>(*reason), raw);
        }
    }
}

TEST(Frame, RejectsMalformedBodies) {
    const Bytes cases[] = {
        {},
        hex("1A"),  // unassigned tags
        hex("1E 00"),
        hex("00"),
        concat({hex("11"), repeated(31, 0)}),  // digests of the wrong size
        concat({hex("11"), repeated(33, 0)}),
        concat({hex("12"), repeated(31, 0)}),
        concat({hex("15"), repeated(33, 0)}),
        concat({hex("16"), repeated(0, 0)}),
        concat({hex("18"), repeated(31, 0)}),
        concat({hex("19"), repeated(33, 0)}),
        concat({hex("13"), repeated(113, 0)}),  // reveal one byte short, one byte long
        concat({hex("13"), repeated(115, 0)}),
        concat({hex("10"), repeated(81, 0)}),  // hello without the whole public key
        hex("1F"),
        hex("1F 0000"),
        concat({hex("E1"), repeated(19, 0)}),   // encrypted without room for the tag
        concat({hex("E1"), repeated(255, 0)}),  // longer than any length byte can announce
    };
    for (const Bytes& body : cases) {
        EXPECT_EQ(Frame::decode(body), std::nullopt) << ::testing::PrintToString(body);
    }
}

// The transcript is built by re-encoding received frames, so a received hello must re-encode to
// exactly the bytes the phone sent, even when the phone cut its name inside a character.
TEST(Frame, ClientHelloKeepsNameBytesExactlyAsReceived) {
    const Bytes header = concat({hex("10 02"), someID.view(), key65});

    // 98 bytes of "a" and the first two bytes of a three-byte euro sign: a phone's byte cut at 100.
    const Bytes cutName = concat({Bytes(98, 'a'), hex("E2 82")});
    const Bytes body = concat({header, cutName});
    auto frame = Frame::decode(body);
    ASSERT_TRUE(frame);
    const auto& hello = std::get<Frame::ClientHello>(frame->value);
    EXPECT_EQ(hello.nameBytes, cutName);
    EXPECT_EQ(frame->encode(), body);
    EXPECT_EQ(hello.name(), std::string(98, 'a') + "\xEF\xBF\xBD");

    // No name at all is allowed.
    auto empty = Frame::decode(header);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(std::get<Frame::ClientHello>(empty->value).nameBytes.empty());
    EXPECT_EQ(std::get<Frame::ClientHello>(empty->value).name(), "");

    // More than 100 name bytes never come from a conforming phone; only the first 100 are kept, which
    // is also all that re-encoding writes.
    auto longer = Frame::decode(concat({header, Bytes(150, 'b')}));
    ASSERT_TRUE(longer);
    EXPECT_EQ(std::get<Frame::ClientHello>(longer->value).nameBytes, Bytes(100, 'b'));
    Frame::ClientHello oversized{2, someID, key65, Bytes(150, 'c')};
    EXPECT_EQ(Frame{oversized}.encode(), concat({header, Bytes(100, 'c')}));
}

TEST(Frame, SenderCutsNameAtACharacterBoundary) {
    std::string euros;
    for (int i = 0; i < 50; ++i) euros += "\xE2\x82\xAC";  // 150 bytes
    const Bytes name = Frame::ClientHello::nameBytesFor(euros);
    EXPECT_EQ(name, bytesOf(euros.substr(0, 99)));
    EXPECT_EQ((Frame::ClientHello{2, someID, key65, name}.name()), euros.substr(0, 99));
    EXPECT_EQ(Frame::ClientHello::nameBytesFor("Anna"), bytesOf("Anna"));
    EXPECT_EQ(Frame::ClientHello::nameBytesFor(std::string(100, 'z')), Bytes(100, 'z'));
}

}  // namespace
}  // namespace tovelo
