#include "platform/text/text_segmentation.hpp"

#include <gtest/gtest.h>

namespace tovelo {
namespace {

TEST(TextSegmentation, SplitsIntoExtendedGraphemeClusters) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> clusters;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"ascii", "ab", {"a", "b"}},
        {"combining accent", "e\xCC\x81x", {"e\xCC\x81", "x"}},
        {"CR LF", "\r\nz", {"\r\n", "z"}},
        {"flags",
         "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",  // DE FR
         {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"}},
        {"skin tone and ZWJ",
         "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
         {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"}},
        {"hangul jamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::graphemeClusters(c.text), c.clusters) << c.what;
    }
}

TEST(TextSegmentation, KeepsIllFormedBytes) {
    const std::string text = "a\x80\xE2\x82z";
    std::string joined;
    for (const auto& cluster : text::graphemeClusters(text)) joined += cluster;
    EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace tovelo
