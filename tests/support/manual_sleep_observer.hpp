// An observer the test drives: wake() calls the handler while started.
#pragma once

#include <utility>

#include "platform/system/sleep_observer.hpp"

namespace tovelo {

class ManualSleepObserver : public SleepObserver {
  public:
    bool start(WakeHandler handler) override {
        handler_ = std::move(handler);
        return true;
    }
    void cancel() override { handler_ = nullptr; }
    bool isRunning() const { return bool(handler_); }
    void wake() {
        if (handler_) handler_();
    }

  private:
    WakeHandler handler_;
};

}  // namespace tovelo
