// Where work runs. Every piece of the receiver says which queue its work belongs on and hands it over
// asynchronously; the only synchronous hop is the final step of stopping the server.
//
// Blocks and timer handlers can outlive whoever scheduled them: callers capture a std::weak_ptr to
// their owner and do nothing once it is gone, never a std::shared_ptr (that would keep the owner alive
// for as long as the block is pending, and a repeating timer would keep it alive for ever).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/timer_source.hpp"
#include "platform/dispatch/work_item.hpp"

namespace tovelo {

class Queue {
  public:
    virtual ~Queue() = default;

    virtual const std::string& label() const = 0;

    // Runs the block later on this queue, after every block submitted before it from the same thread.
    virtual void async(std::function<void()> block) = 0;
    // Runs the block on this queue no earlier than `seconds` from now (negative counts as 0).
    virtual void asyncAfter(double seconds, std::function<void()> block) = 0;
    // As above; the item does not run if cancelled before it starts.
    virtual void asyncAfter(double seconds, std::shared_ptr<WorkItem> item) = 0;
    // Runs the block on this queue and returns after it ran. Called from this queue's own thread it
    // runs the block inline instead of waiting for itself. A block on this queue must never wait
    // synchronously for a queue that may be waiting for it.
    virtual void sync(std::function<void()> block) = 0;
    // A timer that, once resumed, fires `handler` on this queue first `firstDeadlineSeconds` after this
    // call and then every `intervalSeconds` (0 or less: fires once). `leewaySeconds` lets the
    // implementation fire that much late to save wake-ups. A handler never overlaps itself.
    virtual std::shared_ptr<TimerSource> makeTimer(double firstDeadlineSeconds, double intervalSeconds,
                                                   double leewaySeconds, std::function<void()> handler) = 0;
    // True while the calling thread runs a block (or timer handler) of this queue.
    virtual bool isCurrent() const = 0;
};

// Qualities of the shared global queues: utility for periodic background checks, user-initiated for
// work the user is waiting on. Both may block on child processes without holding up other queues.
enum class QualityOfService { utility, userInitiated };

// The queues every part of the receiver shares, apart from the server's own serial queue.
struct DispatchQueues {
    std::shared_ptr<Queue> main;           // the front end's main thread
    std::shared_ptr<Queue> utility;        // global queue, utility quality
    std::shared_ptr<Queue> userInitiated;  // global queue, user-initiated quality

    std::shared_ptr<Queue> global(QualityOfService quality) const {
        return quality == QualityOfService::utility ? utility : userInitiated;
    }
};

}  // namespace tovelo
