#include "support/manual_scheduler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tovelo {
namespace {

// Uptimes are compared as offsets from the start, rounded to microseconds, so the log reads plainly.
double sinceStart(const ManualScheduler& scheduler) {
    return std::round((scheduler.uptime() - ManualScheduler::defaultStartUptime) * 1e6) / 1e6;
}

struct Event {
    std::string what;
    double at;
    friend bool operator==(const Event&, const Event&) = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << e.what << "@" << e.at;
}

class ManualSchedulerTest : public ::testing::Test {
  protected:
    std::function<void()> record(std::string what) {
        return [this, what] { events.push_back({what, sinceStart(scheduler)}); };
    }

    ManualScheduler scheduler;
    std::shared_ptr<Queue> server = scheduler.makeQueue("server");
    std::vector<Event> events;
};

TEST_F(ManualSchedulerTest, RunsDueWorkInDeadlineOrderWithTiesInSubmissionOrderAcrossQueues) {
    const auto& main = scheduler.queues().main;
    server->asyncAfter(0.2, record("server 0.2"));
    main->asyncAfter(0.1, record("main 0.1"));
    server->async(record("server now"));
    scheduler.queues().utility->asyncAfter(0.1, record("utility 0.1"));
    main->async(record("main now"));
    server->asyncAfter(0.3, record("server 0.3"));

    EXPECT_TRUE(events.empty()) << "nothing runs before the owner lets time pass";
    scheduler.advance(0.2);

    const std::vector<Event> expected{
        {"server now", 0}, {"main now", 0}, {"main 0.1", 0.1}, {"utility 0.1", 0.1}, {"server 0.2", 0.2}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(sinceStart(scheduler), 0.2);
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    EXPECT_NEAR(*scheduler.nextDeadline(), 0.1, 1e-9);
}

TEST_F(ManualSchedulerTest, WorkScheduledByWorkRunsWhenItFallsDueWithinTheSpan) {
    server->async([&] {
        record("first")();
        server->async(record("chained now"));
        server->asyncAfter(0.05, record("chained 0.05"));
        server->asyncAfter(0.5, record("chained 0.5"));
    });

    scheduler.runUntilIdle();
    EXPECT_EQ(events, (std::vector<Event>{{"first", 0}, {"chained now", 0}}));

    scheduler.advance(0.1);
    EXPECT_EQ(events.back(), (Event{"chained 0.05", 0.05}));
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(sinceStart(scheduler), 0.1);
}

TEST_F(ManualSchedulerTest, EqualSumsOfStepsReachTheSameDeadline) {
    // 0.1 + 0.2 != 0.3 in doubles; the timeline must still treat them as the same instant.
    server->asyncAfter(0.3, record("at 0.3"));
    scheduler.advance(0.1);
    scheduler.advance(0.2);
    EXPECT_EQ(events, (std::vector<Event>{{"at 0.3", 0.3}}));
}

TEST_F(ManualSchedulerTest, CancelledWorkItemNeverRunsButALaterOneDoes) {
    auto superseded = WorkItem::make(record("superseded"));
    server->asyncAfter(0.08, superseded);
    scheduler.advance(0.05);
    superseded->cancel();
    auto replacement = WorkItem::make(record("replacement"));
    server->asyncAfter(0.08, replacement);

    EXPECT_EQ(scheduler.pendingCount(), 1u) << "a cancelled item is not pending work";
    scheduler.advance(1);
    EXPECT_EQ(events, (std::vector<Event>{{"replacement", 0.13}}));
}

TEST_F(ManualSchedulerTest, TimerFiresAtFirstDeadlineThenEveryIntervalUntilCancelled) {
    auto timer = server->makeTimer(0.05, 0.05, 0.005, record("tick"));
    scheduler.advance(0.2);
    EXPECT_TRUE(events.empty()) << "a timer fires only once resumed";

    // Made at 0: the first deadline (0.05) has passed, so it fires at once, then keeps the same phase.
    timer->resume();
    timer->resume();  // a second resume changes nothing
    scheduler.advance(0.1);
    EXPECT_EQ(events, (std::vector<Event>{{"tick", 0.2}, {"tick", 0.25}, {"tick", 0.3}}));

    timer->cancel();
    scheduler.advance(1);
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(ManualSchedulerTest, TimerCancelledFromItsOwnHandlerStopsAndZeroIntervalFiresOnce) {
    std::shared_ptr<TimerSource> timer;
    int firings = 0;
    timer = scheduler.queues().utility->makeTimer(0, 4.0, 0, [&] {
        if (++firings == 3) timer->cancel();
    });
    auto once = server->makeTimer(1.0, 0, 0, record("once"));
    timer->resume();
    once->resume();

    scheduler.runUntilIdle();
    EXPECT_EQ(firings, 1) << "a first deadline of 0 fires at once";
    scheduler.advance(60);
    EXPECT_EQ(firings, 3);
    EXPECT_EQ(events, (std::vector<Event>{{"once", 1.0}}));
}

TEST_F(ManualSchedulerTest, DroppingTheLastTimerHandleCancelsIt) {
    auto timer = server->makeTimer(0.05, 0.05, 0, record("tick"));
    timer->resume();
    scheduler.advance(0.05);
    timer.reset();
    scheduler.advance(1);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(ManualSchedulerTest, SyncRunsInlineAndMarksItsQueueCurrent) {
    bool ranInline = false;
    EXPECT_FALSE(server->isCurrent());
    server->sync([&] {
        ranInline = true;
        EXPECT_TRUE(server->isCurrent());
        EXPECT_FALSE(scheduler.queues().main->isCurrent());
        scheduler.queues().main->sync([&] {
            EXPECT_TRUE(scheduler.queues().main->isCurrent());
            EXPECT_FALSE(server->isCurrent());
        });
        EXPECT_TRUE(server->isCurrent()) << "the outer queue is current again after a nested sync";
    });
    EXPECT_TRUE(ranInline);
    EXPECT_FALSE(server->isCurrent());

    server->async([&] {
        EXPECT_TRUE(server->isCurrent());
        EXPECT_FALSE(scheduler.queues().utility->isCurrent());
        events.push_back({"async", 0});
    });
    scheduler.runUntilIdle();
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(ManualSchedulerTest, ClocksMoveTogetherFromTheStartDate) {
    EXPECT_EQ(scheduler.now(), ManualScheduler::defaultStartDate);
    EXPECT_EQ(scheduler.monotonicNanos(), 1'000'000'000'000u);
    std::chrono::system_clock::time_point seenInBlock;
    server->asyncAfter(2.5, [&] { seenInBlock = scheduler.now(); });
    scheduler.advance(600);
    EXPECT_EQ(seenInBlock, ManualScheduler::defaultStartDate + std::chrono::milliseconds(2500));
    EXPECT_EQ(scheduler.now(), ManualScheduler::defaultStartDate + std::chrono::seconds(600));
    EXPECT_DOUBLE_EQ(scheduler.uptime(), 1600.0);
    EXPECT_EQ(scheduler.monotonicNanos(), 1'600'000'000'000u);

    // Setting the wall clock moves dates only.
    scheduler.shiftWallClock(-3600);
    EXPECT_EQ(scheduler.now(), ManualScheduler::defaultStartDate + std::chrono::seconds(600 - 3600));
    EXPECT_DOUBLE_EQ(scheduler.uptime(), 1600.0);
    EXPECT_EQ(scheduler.nextDeadline(), std::nullopt);
}

TEST_F(ManualSchedulerTest, AdvanceFromInsideABlockDoesNothing) {
    server->async([&] {
        scheduler.advance(10);
        record("outer")();
    });
    server->asyncAfter(5, record("later"));
    scheduler.runUntilIdle();
    EXPECT_EQ(events, (std::vector<Event>{{"outer", 0}}));
}

TEST(ManualScheduler, DroppedWithPendingWorkLeavesItsQueuesHarmless) {
    std::shared_ptr<Queue> queue;
    bool ran = false;
    {
        ManualScheduler scheduler;
        queue = scheduler.makeQueue("server");
        // A block holding its own queue: the scheduler must break this cycle when it goes.
        queue->asyncAfter(1, [queue, &ran] { ran = true; });
        auto timer = queue->makeTimer(0, 1, 0, [&ran] { ran = true; });
        timer->resume();
    }
    queue->async([&ran] { ran = true; });
    queue->sync([] {});
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tovelo
