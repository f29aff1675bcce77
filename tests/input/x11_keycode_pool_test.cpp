#include "input/x11/x11_keycode_pool.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tovelo {
namespace {

TEST(X11KeycodePool, LendsPlainLevelsFirstThenShiftedAndRebindsOnlyRestedSlots) {
    X11KeycodePool pool({200, 201}, 2, 0.1);
    EXPECT_FALSE(pool.hasBindings());

    struct Step {
        uint32_t keysym;
        double now;
        int keycode;
        int level;
        bool needsBinding;
    };
    const Step steps[] = {
        {0x1004E2D, 1.00, 200, 0, true},  {0x100263A, 1.01, 201, 0, true},
        {0x1004E2D, 1.02, 200, 0, false},  // the same character again: its slot, no new binding
        {0x10003B1, 1.03, 200, 1, true},   // the plain levels are taken: the shifted ones follow
        {0x10003B2, 1.04, 201, 1, true},
    };
    for (const Step& s : steps) {
        const auto lease = pool.acquire(s.keysym, s.now);
        ASSERT_TRUE(lease) << std::hex << s.keysym;
        EXPECT_EQ(lease->keycode, s.keycode) << std::hex << s.keysym;
        EXPECT_EQ(lease->level, s.level) << std::hex << s.keysym;
        EXPECT_EQ(lease->needsBinding, s.needsBinding) << std::hex << s.keysym;
    }
    EXPECT_EQ(pool.rowOf(200), (std::vector<uint32_t>{0x1004E2D, 0x10003B1}));

    // Every slot was used within 0.1 s: a new character waits for the one used longest ago (201 plain, at
    // 1.01), and takes it once it has rested.
    EXPECT_FALSE(pool.acquire(0x1001F600, 1.1));
    EXPECT_DOUBLE_EQ(pool.retryAt(), 1.11);
    const auto late = pool.acquire(0x1001F600, 1.11);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->keycode, 201);
    EXPECT_EQ(late->level, 0);
    EXPECT_TRUE(late->needsBinding);
    EXPECT_DOUBLE_EQ(pool.lastUse(), 1.11);
    EXPECT_FALSE(pool.find(0x100263A));  // its old character is gone
    EXPECT_EQ(pool.find(0x1001F600)->keycode, 201);

    EXPECT_TRUE(pool.isSpare(201));
    EXPECT_FALSE(pool.isSpare(38));
    EXPECT_EQ(pool.takeBindings(), (std::vector<int>{200, 201}));
    EXPECT_FALSE(pool.hasBindings());
    EXPECT_EQ(pool.rowOf(200), (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(pool.acquire(0x100263A, 2.0)->needsBinding);
}

TEST(X11KeycodePool, WithoutSparesNothingCanBeLent) {
    X11KeycodePool pool({}, 2, 0.1);
    EXPECT_FALSE(pool.acquire(0x1004E2D, 1.0));
    EXPECT_TRUE(std::isinf(pool.retryAt()));
}

}  // namespace
}  // namespace tovelo
