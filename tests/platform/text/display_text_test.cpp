#include "platform/text/display_text.hpp"

#include <gtest/gtest.h>

namespace tovelo {
namespace {

TEST(DisplayText, ReplacesWhatCouldSteerATerminalOrReorderText) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "Anna’s iPhone", "Anna’s iPhone"},
        {"accents and CJK", "Léa 手机", "Léa 手机"},
        {"escape sequences", "\x1b[2J\x1b[8mX", "\uFFFD[2J\uFFFD[8mX"},
        {"CR LF and tab", "a\r\nb\tc", "a  b c"},
        {"DEL and C1 CSI",
         "a\x7f\xC2\x9B"
         "2J",
         "a\uFFFD\uFFFD2J"},
        {"NEL and line separator",
         "a\xC2\x85"
         "b\u2028c\u2029d",
         "a b c d"},
        {"bidi override and isolate", "\u202Eevil\u202C \u2067x\u2069", "\uFFFDevil\uFFFD \uFFFDx\uFFFD"},
        {"zero width and BOM", "a\u200Bb\uFEFF", "a\uFFFDb\uFFFD"},
        {"ill-formed bytes", "a\x80z", "a\uFFFDz"},
        {"NUL", std::string("a\0b", 3), "a\uFFFDb"},
        {"emoji ZWJ sequence", "\U0001F469\u200D\U0001F4BB", "\U0001F469\u200D\U0001F4BB"},
        {"Persian ZWNJ", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0645",
         "\u0645\u06CC\u200C\u062E\u0648\u0627\u0645"},
        {"tag sequence flag", "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
         "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"},
        {"joiner with nothing to join", "\u200Dx \u200C", "\uFFFDx \uFFFD"},
        {"joiner after a replaced control", "\x1b\u200Dx", "\uFFFD\u200Dx"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::displayForm(c.text), c.shown) << c.what;
}

TEST(DisplayText, CutsToTheColumnsAtACharacterBoundary) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t columns;
        std::string shown;
    };
    const Case cases[] = {
        {"fits exactly", "abcde", 5, "abcde"},
        {"one too many", "abcdef", 5, "abcd…"},
        {"wide characters count two", "手机手机手机", 7, "手机手…"},
        {"a wide character that would overflow is left out", "a手机", 3, "a…"},
        {"combining marks stay with their base", "e\u0301e\u0301e\u0301", 2, "e\u0301…"},
        {"emoji count two", "\U0001F4F1\U0001F4F1\U0001F4F1", 5, "\U0001F4F1\U0001F4F1…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::displayForm(c.text, c.columns), c.shown) << c.what;
        EXPECT_LE(text::displayWidth(text::displayForm(c.text, c.columns)), c.columns) << c.what;
    }
    // A pile of marks on one character is cut down to a sane cluster.
    const std::string piled = "a" + [] {
        std::string marks;
        for (int i = 0; i < 200; ++i) marks += "\u0301";
        return marks;
    }();
    EXPECT_LT(text::displayForm(piled).size(), 40u);
}

TEST(DisplayText, BlankNamesShowThePlaceholder) {
    for (const std::string blank : {"", " ", "\t\r\n", "\u2028"}) {
        EXPECT_EQ(text::displayName(blank, "Unnamed"), "Unnamed") << blank;
    }
    EXPECT_EQ(text::displayName(" Anna ", "Unnamed"), " Anna ");
    EXPECT_EQ(text::displayName("\u200B", "Unnamed"), "\uFFFD");  // shown, so not blank
}

TEST(DisplayText, ApplyingItAgainChangesNothing) {
    const std::string hostile =
        "\x1b]0;title\x07\u202E\u200D" + std::string(100, 'x') + "手机\r\n\U0001F469\u200D\U0001F4BB";
    for (std::size_t columns : {std::size_t{5}, std::size_t{40}, std::size_t{200}}) {
        const auto once = text::displayForm(hostile, columns);
        EXPECT_EQ(text::displayForm(once, columns), once);
    }
}

}  // namespace
}  // namespace tovelo
