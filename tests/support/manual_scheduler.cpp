#include "support/manual_scheduler.hpp"

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dispatch/repeating_timer_state.hpp"

namespace tovelo {

namespace {

// The timeline counts whole nanoseconds so that deadlines reached by different sums of the same
// steps (0.05 + 0.05 against 0.1) compare equal.
int64_t nanosOf(double seconds) {
    if (!(seconds > 0)) return 0;                        // also NaN
    constexpr double longest = 100.0 * 365 * 24 * 3600;  // seconds; "never" for a test
    return std::llround(std::min(seconds, longest) * 1e9);
}

}  // namespace

struct ManualScheduler::Timeline {
    struct Entry {
        uint64_t queueId;
        std::function<void()> block;
        std::function<bool()> isCancelled;  // empty for plain blocks
    };
    using Key = std::pair<int64_t, uint64_t>;  // deadline in nanoseconds, submission number

    mutable std::mutex mutex;
    int64_t nanos = 0;
    int64_t startNanos = 0;
    std::chrono::system_clock::time_point startDate;
    std::map<Key, Entry> entries;
    uint64_t nextSequence = 0;
    uint64_t nextQueueId = 1;
    uint64_t currentQueue = 0;  // the queue whose block runs now, 0 for none
    std::thread::id runningThread;
    bool running = false;
    bool alive = true;

    void schedule(int64_t deadline, uint64_t queueId, std::function<void()> block,
                  std::function<bool()> isCancelled = {}) {
        std::lock_guard lock(mutex);
        if (!alive) return;
        entries.emplace(Key{deadline, nextSequence++},
                        Entry{queueId, std::move(block), std::move(isCancelled)});
    }

    int64_t nowNanos() const {
        std::lock_guard lock(mutex);
        return nanos;
    }

    // Runs `block` as if on queue `queueId`, restoring whatever ran before (sync nests).
    void runAs(uint64_t queueId, const std::function<void()>& block) {
        uint64_t previousQueue;
        std::thread::id previousThread;
        {
            std::lock_guard lock(mutex);
            previousQueue = std::exchange(currentQueue, queueId);
            previousThread = std::exchange(runningThread, std::this_thread::get_id());
        }
        block();
        std::lock_guard lock(mutex);
        currentQueue = previousQueue;
        runningThread = previousThread;
    }

    bool isCurrent(uint64_t queueId) const {
        std::lock_guard lock(mutex);
        return currentQueue == queueId && runningThread == std::this_thread::get_id();
    }
};

namespace {

using Timeline = ManualScheduler::Timeline;

class ManualTimerState : public std::enable_shared_from_this<ManualTimerState> {
  public:
    ManualTimerState(std::weak_ptr<Timeline> timeline, uint64_t queueId, int64_t firstDeadline,
                     int64_t interval, std::function<void()> handler)
        : timeline_(std::move(timeline)),
          queueId_(queueId),
          state_(firstDeadline, interval),
          handler_(std::move(handler)) {}

    void resume() {
        if (state_.resume()) schedule();
    }
    void cancel() { state_.cancel(); }
    bool isCancelled() const { return state_.isCancelled(); }

  private:
    void schedule() {
        auto timeline = timeline_.lock();
        if (!timeline) return;
        std::weak_ptr<ManualTimerState> weak = weak_from_this();
        timeline->schedule(
            state_.deadline(), queueId_,
            [weak] {
                if (auto self = weak.lock()) self->fire();
            },
            [weak] {
                auto self = weak.lock();
                return !self || self->isCancelled();
            });
    }

    void fire() {
        if (state_.isCancelled()) return;
        handler_();
        auto timeline = timeline_.lock();
        if (!timeline) return;
        // Firings missed before a late resume collapse into the one just made, keeping the phase.
        if (state_.repeatAfter(timeline->nowNanos())) schedule();
    }

    std::weak_ptr<Timeline> timeline_;
    const uint64_t queueId_;
    RepeatingTimerState<int64_t, int64_t> state_;
    std::function<void()> handler_;
};

class ManualQueue final : public Queue {
  public:
    ManualQueue(std::shared_ptr<Timeline> timeline, uint64_t id, std::string label)
        : timeline_(std::move(timeline)), id_(id), label_(std::move(label)) {}

    const std::string& label() const override { return label_; }

    void async(std::function<void()> block) override {
        timeline_->schedule(timeline_->nowNanos(), id_, std::move(block));
    }

    void asyncAfter(double seconds, std::function<void()> block) override {
        timeline_->schedule(timeline_->nowNanos() + nanosOf(seconds), id_, std::move(block));
    }

    void asyncAfter(double seconds, std::shared_ptr<WorkItem> item) override {
        std::weak_ptr<WorkItem> weak = item;
        timeline_->schedule(
            timeline_->nowNanos() + nanosOf(seconds), id_, [item] { item->perform(); },
            [weak] {
                auto strong = weak.lock();
                return !strong || strong->isCancelled();
            });
    }

    void sync(std::function<void()> block) override { timeline_->runAs(id_, block); }

    std::shared_ptr<TimerSource> makeTimer(double firstDeadlineSeconds, double intervalSeconds,
                                           double /*leewaySeconds*/, std::function<void()> handler) override {
        auto state = std::make_shared<ManualTimerState>(timeline_, id_,
                                                        timeline_->nowNanos() + nanosOf(firstDeadlineSeconds),
                                                        nanosOf(intervalSeconds), std::move(handler));
        return std::make_shared<SharedStateTimerSource<ManualTimerState>>(std::move(state));
    }

    bool isCurrent() const override { return timeline_->isCurrent(id_); }

  private:
    std::shared_ptr<Timeline> timeline_;
    const uint64_t id_;
    const std::string label_;
};

}  // namespace

ManualScheduler::ManualScheduler(std::chrono::system_clock::time_point startDate, double startUptime)
    : timeline_(std::make_shared<Timeline>()) {
    timeline_->nanos = timeline_->startNanos = nanosOf(startUptime);
    timeline_->startDate = startDate;
    queues_.main = makeQueue("main");
    queues_.utility = makeQueue("global.utility");
    queues_.userInitiated = makeQueue("global.user-initiated");
}

ManualScheduler::~ManualScheduler() {
    std::map<Timeline::Key, Timeline::Entry> dropped;
    {
        std::lock_guard lock(timeline_->mutex);
        timeline_->alive = false;
        dropped.swap(timeline_->entries);
    }
    // Destroyed outside the lock: a block's captures may hold queues that lock the timeline on release.
    dropped.clear();
}

std::shared_ptr<Queue> ManualScheduler::makeQueue(std::string label) {
    uint64_t id;
    {
        std::lock_guard lock(timeline_->mutex);
        id = timeline_->nextQueueId++;
    }
    return std::make_shared<ManualQueue>(timeline_, id, std::move(label));
}

void ManualScheduler::advance(double seconds) {
    auto& t = *timeline_;
    std::unique_lock lock(t.mutex);
    if (t.running) return;
    t.running = true;
    const int64_t target = t.nanos + nanosOf(seconds);
    for (;;) {
        auto due = t.entries.begin();
        if (due == t.entries.end() || due->first.first > target) break;
        t.nanos = std::max(t.nanos, due->first.first);
        Timeline::Entry entry = std::move(due->second);
        t.entries.erase(due);
        lock.unlock();
        if (!entry.isCancelled || !entry.isCancelled()) t.runAs(entry.queueId, entry.block);
        entry = {};  // release the block's captures before taking the lock again
        lock.lock();
    }
    t.nanos = std::max(t.nanos, target);
    t.running = false;
}

std::size_t ManualScheduler::pendingCount() const {
    std::vector<std::function<bool()>> checks;
    std::size_t plain = 0;
    {
        std::lock_guard lock(timeline_->mutex);
        for (const auto& [key, entry] : timeline_->entries) {
            if (entry.isCancelled) {
                checks.push_back(entry.isCancelled);
            } else {
                ++plain;
            }
        }
    }
    for (const auto& check : checks) plain += check() ? 0 : 1;
    return plain;
}

std::optional<double> ManualScheduler::nextDeadline() const {
    std::vector<std::pair<int64_t, std::function<bool()>>> candidates;
    int64_t now;
    {
        std::lock_guard lock(timeline_->mutex);
        now = timeline_->nanos;
        for (const auto& [key, entry] : timeline_->entries)
            candidates.emplace_back(key.first, entry.isCancelled);
    }
    for (const auto& [deadline, isCancelled] : candidates) {
        if (!isCancelled || !isCancelled()) return static_cast<double>(deadline - now) / 1e9;
    }
    return std::nullopt;
}

double ManualScheduler::uptime() const {
    return static_cast<double>(timeline_->nowNanos()) / 1e9;
}

std::chrono::system_clock::time_point ManualScheduler::now() const {
    std::lock_guard lock(timeline_->mutex);
    return timeline_->startDate + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                      std::chrono::nanoseconds(timeline_->nanos - timeline_->startNanos));
}

void ManualScheduler::shiftWallClock(double seconds) {
    std::lock_guard lock(timeline_->mutex);
    timeline_->startDate += std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(seconds));
}

uint64_t ManualScheduler::monotonicNanos() const {
    return static_cast<uint64_t>(timeline_->nowNanos());
}

}  // namespace tovelo
