#include "platform/text/base64.hpp"

#include <gtest/gtest.h>

namespace tovelo {
namespace {

std::vector<uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64, MatchesTheRfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64::encode(bytesOf(plain)), encoded);
        EXPECT_EQ(base64::decode(encoded), bytesOf(plain)) << encoded;
    }
    const std::vector<uint8_t> high{0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64::encode(high), "+/+/");
    EXPECT_EQ(base64::decode("+/+/"), high);
}

TEST(Base64, DecodingIsStrict) {
    const char* cases[] = {
        "Zg",     // no padding
        "Zg=",    // short padding
        "Zg===",  // too much padding
        "Z===",     "====",
        "Zm=v",      // "=" in the middle
        "Zg==Zm9v",  // data after padding
        " Zm9v",     // whitespace anywhere
        "Zm9v ",    "Zm9v\n", "Zm 9v",
        "-_-_",  // URL-safe letters are not standard Base64
        "Zm9*",
    };
    for (const char* text : cases) {
        EXPECT_EQ(base64::decode(text), std::nullopt) << text;
    }
    EXPECT_EQ(base64::decode(std::string_view("Zm\0v", 4)), std::nullopt);
}

TEST(Base64, RoundTripsEveryLength) {
    std::vector<uint8_t> bytes;
    for (int n = 0; n < 70; ++n) {
        EXPECT_EQ(base64::decode(base64::encode(bytes)), bytes) << n;
        bytes.push_back(static_cast<uint8_t>(n * 73 + 11));
    }
}

}  // namespace
}  // namespace tovelo
