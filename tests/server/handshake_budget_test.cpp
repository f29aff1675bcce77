// The budget of unfinished handshakes on its own: reservations, spending, the refill and its back-off.
#include "server/handshake_budget.hpp"

#include <gtest/gtest.h>

namespace tovelo {
namespace {

TEST(HandshakeBudget, ReservationsAreSpentOnlyWhenTheHandshakeEndsUnfinished) {
    HandshakeBudget budget(0);
    for (int i = 0; i < int(HandshakeBudget::capacity); ++i) ASSERT_TRUE(budget.reserve(0)) << i;
    EXPECT_FALSE(budget.reserve(0)) << "outstanding reservations count against the budget";
    budget.release();  // a proof or an answer
    EXPECT_TRUE(budget.reserve(0));
    for (int i = 0; i < int(HandshakeBudget::capacity); ++i) budget.spend(0);
    EXPECT_EQ(budget.reserved(), 0u);
    EXPECT_FALSE(budget.available(0));
}

TEST(HandshakeBudget, RefillSlowsDownWhileRefusedAndRecoversWhenFull) {
    HandshakeBudget budget(0);
    for (int i = 0; i < int(HandshakeBudget::capacity); ++i) {
        ASSERT_TRUE(budget.reserve(0));
        budget.spend(0);
    }
    struct Step {
        double at;
        bool granted;     // whether a reservation at that time succeeds (it is spent at once)
        double interval;  // the refill interval afterwards
    };
    const Step steps[] = {
        {0, false, 24},    // the first refusal slows the refill down
        {1, false, 24},    // further refusals within the same period do not
        {23, false, 24},   // 23/24 of an attempt has come back
        {24, true, 24},    // one attempt, spent again
        {30, false, 48},   // a period after the last slowdown: slower again
        {60, false, 48},   // 0.25 + 30/48 of an attempt; within the new period
        {78, true, 48},    // 0.875 + 18/48
        {5000, true, 12},  // long quiet: full again, at the first pace
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        const bool granted = budget.reserve(step.at);
        EXPECT_EQ(granted, step.granted);
        if (granted) budget.spend(step.at);
        EXPECT_EQ(budget.refillInterval(), step.interval);
    }
    // Knocking every second for two hours: the pace ends at the slowest, and the budget stays spent.
    HandshakeBudget knocked(0);
    int granted = 0;
    for (int second = 0; second < 7200; ++second) {
        if (knocked.reserve(second)) {
            knocked.spend(second);
            ++granted;
        }
    }
    EXPECT_EQ(knocked.refillInterval(), HandshakeBudget::longestRefillSeconds);
    EXPECT_LT(granted, 25);
}

TEST(SourceAllowance, EachSourceHasItsOwnBucketThatACostlyUseOverdrawsAndFullOnesAreForgotten) {
    SourceAllowance allowance(2, 10);
    EXPECT_TRUE(allowance.tryTake("a", 0));
    EXPECT_TRUE(allowance.tryTake("a", 0));
    EXPECT_FALSE(allowance.tryTake("a", 0));
    EXPECT_TRUE(allowance.tryTake("b", 0)) << "another source";
    EXPECT_TRUE(allowance.tryTake("", 0)) << "an unnamed source is not counted";
    allowance.take("b", 0, 4);  // 1 - 4: three units below zero
    EXPECT_FALSE(allowance.available("b", 39.9));
    EXPECT_TRUE(allowance.available("b", 40));
    EXPECT_TRUE(allowance.available("a", 10));

    // Many sources passing through: only those not yet full again stay in the table.
    for (int i = 0; i < 1000; ++i) allowance.take(std::to_string(i), i, 2);
    EXPECT_LT(allowance.trackedSources(), 200u);
    EXPECT_FALSE(allowance.available("999", 999)) << "a recent one is still counted";
}

}  // namespace
}  // namespace tovelo
