// What the transports say about themselves, as state rather than sentences: the front ends word it. Each
// transport posts from the server queue; the values are kept and announced on the main queue, like the
// server's observables.
#pragma once

#include <memory>
#include <string>

#include "server/observable.hpp"

namespace tovelo {

class Queue;

struct WifiStatus {
    enum class State {
        starting,
        ready,               // listening and advertised
        daemonUnreachable,   // listening, but the DNS-SD daemon is out of reach: nobody finds this computer
        advertisingRefused,  // listening, but the DNS-SD daemon refused the service; tried again later
        listenerWaiting,     // the listener waits for the network
        listenerFailed,      // the listener failed; started again after a while
        couldNotStart,       // no port could be listened on at all
        stopped,
    };
    State state = State::starting;
    bool nearby = false;  // ready for phones nearby as well (peer-to-peer Wi-Fi)
    std::string detail;   // the system's own description of what stands in the way, when there is one

    friend bool operator==(const WifiStatus&, const WifiStatus&) = default;
};

struct BluetoothStatus {
    enum class State {
        starting,
        unsupported,   // no Bluetooth LE adapter, or no Bluetooth transport at all
        unauthorized,  // bluetoothd refuses this user
        poweredOff,
        ready,              // advertising
        paused,             // advertising held back while a phone is connected over Wi-Fi
        serviceFailed,      // the GATT service could not be added
        advertisingFailed,  // the advertisement could not be registered
    };
    State state = State::starting;
    std::string detail;  // the system's own description of the failure

    friend bool operator==(const BluetoothStatus&, const BluetoothStatus&) = default;
};

class TransportStatus : public std::enable_shared_from_this<TransportStatus> {
  public:
    static std::shared_ptr<TransportStatus> create(std::shared_ptr<Queue> mainQueue);

    // Main queue only.
    Observable<WifiStatus> wifi;
    Observable<BluetoothStatus> bluetooth;

    // Any queue: kept and announced on the main queue, in the order posted.
    void postWifi(WifiStatus status);
    void postBluetooth(BluetoothStatus status);

  private:
    explicit TransportStatus(std::shared_ptr<Queue> mainQueue) : mainQueue_(std::move(mainQueue)) {}

    const std::shared_ptr<Queue> mainQueue_;
};

}  // namespace tovelo
