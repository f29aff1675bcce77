#include "platform/dispatch/asio_queue_core.hpp"

#include <atomic>
#include <cmath>

#include "platform/dispatch/repeating_timer_state.hpp"

namespace tovelo {

namespace {

// The queue whose block the current thread is running, if any.
thread_local const AsioQueueCore* currentCore = nullptr;

struct CurrentCoreScope {
    explicit CurrentCoreScope(const AsioQueueCore* core) : previous(currentCore) { currentCore = core; }
    ~CurrentCoreScope() { currentCore = previous; }
    const AsioQueueCore* previous;
};

// Firing state of one timer. Scheduled firings hold it weakly, so the handle's owner decides its life.
class TimerState : public std::enable_shared_from_this<TimerState> {
  public:
    TimerState(std::weak_ptr<AsioQueueCore> core, AsioQueueCore::TimePoint firstDeadline,
               std::chrono::steady_clock::duration interval, std::function<void()> handler)
        : core_(std::move(core)), state_(firstDeadline, interval), handler_(std::move(handler)) {}

    void resume() {
        if (state_.resume()) schedule();
    }
    void cancel() { state_.cancel(); }
    bool isCancelled() const { return state_.isCancelled(); }

  private:
    void schedule() {
        auto core = core_.lock();
        if (!core) return;
        core->postAt(state_.deadline(), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->fire();
        });
    }

    // Runs on the queue; the next firing is scheduled only after the handler returns, so a handler
    // never overlaps itself, and firings missed while the queue was busy collapse into one.
    void fire() {
        if (state_.isCancelled()) return;
        handler_();
        if (state_.repeatAfter(std::chrono::steady_clock::now())) schedule();
    }

    std::weak_ptr<AsioQueueCore> core_;
    RepeatingTimerState<AsioQueueCore::TimePoint, std::chrono::steady_clock::duration> state_;
    std::function<void()> handler_;
};

std::chrono::steady_clock::duration durationOf(double seconds) {
    if (!(seconds > 0)) return std::chrono::steady_clock::duration::zero();  // also NaN
    // Beyond a century is "never" for this process; clamping keeps the arithmetic from overflowing.
    constexpr double longest = 100.0 * 365 * 24 * 3600;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(seconds, longest)));
}

}  // namespace

std::shared_ptr<AsioQueueCore> AsioQueueCore::make(std::string label, std::size_t threadCount) {
    auto core = std::make_shared<AsioQueueCore>(std::move(label), threadCount);
    core->start();
    return core;
}

AsioQueueCore::AsioQueueCore(std::string label, std::size_t threadCount)
    : label_(std::move(label)),
      threadCount_(threadCount),
      keepRunning_(asio::make_work_guard(context_)),
      alarm_(context_) {}

AsioQueueCore::~AsioQueueCore() {
    shutdown();
}

void AsioQueueCore::start() {
    for (std::size_t i = 0; i < threadCount_; ++i) {
        // Each thread keeps the core alive, so a queue released from one of its own blocks is torn down
        // only once that block has returned.
        threads_.emplace_back([self = shared_from_this()] { self->serveThread(); });
    }
}

void AsioQueueCore::serveThread() {
    CurrentCoreScope scope(this);
    context_.run();
}

void AsioQueueCore::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        threads.swap(threads_);
        alarm_.cancel();
        armedFor_.reset();
        delayed_ = {};
    }
    keepRunning_.reset();
    context_.stop();
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

AsioQueueCore::TimePoint AsioQueueCore::deadlineAfter(double seconds) {
    return std::chrono::steady_clock::now() + durationOf(seconds);
}

void AsioQueueCore::post(std::function<void()> block) {
    asio::post(context_, std::move(block));
}

void AsioQueueCore::postAfter(double seconds, std::function<void()> block) {
    postAt(deadlineAfter(seconds), std::move(block));
}

void AsioQueueCore::postAt(TimePoint deadline, std::function<void()> block) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    delayed_.push(Delayed{deadline, nextSequence_++, std::move(block)});
    if (!armedFor_ || deadline < *armedFor_) armLocked(deadline);
}

void AsioQueueCore::armLocked(TimePoint deadline) {
    armedFor_ = deadline;
    alarm_.expires_at(deadline);  // aborts the earlier wait, whose handler then does nothing
    alarm_.async_wait([this](const asio::error_code& error) { alarmFired(error); });
}

void AsioQueueCore::alarmFired(const asio::error_code& error) {
    if (error == asio::error::operation_aborted) return;
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        armedFor_.reset();
        const auto now = std::chrono::steady_clock::now();
        while (!delayed_.empty() && delayed_.top().deadline <= now) {
            // priority_queue::top is const; the block is moved out just before the pop discards it.
            due.push_back(std::move(const_cast<Delayed&>(delayed_.top()).block));
            delayed_.pop();
        }
        if (!delayed_.empty()) armLocked(delayed_.top().deadline);
    }
    for (auto& block : due) post(std::move(block));
}

void AsioQueueCore::sync(std::function<void()> block) {
    if (isCurrent()) {
        block();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;  // nobody would ever run it
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    post([&] {
        block();
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

std::shared_ptr<TimerSource> AsioQueueCore::makeTimer(double firstDeadlineSeconds, double intervalSeconds,
                                                      std::function<void()> handler) {
    auto state = std::make_shared<TimerState>(weak_from_this(), deadlineAfter(firstDeadlineSeconds),
                                              durationOf(intervalSeconds), std::move(handler));
    return std::make_shared<SharedStateTimerSource<TimerState>>(std::move(state));
}

bool AsioQueueCore::isCurrent() const {
    return currentCore == this;
}

void AsioQueueCore::runOnCallingThread() {
    CurrentCoreScope scope(this);
    context_.run();
}

void AsioQueueCore::stopRunning() {
    {
        // Nothing will run this context again: refuse further work so that sync cannot wait for ever.
        std::lock_guard lock(mutex_);
        stopped_ = true;
        alarm_.cancel();
        armedFor_.reset();
        delayed_ = {};
    }
    context_.stop();
}

}  // namespace tovelo
