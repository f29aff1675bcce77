#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include "support/hex.hpp"

namespace tovelo {
namespace {

using test::hex;

const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8, ReplacesEachMaximalIllFormedSubpartOnce) {
    struct Case {
        const char* bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"61 C3A9 E282AC F09F9880", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // valid text is kept
        {"00 7F", std::string("\0\x7F", 2)},
        // The example of the Unicode Standard's recommended practice: a, F1 80 80, E1 80, C2, b, 80, c, 80,
        // BF, d.
        {"61 F18080 E180 C2 62 80 63 80BF 64",
         "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
        {"C0AF", fffd + fffd},                    // overlong two-byte form
        {"E080AF", fffd + fffd + fffd},           // overlong three-byte form: E0 cannot take 80
        {"EDA080", fffd + fffd + fffd},           // surrogate
        {"F4908080", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"F5 FF", fffd + fffd},
        {"E282 41", fffd + "A"},  // truncated sequence, then a letter
        {"F09F98", fffd},         // truncated at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Bytes bytes = hex(c.bytes);
        EXPECT_EQ(utf8::decodeLossy(bytes), c.text);
        EXPECT_EQ(utf8::isValid(bytes), utf8::decodeLossy(bytes) == std::string(bytes.begin(), bytes.end()));
    }
}

TEST(Utf8, PrefixAtBoundaryNeverEndsInsideACharacter) {
    const std::string text = "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 2 + 2 + 3 + 4 bytes
    struct Case {
        std::size_t maxBytes;
        std::size_t length;
    };
    const Case cases[] = {{0, 0}, {2, 2}, {3, 2},  {4, 4},   {5, 4},  {6, 4},
                          {7, 7}, {8, 7}, {10, 7}, {11, 11}, {50, 11}};
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::prefixAtBoundary(text, c.maxBytes), text.substr(0, c.length)) << c.maxBytes;
    }
}

}  // namespace
}  // namespace tovelo
