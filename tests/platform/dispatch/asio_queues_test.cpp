// The real queues, checked coarsely: order, hops, cancellation and timer life. Waits are bounded
// futures, never sleeps, and no assertion depends on how fast a loaded machine runs.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/global_queues.hpp"
#include "platform/dispatch/main_queue.hpp"
#include "platform/dispatch/serial_queue.hpp"

namespace tovelo {
namespace {

using namespace std::chrono_literals;
constexpr auto patience = 10s;  // only a broken queue takes this long

bool waitFor(std::future<void>& done) {
    return done.wait_for(patience) == std::future_status::ready;
}

// Submits a marker after everything else and waits until the queue reaches it.
void drain(Queue& queue, double afterSeconds = 0) {
    std::promise<void> reached;
    auto done = reached.get_future();
    queue.asyncAfter(afterSeconds, [&] { reached.set_value(); });
    ASSERT_TRUE(waitFor(done));
}

TEST(SerialQueue, RunsBlocksOneAtATimeInSubmissionOrderFromManyThreads) {
    SerialQueue queue("test.serial");
    constexpr int threads = 4, perThread = 500;
    std::vector<std::vector<int>> seen(threads);
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> submitters;
    for (int t = 0; t < threads; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                queue.async([&, t, i] {
                    if (running.fetch_add(1) != 0) overlapped = true;
                    seen[t].push_back(i);  // unsynchronised on purpose: only one block may run
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& s : submitters) s.join();
    drain(queue);
    EXPECT_FALSE(overlapped);
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(perThread));
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    }
}

TEST(SerialQueue, SyncWaitsForTheBlockAndRunsInlineFromItsOwnThread) {
    SerialQueue queue("test.sync");
    EXPECT_FALSE(queue.isCurrent());
    bool ran = false, nestedRan = false;
    std::thread::id blockThread;
    queue.sync([&] {
        blockThread = std::this_thread::get_id();
        EXPECT_TRUE(queue.isCurrent());
        queue.sync([&] { nestedRan = true; });  // would deadlock if it waited for itself
        ran = true;
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(nestedRan);
    EXPECT_NE(blockThread, std::this_thread::get_id());
}

TEST(SerialQueue, DelayedWorkRunsNoEarlierThanItsDelayAndInDeadlineOrder) {
    SerialQueue queue("test.delayed");
    std::mutex mutex;
    std::vector<int> order;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration firstAfter{};
    queue.asyncAfter(0.15, [&] {
        std::lock_guard lock(mutex);
        order.push_back(2);
    });
    queue.asyncAfter(0.05, [&] {
        std::lock_guard lock(mutex);
        firstAfter = std::chrono::steady_clock::now() - start;
        order.push_back(1);
    });
    queue.async([&] {
        std::lock_guard lock(mutex);
        order.push_back(0);
    });
    drain(queue, 0.2);
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_GE(firstAfter, 50ms);
}

TEST(SerialQueue, CancelledWorkItemNeverRuns) {
    SerialQueue queue("test.cancel");
    std::atomic<int> cancelledRuns{0}, keptRuns{0};
    auto cancelled = WorkItem::make([&] { ++cancelledRuns; });
    auto kept = WorkItem::make([&] { ++keptRuns; });
    queue.asyncAfter(0.05, cancelled);
    queue.asyncAfter(0.05, kept);
    cancelled->cancel();
    drain(queue, 0.1);
    EXPECT_EQ(cancelledRuns, 0);
    EXPECT_EQ(keptRuns, 1);
}

TEST(SerialQueue, TimerRepeatsUntilCancelledFromItsHandlerOrDropped) {
    SerialQueue queue("test.timer");
    std::shared_ptr<TimerSource> selfCancelling;
    std::atomic<int> selfCancellingFirings{0};
    std::atomic<bool> handlerOnQueue{true};
    std::promise<void> thirdFiring;
    selfCancelling = queue.makeTimer(0.01, 0.01, 0.005, [&] {
        if (!queue.isCurrent()) handlerOnQueue = false;
        if (++selfCancellingFirings == 3) {
            selfCancelling->cancel();
            thirdFiring.set_value();
        }
    });
    std::atomic<int> droppedFirings{0};
    auto dropped = queue.makeTimer(0.05, 0.01, 0, [&] { ++droppedFirings; });
    dropped->resume();
    dropped.reset();  // before its first deadline

    auto done = thirdFiring.get_future();
    EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout) << "fired before resume";
    selfCancelling->resume();
    ASSERT_TRUE(waitFor(done));
    drain(queue, 0.1);  // long enough for several more firings, had cancel not worked
    EXPECT_EQ(selfCancellingFirings, 3);
    EXPECT_EQ(droppedFirings, 0);
    EXPECT_TRUE(handlerOnQueue);
}

TEST(SerialQueue, SocketCallbacksOnItsContextArriveOnTheQueue) {
    SerialQueue queue("test.context");
    std::promise<bool> onQueue;
    asio::post(queue.context(), [&] { onQueue.set_value(queue.isCurrent()); });
    auto result = onQueue.get_future();
    ASSERT_EQ(result.wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

TEST(SerialQueue, ReleasedFromItsOwnBlockShutsDownWithoutRunningPendingWork) {
    auto queue = SerialQueue::make("test.release");
    std::atomic<bool> lateRan{false};
    std::promise<void> released;
    auto done = released.get_future();
    queue->asyncAfter(0.05, [&] { lateRan = true; });
    // The last reference goes inside a block of the queue itself.
    queue->async([&, q = std::move(queue)]() mutable {
        q.reset();
        released.set_value();
    });
    ASSERT_TRUE(waitFor(done));
    // Give the dropped work a chance to show up, on a queue of its own.
    SerialQueue other("test.witness");
    drain(other, 0.1);
    EXPECT_FALSE(lateRan);
}

TEST(ConcurrentQueue, ABlockWaitingOnAnotherDoesNotHoldItUp) {
    GlobalQueues globals;
    for (auto quality : {QualityOfService::utility, QualityOfService::userInitiated}) {
        auto queue = globals.global(quality);
        std::promise<void> released;
        std::promise<void> waiterDone;
        auto done = waiterDone.get_future();
        // Stands in for a block that waits on a child process.
        queue->async([&] {
            released.get_future().wait();
            waiterDone.set_value();
        });
        queue->async([&] { released.set_value(); });
        EXPECT_TRUE(waitFor(done)) << queue->label();
    }
}

TEST(ConcurrentQueue, TimerHandlerNeverOverlapsItself) {
    ConcurrentQueue queue("test.concurrent", 3);
    std::atomic<int> running{0}, firings{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> enough;
    auto done = enough.get_future();
    std::shared_ptr<TimerSource> timer;
    timer = queue.makeTimer(0, 0.001, 0, [&] {
        if (running.fetch_add(1) != 0) overlapped = true;
        // Busy for longer than the interval, so an overlapping implementation would start the next firing.
        for (auto until = std::chrono::steady_clock::now() + 5ms; std::chrono::steady_clock::now() < until;) {
        }
        running.fetch_sub(1);
        if (++firings == 5) {
            timer->cancel();
            enough.set_value();
        }
    });
    timer->resume();
    ASSERT_TRUE(waitFor(done));
    EXPECT_FALSE(overlapped);
}

TEST(RunLoopMainQueue, RunsBlocksOnTheRunningThreadUntilStopped) {
    RunLoopMainQueue main;
    std::vector<int> order;  // touched only on the main thread
    bool allOnMain = true;
    main.async([&] { order.push_back(1); });  // before run(): waits for it
    std::thread other([&] {
        main.sync([&] {
            allOnMain = allOnMain && main.isCurrent();
            order.push_back(2);
        });
        main.asyncAfter(0.02, [&] {
            allOnMain = allOnMain && main.isCurrent();
            order.push_back(3);
            main.stop();
        });
    });
    main.run();
    other.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(allOnMain);
    EXPECT_FALSE(main.isCurrent());
    main.run();  // stopped for good: returns at once
    bool ranAfterStop = false;
    main.sync([&] { ranAfterStop = true; });  // must not wait for a loop that will never run again
    EXPECT_FALSE(ranAfterStop);
}

}  // namespace
}  // namespace tovelo
