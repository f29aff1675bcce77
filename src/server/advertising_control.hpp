// What the server asks of the Bluetooth transport: to hold its advertising back while a phone uses the
// shared radio over Wi-Fi.
#pragma once

namespace tovelo {

class AdvertisingControl {
  public:
    virtual ~AdvertisingControl() = default;
    // Called on the server queue after every change of the session list.
    virtual void setAdvertisingPaused(bool paused) = 0;
};

}  // namespace tovelo
