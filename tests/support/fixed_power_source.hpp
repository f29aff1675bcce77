// A power source that answers what the test set.
#pragma once

#include "platform/system/power_source.hpp"

namespace tovelo {

class FixedPowerSource : public PowerSource {
  public:
    explicit FixedPowerSource(bool onBattery = false) : onBattery_(onBattery) {}
    bool onBattery() const override { return onBattery_; }
    void setOnBattery(bool value) { onBattery_ = value; }

  private:
    bool onBattery_;
};

}  // namespace tovelo
