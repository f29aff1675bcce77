// A repeating timer made by a Queue: it fires on that queue from its first deadline on, every
// interval, until cancelled.
#pragma once

#include <memory>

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

// The handle a queue gives out over timer state that its scheduling side also holds: the handle only
// starts and cancels, and dropping it cancels the timer.
template <class State>
class SharedStateTimerSource final : public TimerSource {
  public:
    explicit SharedStateTimerSource(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~SharedStateTimerSource() override { state_->cancel(); }

    void resume() override { state_->resume(); }
    void cancel() override { state_->cancel(); }
    bool isCancelled() const override { return state_->isCancelled(); }

  private:
    std::shared_ptr<State> state_;
};

}  // namespace tovelo
