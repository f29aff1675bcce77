#include "ui/qt/qt_main_queue.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <future>

#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/repeating_timer_state.hpp"

namespace tovelo {

struct QtMainQueue::Context {
    QObject object;  // lives on the GUI thread; queued calls to it run there, in posting order
};

namespace {
int milliseconds(double seconds) {
    if (seconds <= 0) return 0;
    return static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)).count());
}

// A repeating Qt timer owned by the GUI thread; the handle may be dropped or cancelled from any thread. Its
// deadlines are on monotonicSeconds(), the first counted from when it was made.
class QtTimerState : public std::enable_shared_from_this<QtTimerState> {
  public:
    QtTimerState(std::weak_ptr<QtMainQueue> queue, double first, double interval,
                 std::function<void()> handler)
        : queue_(std::move(queue)),
          state_(monotonicSeconds() + first, interval),
          handler_(std::move(handler)) {}

    void resume() {
        if (state_.resume()) schedule();
    }
    void cancel() { state_.cancel(); }
    bool isCancelled() const { return state_.isCancelled(); }

  private:
    void schedule() {
        auto queue = queue_.lock();
        if (!queue) return;
        queue->asyncAfter(state_.deadline() - monotonicSeconds(), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->fire();
        });
    }
    void fire() {
        if (state_.isCancelled()) return;
        handler_();
        if (state_.repeatAfter(monotonicSeconds())) schedule();
    }

    std::weak_ptr<QtMainQueue> queue_;
    RepeatingTimerState<double, double> state_;
    std::function<void()> handler_;
};
}  // namespace

QtMainQueue::QtMainQueue() : context_(std::make_unique<Context>()) {}

QtMainQueue::~QtMainQueue() = default;

std::shared_ptr<QtMainQueue> QtMainQueue::make() {
    return std::shared_ptr<QtMainQueue>(new QtMainQueue());
}

void QtMainQueue::async(std::function<void()> block) {
    if (stopped_) return;
    QMetaObject::invokeMethod(
        &context_->object,
        [weak = weak_from_this(), block = std::move(block)] {
            auto self = weak.lock();
            if (self && !self->stopped_) block();
        },
        Qt::QueuedConnection);
}

void QtMainQueue::asyncAfter(double seconds, std::function<void()> block) {
    // The timer must be made on the GUI thread to fire there.
    async([weak = weak_from_this(), ms = milliseconds(seconds), block = std::move(block)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        QTimer::singleShot(ms, Qt::PreciseTimer, &self->context_->object, [weak, block = std::move(block)] {
            auto self = weak.lock();
            if (self && !self->stopped_) block();
        });
    });
}

void QtMainQueue::asyncAfter(double seconds, std::shared_ptr<WorkItem> item) {
    asyncAfter(seconds, [item = std::move(item)] { item->perform(); });
}

void QtMainQueue::sync(std::function<void()> block) {
    if (isCurrent()) {
        block();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    async([block = std::move(block), done] {
        block();
        done->set_value();
    });
    // Once stopped the block never runs: poll for that rather than wait for ever.
    while (finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (stopped_) return;
    }
}

std::shared_ptr<TimerSource> QtMainQueue::makeTimer(double firstDeadlineSeconds, double intervalSeconds,
                                                    double, std::function<void()> handler) {
    auto state = std::make_shared<QtTimerState>(weak_from_this(), firstDeadlineSeconds, intervalSeconds,
                                                std::move(handler));
    return std::make_shared<SharedStateTimerSource<QtTimerState>>(state);
}

bool QtMainQueue::isCurrent() const {
    return QThread::currentThread() == context_->object.thread();
}

void QtMainQueue::run() {
    if (stopped_) return;
    QCoreApplication::exec();
}

void QtMainQueue::stop() {
    stopped_ = true;
    // quit() is safe from any thread; it also ends an exec() that has not begun yet when called before it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

}  // namespace tovelo
