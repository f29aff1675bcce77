// Input dispatch: what an approved phone's messages do to the pointer and keyboard. Running totals become
// relative motion, gesture scrolling is coalesced into evenly spaced posts, buttons, clicks, text and keys
// reach the input operations in order, and the motion timing is summed into link statistics. Server queue
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "protocol/mouse_message.hpp"
#include "server/client_session.hpp"
#include "server/link_health.hpp"

namespace tovelo {

class Clock;
class Queue;
class WorkItem;
class InputOperations;

class InputDispatch {
  public:
    static constexpr double scrollInterval = 0.008;     // seconds; at most one scroll post per display frame
    static constexpr double scrollEndDelay = 0.08;      // seconds of quiet that end a scroll gesture
    static constexpr double preciseMotionScale = 0.25;  // points per unit
    static constexpr double pauseHistorySeconds = 60;

    // What the dispatch tells its owner; each is called on the server queue.
    struct Hooks {
        // Before every message that posts input: the place to ask for the permission to post it.
        std::function<void()> beforeInput;
        // A motion window closed: the pauses of the last minute, the worst of them and the window's messages.
        std::function<void(int64_t pauses, int64_t worstMs, int64_t packets)> pausesChanged;
    };

    InputDispatch(std::shared_ptr<Clock> clock, std::shared_ptr<Queue> queue,
                  std::shared_ptr<InputOperations> injector, Hooks hooks);
    ~InputDispatch();
    InputDispatch(const InputDispatch&) = delete;
    InputDispatch& operator=(const InputDispatch&) = delete;

    // Work scheduled for later runs only while `owner` lives, and holds it while it runs.
    void setOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

    // Tells handler (on any thread) the count of characters that could not be typed here, as it grows.
    void watchUntypedCharacters(std::function<void(uint64_t)> handler);

    // Turns one message of an approved phone into input. Text and keys travel on the stream only: over a
    // datagram they are dropped. Messages that post no input (pings among them) are ignored here.
    void handle(const MouseMessage& message, SessionTotals& totals, bool viaDatagram);
    // A phone that goes away in the middle of a drag must not leave the button held.
    void phoneLeft();

  private:
    void motionStep(SessionTotals::Pair& totals, int16_t cumX, int16_t cumY, uint32_t touchMs,
                    uint32_t sendMs, double scale);
    void recordWindow(int64_t pauses, int64_t worstMs, int64_t packets);
    void queueScroll(int64_t dx, int64_t dy);
    void flushScroll(double now);

    struct PauseRecord {
        double at;  // seconds of uptime
        int64_t pauses;
        int64_t worstMs;
    };

    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<Queue> queue_;
    const std::shared_ptr<InputOperations> injector_;
    const Hooks hooks_;
    std::weak_ptr<void> owner_;
    MotionStats motionStats_;
    std::vector<PauseRecord> pauseHistory_;
    int64_t pendingScrollX_ = 0;
    int64_t pendingScrollY_ = 0;
    bool scrollGestureActive_ = false;
    bool scrollPostScheduled_ = false;
    double lastScrollPost_ = 0;
    std::shared_ptr<WorkItem> scrollEnd_;
};

}  // namespace tovelo
