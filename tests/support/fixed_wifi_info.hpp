// A Wi-Fi link that answers what the test set.
#pragma once

#include <optional>

#include "platform/system/wifi_band.hpp"

namespace tovelo {

class FixedWifiInfo : public WifiInfo {
  public:
    explicit FixedWifiInfo(std::optional<WifiChannel> channel = std::nullopt) : channel_(channel) {}
    std::optional<WifiChannel> currentChannel() override { return channel_; }
    void setChannel(std::optional<WifiChannel> channel) { channel_ = channel; }

  private:
    std::optional<WifiChannel> channel_;
};

}  // namespace tovelo
