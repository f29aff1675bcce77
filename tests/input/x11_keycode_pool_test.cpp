#include "platform/x11/x11_keycode_pool.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tovelo {
namespace {

TEST(X11KeycodePool, ReusesBindingsAndRebindsOnlyRestedKeycodes) {
    X11KeycodePool pool({200, 201}, 0.1);
    EXPECT_FALSE(pool.hasBindings());

    auto a = pool.acquire(0x1004E2D, 1.0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->keycode, 200);
    EXPECT_TRUE(a->needsBinding);
    auto b = pool.acquire(0x100263A, 1.01);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->keycode, 201);

    // The same character again: its keycode, no new binding.
    auto again = pool.acquire(0x1004E2D, 1.05);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->keycode, 200);
    EXPECT_FALSE(again->needsBinding);

    // Both keycodes were used within 0.1 s: a third character must wait for 201 (used at 1.01).
    EXPECT_FALSE(pool.acquire(0x1001F600, 1.1));
    EXPECT_DOUBLE_EQ(pool.retryAt(), 1.11);
    auto c = pool.acquire(0x1001F600, 1.11);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->keycode, 201);
    EXPECT_TRUE(c->needsBinding);
    EXPECT_DOUBLE_EQ(pool.lastUse(), 1.11);

    // The lost binding is gone: its character gets a keycode anew.
    auto b2 = pool.acquire(0x100263A, 2.0);
    ASSERT_TRUE(b2);
    EXPECT_TRUE(b2->needsBinding);

    EXPECT_TRUE(pool.isSpare(201));
    EXPECT_FALSE(pool.isSpare(38));
    auto bound = pool.takeBindings();
    EXPECT_EQ(bound.size(), 2u);
    EXPECT_FALSE(pool.hasBindings());
    EXPECT_TRUE(pool.acquire(0x100263A, 2.0)->needsBinding);
}

TEST(X11KeycodePool, WithoutSparesNothingCanBeLent) {
    X11KeycodePool pool({}, 0.1);
    EXPECT_FALSE(pool.acquire(0x1004E2D, 1.0));
    EXPECT_TRUE(std::isinf(pool.retryAt()));
}

}  // namespace
}  // namespace tovelo
