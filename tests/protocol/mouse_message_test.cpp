#include "protocol/mouse_message.hpp"

#include <gtest/gtest.h>

#include <array>

#include "support/hex.hpp"

namespace tovelo {
namespace {

using test::bytesOf;
using test::concat;
using test::hex;
using M = MouseMessage;

TEST(MouseMessage, EncodesEachCaseAtItsOffsetsAndDecodesBack) {
    struct Case {
        M message;
        const char* wire;
    };
    const Case cases[] = {
        {{M::Move{-2, 300}}, "02 FEFF 2C01"},
        {{M::Button{MouseButton::right, true}}, "03 01 01"},
        {{M::Button{MouseButton::middle, false}}, "03 02 00"},
        {{M::Click{MouseButton::left, 2}}, "04 00 02"},
        {{M::Scroll{-32768, 32767}}, "05 0080 FF7F"},
        {{M::Ping{0x01020304}}, "06 04030201"},
        {{M::Motion{-1, 1, 0x0A0B0C0D, 0xFFFFFFFE}}, "08 FFFF 0100 0D0C0B0A FEFFFFFF"},
        {{M::ScrollMotion{7, -7}}, "09 0700 F9FF"},
        {{M::PreciseMotion{256, -256, 1, 2}}, "0A 0001 00FF 01000000 02000000"},
        {{M::Text{"h\xC3\xA9"}}, "0B 68 C3A9"},
        {{M::Key{KeyboardKey::down, KeyModifiers{KeyModifiers::shift, KeyModifiers::super}}}, "0C 07 09"},
        {{M::Media{MediaKey::mute}}, "0D 05"},
        {{M::Welcome{"Mac"}}, "81 4D6163"},
        {{M::Welcome{""}}, "81"},
        {{M::Status{true, false, true}}, "82 05"},
        {{M::Status{false, true, false}}, "82 02"},
        {{M::DatagramInfo{5, 80}}, "83 05000000 5000"},
        {{M::Pong{0xDEADBEEF}}, "84 EFBEADDE"},
        {{M::MotionAck{0x80000000}}, "85 00000080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        const Bytes wire = hex(c.wire);
        EXPECT_EQ(c.message.encode(), wire);
        std::array<uint8_t, M::maxEncodedSize> buffer{};
        const std::size_t size = c.message.encodeInto(buffer);
        EXPECT_TRUE(equalBytes(ByteView(buffer).first(size), wire));
        EXPECT_EQ(M::decode(wire), c.message);
    }
}

TEST(MouseMessage, NormalisesTheLenientFields) {
    struct Case {
        const char* wire;
        M expected;
    };
    const Case cases[] = {
        {"04 01 00", {M::Click{MouseButton::right, 1}}},  // a click counts at least once
        {"04 01 03", {M::Click{MouseButton::right, 3}}},
        {"03 00 02", {M::Button{MouseButton::left, true}}},                  // any non-zero byte is down
        {"0C 00 F9", {M::Key{KeyboardKey::returnKey, KeyModifiers{0x09}}}},  // unknown modifier bits dropped
        {"82 F8", {M::Status{false, false, false}}},                         // unknown status bits ignored
        {"82 FF", {M::Status{true, true, true}}},
        {"08 0100 0200", {M::Motion{1, 2, 0, 0}}},  // short motion without timestamps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(M::decode(hex(c.wire)), c.expected);
    }
}

TEST(MouseMessage, RejectsMalformedMessages) {
    const Bytes text201 = concat({hex("0B"), Bytes(201, 'a')});
    const Bytes cases[] = {
        {},
        hex("07 00000000"),  // unassigned tag
        hex("80"),           // unassigned receiver tag
        hex("FF 00"),
        hex("02 000000"),      // move too short
        hex("02 0000000000"),  // move too long
        hex("03 03 01"),       // unknown button
        hex("03 00"),          // button without state
        hex("04 03 01"),       // click of an unknown button
        hex("05 00"),
        hex("06 000000"),
        hex("08 0000000000000000"),            // motion of 8 bytes
        hex("08 00000000000000000000000000"),  // 13 bytes
        hex("09 000000"),
        hex("0A 00000000"),  // precise motion has no short form
        hex("0B"),           // empty text
        text201,
        hex("0C 08 00"),  // unknown key
        hex("0C 00"),
        hex("0D 06"),  // unknown media key
        hex("0D 00 00"),
        hex("82"),
        hex("82 0000"),
        hex("83 0500000050"),
        hex("84 000000"),
        hex("85 0000000000"),
    };
    for (const Bytes& wire : cases) {
        EXPECT_EQ(M::decode(wire), std::nullopt) << ::testing::PrintToString(wire);
    }
}

TEST(MouseMessage, TextAcceptsUpTo200BytesAndReplacesBrokenSequences) {
    const std::string full(200, 'x');
    EXPECT_EQ(M::decode(concat({hex("0B"), bytesOf(full)})), M{M::Text{full}});
    // A lone continuation byte and a cut-off three-byte sequence each become one U+FFFD.
    EXPECT_EQ(M::decode(hex("0B 61 80 62 E2 82")), M{M::Text{"a\xEF\xBF\xBD"
                                                             "b\xEF\xBF\xBD"}});
    // A welcome name has no lower or upper bound on the way in.
    EXPECT_EQ(M::decode(concat({hex("81"), Bytes(150, 'n')})), M{M::Welcome{std::string(150, 'n')}});
}

TEST(MouseMessage, LongTextIsCutToItsLimitWithoutBreakingACharacter) {
    // 250 one-byte characters: the first 200 go out.
    EXPECT_EQ(M{M::Text{std::string(250, 'a')}}.encode(), concat({hex("0B"), Bytes(200, 'a')}));

    // 199 bytes then "é": a byte cut would leave half of it; the whole character is left out instead.
    const std::string text = std::string(199, 'a') + "\xC3\xA9" + "b";
    EXPECT_EQ(M{M::Text{text}}.encode(), concat({hex("0B"), Bytes(199, 'a')}));

    // The welcome name keeps at most 100 bytes, again at a character boundary: 33 euro signs are 99 bytes.
    std::string name;
    for (int i = 0; i < 40; ++i) name += "\xE2\x82\xAC";
    const Bytes encoded = M{M::Welcome{name}}.encode();
    EXPECT_EQ(encoded.size(), 1u + 99u);
    EXPECT_EQ(M::decode(encoded), M{M::Welcome{name.substr(0, 99)}});
}

TEST(MouseMessage, TextChunksFollowUserPerceivedCharacters) {
    auto sizes = [](const std::vector<std::string>& chunks) {
        std::vector<std::size_t> out;
        for (const auto& c : chunks) out.push_back(c.size());
        return out;
    };
    EXPECT_TRUE(M::textChunks("").empty());
    EXPECT_EQ(sizes(M::textChunks(std::string(450, 'a'))), (std::vector<std::size_t>{200, 200, 50}));

    // A family emoji is one character of 25 bytes (four people joined by three ZWJs): after "a", seven
    // fit in 200 bytes and the eighth starts the next chunk instead of being split.
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91"
        "\xA6";
    std::string families;
    for (int i = 0; i < 9; ++i) families += family;
    const auto chunks = M::textChunks("a" + families);
    EXPECT_EQ(sizes(chunks), (std::vector<std::size_t>{1 + 7 * 25, 2 * 25}));
    EXPECT_EQ(chunks[0] + chunks[1], "a" + families);

    // One character longer than a message ("e" with 100 combining acute accents, 201 bytes) is dropped.
    std::string huge = "e";
    for (int i = 0; i < 100; ++i) huge += "\xCC\x81";
    EXPECT_EQ(M::textChunks("x" + huge + "y"), (std::vector<std::string>{"xy"}));
}

}  // namespace
}  // namespace tovelo
