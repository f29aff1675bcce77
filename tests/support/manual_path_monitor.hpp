// A monitor the test drives: deliver() hands a path to the handler while started.
#pragma once

#include <utility>

#include "platform/net/network_path_monitor.hpp"

namespace tovelo {

class ManualPathMonitor : public NetworkPathMonitor {
  public:
    bool start(UpdateHandler handler) override {
        handler_ = std::move(handler);
        return true;
    }
    void cancel() override { handler_ = nullptr; }
    bool isRunning() const { return bool(handler_); }
    void deliver(const NetworkPath& path) {
        if (handler_) handler_(path);
    }

  private:
    UpdateHandler handler_;
};

}  // namespace tovelo
