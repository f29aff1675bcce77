// Input dispatch: messages to input operations, running totals, scroll coalescing and the link statistics
// of motion.
#include "server/input_dispatch.hpp"

#include <algorithm>

#include "input/input_operations.hpp"
#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"
#include "protocol/wrapping.hpp"
#include "server/overloaded.hpp"

namespace tovelo {

using wrapping::totalDelta;

InputDispatch::InputDispatch(std::shared_ptr<Clock> clock, std::shared_ptr<Queue> queue,
                             std::shared_ptr<InputOperations> injector, Hooks hooks)
    : clock_(std::move(clock)),
      queue_(std::move(queue)),
      injector_(std::move(injector)),
      hooks_(std::move(hooks)) {}

InputDispatch::~InputDispatch() {
    if (scrollEnd_) scrollEnd_->cancel();
}

void InputDispatch::watchUntypedCharacters(std::function<void(uint64_t)> handler) {
    if (injector_) injector_->watchUntypedCharacters(std::move(handler));
}

void InputDispatch::handle(const MouseMessage& message, SessionTotals& totals, bool viaDatagram) {
    using M = MouseMessage;
    std::visit(Overloaded{
                   [](const M::Welcome&) {},
                   [](const M::Pong&) {},
                   [](const M::Status&) {},
                   [](const M::DatagramInfo&) {},
                   [](const M::MotionAck&) {},
                   [](const M::Ping&) {},
                   [&](const M::Move& m) {
                       hooks_.beforeInput();
                       // A window closed by a move carries no phone stamps worth publishing.
                       motionStats_.record(clock_->uptime(), 0, 0, 0);
                       injector_->moveBy(m.dx, m.dy);
                   },
                   [&](const M::Button& m) {
                       hooks_.beforeInput();
                       flushScroll(clock_->uptime());
                       injector_->setButton(m.button, m.isDown);
                   },
                   [&](const M::Click& m) {
                       hooks_.beforeInput();
                       flushScroll(clock_->uptime());
                       injector_->click(m.button, m.count);
                   },
                   [&](const M::Scroll& m) {
                       hooks_.beforeInput();
                       injector_->scroll(m.dx, m.dy);
                   },
                   [&](const M::Motion& m) {
                       hooks_.beforeInput();
                       motionStep(totals.motion_, m.cumX, m.cumY, m.touchMs, m.sendMs, 1.0);
                   },
                   [&](const M::ScrollMotion& m) {
                       hooks_.beforeInput();
                       auto& last = totals.scroll_;
                       const int16_t dx = totalDelta(m.cumX, last.x);
                       const int16_t dy = totalDelta(m.cumY, last.y);
                       last = {static_cast<uint16_t>(m.cumX), static_cast<uint16_t>(m.cumY)};
                       if (dx != 0 || dy != 0) queueScroll(dx, dy);
                   },
                   [&](const M::PreciseMotion& m) {
                       hooks_.beforeInput();
                       motionStep(totals.precise_, m.cumX, m.cumY, m.touchMs, m.sendMs, preciseMotionScale);
                   },
                   [&](const M::Text& m) {
                       hooks_.beforeInput();
                       if (viaDatagram) return;
                       flushScroll(clock_->uptime());
                       injector_->typeText(m.text);
                   },
                   [&](const M::Key& m) {
                       hooks_.beforeInput();
                       if (viaDatagram) return;
                       flushScroll(clock_->uptime());
                       injector_->pressKey(m.key, m.modifiers);
                   },
                   [&](const M::Media& m) {
                       hooks_.beforeInput();
                       if (viaDatagram) return;
                       injector_->pressMediaKey(m.key);
                   },
               },
               message.value);
}

void InputDispatch::phoneLeft() {
    injector_->releaseAllButtons();
}

void InputDispatch::motionStep(SessionTotals::Pair& totals, int16_t cumX, int16_t cumY, uint32_t touchMs,
                               uint32_t sendMs, double scale) {
    const int16_t dx = totalDelta(cumX, totals.x);
    const int16_t dy = totalDelta(cumY, totals.y);
    totals = {static_cast<uint16_t>(cumX), static_cast<uint16_t>(cumY)};
    double injectMs = 0;
    if (dx != 0 || dy != 0) {
        const uint64_t t0 = clock_->monotonicNanos();
        injector_->moveBy(dx * scale, dy * scale);
        const uint64_t t1 = clock_->monotonicNanos();
        injectMs = static_cast<double>(t1 - t0) / 1'000'000.0;
    }
    motionStats_.record(clock_->uptime(), touchMs, sendMs, injectMs);
    if (const auto& window = motionStats_.closedWindow()) {
        recordWindow(window->pauses, window->worstMs, window->packets);
    }
}

void InputDispatch::recordWindow(int64_t pauses, int64_t worstMs, int64_t packets) {
    // A minute of closed windows summed.
    const double now = clock_->uptime();
    pauseHistory_.push_back(PauseRecord{now, pauses, worstMs});
    std::erase_if(pauseHistory_,
                  [&](const PauseRecord& record) { return now - record.at > pauseHistorySeconds; });
    int64_t total = 0;
    int64_t worst = 0;
    for (const auto& record : pauseHistory_) {
        total += record.pauses;
        worst = std::max(worst, record.worstMs);
    }
    hooks_.pausesChanged(total, worst, packets);
}

void InputDispatch::queueScroll(int64_t dx, int64_t dy) {
    pendingScrollX_ += dx;
    pendingScrollY_ += dy;
    const double now = clock_->uptime();
    if (now - lastScrollPost_ >= scrollInterval) {
        flushScroll(now);
    } else if (!scrollPostScheduled_) {
        scrollPostScheduled_ = true;
        queue_->asyncAfter(lastScrollPost_ + scrollInterval - now, [this, owner = owner_] {
            const auto alive = owner.lock();
            if (!alive) return;
            scrollPostScheduled_ = false;
            flushScroll(clock_->uptime());
        });
    }
    if (scrollEnd_) scrollEnd_->cancel();
    scrollEnd_ = WorkItem::make([this, owner = owner_] {
        const auto alive = owner.lock();
        if (!alive) return;
        flushScroll(clock_->uptime());
        if (scrollGestureActive_) {
            scrollGestureActive_ = false;
            injector_->scroll(0, 0, ScrollPhase::ended);
        }
    });
    queue_->asyncAfter(scrollEndDelay, scrollEnd_);
}

void InputDispatch::flushScroll(double now) {
    if (pendingScrollX_ == 0 && pendingScrollY_ == 0) return;
    injector_->scroll(pendingScrollX_, pendingScrollY_,
                      scrollGestureActive_ ? ScrollPhase::changed : ScrollPhase::began);
    scrollGestureActive_ = true;
    pendingScrollX_ = 0;
    pendingScrollY_ = 0;
    lastScrollPost_ = now;
}

}  // namespace tovelo
