#include "platform/qr/qr_code.hpp"

#include <gtest/gtest.h>

namespace tovelo {
namespace {

// Byte-mode capacity at level M grows by version: 14 bytes fit version 1 (21 modules), 15 need version 2,
// 62 fit version 4 (33 modules), 63 need version 5.
TEST(QrCode, SmallestVersionForLevelM) {
    struct Case {
        size_t length;
        int size;
    };
    const Case cases[] = {{1, 21}, {14, 21}, {15, 25}, {62, 33}, {63, 37}, {2331, 177}};
    for (const auto& c : cases) {
        const auto matrix = encodeQrCode(std::string(c.length, 'a'));
        ASSERT_TRUE(matrix) << c.length;
        EXPECT_EQ(matrix->size(), c.size) << c.length;
    }
    EXPECT_FALSE(encodeQrCode(std::string(2332, 'a')));  // beyond version 40 at level M
}

TEST(QrCode, MatrixHasFinderPatternsInThreeCorners) {
    const auto matrix = encodeQrCode("tovelo://pair?h=192.168.1.20&p=47321&s=Zm9vYmFyYmF6");
    ASSERT_TRUE(matrix);
    const int n = matrix->size();
    // A finder pattern: dark 7x7 ring, light ring inside, dark 3x3 core; a light separator outside.
    auto expectFinder = [&](int left, int top) {
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 7; ++x) {
                const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
                const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
                EXPECT_EQ(matrix->isDark(left + x, top + y), ring || core)
                    << left << "," << top << " +" << x << "," << y;
            }
        }
    };
    expectFinder(0, 0);
    expectFinder(n - 7, 0);
    expectFinder(0, n - 7);
    EXPECT_FALSE(matrix->isDark(7, 7));
    EXPECT_FALSE(matrix->isDark(n - 8, 7));
    // Timing pattern between the top finders alternates dark and light.
    for (int x = 8; x < n - 8; ++x) EXPECT_EQ(matrix->isDark(x, 6), x % 2 == 0) << x;
}

TEST(QrCode, RendersTwoRowsPerLineWithQuietZone) {
    // 3x3 matrix: dark diagonal.
    const QrMatrix matrix(3, {true, false, false, false, true, false, false, false, true});
    // With quiet zone 1 the drawing is 5x5 with dark cells at (1,1), (2,2), (3,3); the last line holds row 4
    // over nothing.
    EXPECT_EQ(renderQrCode(matrix, 1, QrInk::darkModules),
              " \u2584   \n"
              "  \u2580\u2584 \n"
              "     \n");
    EXPECT_EQ(renderQrCode(matrix, 1, QrInk::lightModules),
              "\u2588\u2580\u2588\u2588\u2588\n"
              "\u2588\u2588\u2584\u2580\u2588\n"
              "\u2580\u2580\u2580\u2580\u2580\n");
}

TEST(QrCode, RenderingIsDeterministicAndSized) {
    const auto matrix = encodeQrCode("tovelo://pair?s=abc");
    ASSERT_TRUE(matrix);
    const std::string first = renderQrCode(*matrix);
    EXPECT_EQ(first, renderQrCode(*encodeQrCode("tovelo://pair?s=abc")));
    const int side = matrix->size() + 8;  // four quiet modules on each side
    size_t lines = 0;
    for (char c : first) lines += c == '\n';
    EXPECT_EQ(lines, size_t((side + 1) / 2));
}

}  // namespace
}  // namespace tovelo
