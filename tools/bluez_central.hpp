// A central in software, for trying the Bluetooth path without a phone or a radio: it drives the bluetoothd
// stand-in of the tests (tests/support/bluez_le_peripheral.py) on the system bus it is given, connecting a
// device to an adapter, subscribing to the status characteristic, writing to the command characteristic
// with the link's MTU, and hearing the notifications the stand-in hands to this device. The stand-in is
// test material, so this talks D-Bus itself rather than through the receiver's platform layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"

namespace tovelo {

class BluezCentral {
  public:
    using NotificationHandler = std::function<void(ByteView value)>;

    // Connects a device of `address` to `adapter` (for example "hci0") on the bus at `busAddress` (the
    // system bus when empty) and subscribes; `onNotification` runs on a thread of the central's own.
    // Nothing (and `error` says why) when the stand-in cannot be reached.
    static std::unique_ptr<BluezCentral> connect(const std::string& busAddress, const std::string& adapter,
                                                 const std::string& address, uint16_t mtu,
                                                 NotificationHandler onNotification, std::string* error);
    ~BluezCentral();
    BluezCentral(const BluezCentral&) = delete;
    BluezCentral& operator=(const BluezCentral&) = delete;

    // A write with response ("request") or without ("command"); returns once the receiver answered, with
    // its error when it refused. Any thread.
    std::optional<std::string> write(ByteView value, bool withResponse = true);
    // The link drops (Connected becomes false); no more notifications arrive.
    void disconnect();
    const std::string& devicePath() const;
    uint16_t mtu() const;

  private:
    struct Impl;
    explicit BluezCentral(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovelo
