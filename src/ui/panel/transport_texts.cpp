#include "ui/panel/transport_texts.hpp"

namespace tovelo {

std::string wifiStatusText(const WifiStatus& status) {
    using State = WifiStatus::State;
    switch (status.state) {
        case State::starting:
            return "Starting…";
        case State::ready:
            return status.nearby ? "Ready – phones on this network or nearby can see this computer."
                                 : "Ready – phones on this network can see this computer.";
        case State::daemonUnreachable:
        case State::listenerWaiting:
            return "Waiting: " + status.detail;
        case State::advertisingRefused:
        case State::listenerFailed:
            return "Failed: " + status.detail;
        case State::couldNotStart:
            return "Could not start: " + status.detail;
        case State::stopped:
            return "Stopped";
    }
    return {};
}

std::string bluetoothStatusText(const BluetoothStatus& status) {
    using State = BluetoothStatus::State;
    switch (status.state) {
        case State::starting:
            return "Starting…";
        case State::unsupported:
            return "This computer does not support Bluetooth LE.";
        case State::unauthorized:
            return "Not allowed – add your user to the “bluetooth” group, then log out and back in.";
        case State::poweredOff:
            return "Bluetooth is turned off.";
        case State::ready:
            return "Ready – phones within Bluetooth range can see this computer.";
        case State::paused:
            return "Paused while a phone is connected over Wi‑Fi (it shares the radio).";
        case State::serviceFailed:
            return "Failed: " + status.detail;
        case State::advertisingFailed:
            return "Failed to advertise: " + status.detail;
    }
    return {};
}

}  // namespace tovelo
