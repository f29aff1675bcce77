// The peripheral on Linux: BlueZ's bluetoothd over the system D-Bus (DBUS_SYSTEM_BUS_ADDRESS when set),
// through sd-bus driven from the server queue's io_context. The service is an application object tree
// registered with org.bluez.GattManager1, the advertisement an org.bluez.LEAdvertisement1 registered with
// org.bluez.LEAdvertisingManager1. It follows bluetoothd coming and going, adapters appearing and
// disappearing and their power, and tells centrals apart by the device BlueZ names in each write. A
// subscriber's notifications go through the socket bluetoothd acquires for it (AcquireNotify), so that
// where bluetoothd keeps one per device only the addressed central hears them. Every call is asynchronous;
// methods of the exported objects answer only bluetoothd itself.
#pragma once

#include <memory>

#include "platform/bluez/gatt_peripheral.hpp"

namespace asio {
class io_context;
}

namespace tovelo {

class BluezPeripheral final : public GattPeripheral {
  public:
    // Seconds before opening the system bus again after the connection to it was lost.
    static constexpr double reconnectDelay = 5.0;

    // Construct anywhere; use (start and everything after) only on the queue that runs `context`, and
    // destroy there too.
    explicit BluezPeripheral(asio::io_context& context);
    ~BluezPeripheral() override;
    BluezPeripheral(const BluezPeripheral&) = delete;
    BluezPeripheral& operator=(const BluezPeripheral&) = delete;

    void start(Handlers handlers) override;
    void addService(const GattLayout& layout) override;
    void removeServices() override;
    void startAdvertising(const Advertisement& advertisement) override;
    void stopAdvertising() override;
    bool notify(const std::string& central, ByteView chunk) override;
    void stop() override;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace tovelo
