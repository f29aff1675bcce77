// A repeating timer made by a Queue: it fires on that queue from its first deadline on, every
// interval, until cancelled.
#pragma once

namespace tovelo {

class TimerSource {
  public:
    virtual ~TimerSource() = default;

    // Starts the timer. The first deadline counts from when the timer was made, so a timer resumed
    // late fires at once. Resuming twice, or after cancel, does nothing.
    virtual void resume() = 0;
    // From any thread, including from inside the handler: no firing starts afterwards. A firing
    // already running on another thread finishes. Dropping the last reference cancels too.
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

}  // namespace tovelo
