// A Bluetooth LE peripheral as the Bluetooth transport drives it: one GATT service with a characteristic
// that centrals write and one whose value is notified, an advertisement, and the state of the adapter.
// Every operation and every handler call happens on the queue the peripheral was made for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"

namespace tovelo {

// The service to publish. UUIDs are in their text form.
struct GattLayout {
    std::string serviceUUID;
    std::string commandUUID;  // written by centrals, with and without response
    std::string statusUUID;   // notified to centrals
};

struct Advertisement {
    std::vector<std::string> serviceUUIDs;
    std::string localName;
};

class GattPeripheral {
  public:
    enum class State {
        unknown,       // not yet known, or the system's Bluetooth service is being asked
        unsupported,   // no Bluetooth service, no adapter, or an adapter without LE peripheral support
        unauthorized,  // the system refused this program access to Bluetooth
        poweredOff,
        poweredOn,  // a state change to this means the service must be added (again)
    };

    // What a write to the command characteristic is answered with.
    enum class WriteAnswer { accepted, refused };

    struct Handlers {
        std::function<void(State state)> stateChanged;
        // The answer to addService: nothing on success, else why it failed.
        std::function<void(const std::optional<std::string>& error)> serviceAdded;
        // The answer to startAdvertising: nothing on success, else why it failed.
        std::function<void(const std::optional<std::string>& error)> advertisingStarted;
        // A central (named by a stable identifier) wrote to the command characteristic. `mtu` is the
        // link's ATT MTU in bytes, 0 when unknown.
        std::function<WriteAnswer(const std::string& central, ByteView value, uint16_t mtu)> written;
        // The central's link is gone, or it no longer hears notifications.
        std::function<void(const std::string& central)> centralLeft;
        // No central listens to the status characteristic any more.
        std::function<void()> subscribersGone;
        // A notification refused earlier can be tried again.
        std::function<void()> readyToNotify;
    };

    virtual ~GattPeripheral() = default;

    // Begins following the system's Bluetooth service; the first state follows through the handlers.
    virtual void start(Handlers handlers) = 0;
    // Replaces whatever service was added before by this one.
    virtual void addService(const GattLayout& layout) = 0;
    virtual void removeServices() = 0;
    virtual void startAdvertising(const Advertisement& advertisement) = 0;
    virtual void stopAdvertising() = 0;
    // Sends one chunk as a notification of the status characteristic meant for `central` alone; where the
    // system's service cannot address one central it reaches every subscriber. False when it cannot be
    // sent now; readyToNotify follows once it can.
    virtual bool notify(const std::string& central, ByteView chunk) = 0;
    // Stops advertising, removes the service and lets go of the system's service; no handler is called
    // afterwards.
    virtual void stop() = 0;
};

}  // namespace tovelo
