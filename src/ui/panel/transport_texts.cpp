#include "ui/panel/transport_texts.hpp"

#include "platform/text/display_text.hpp"

namespace tovelo {

const char* const daemonUnreachableText =
    "Phones can’t find this computer on the network: avahi-daemon isn’t running. Start it with "
    "“sudo systemctl enable --now avahi-daemon”. Until then, phones connect with the pairing code or "
    "by this computer’s address, and phones already connected stay connected.";

std::string wifiStatusText(const WifiStatus& status) {
    using State = WifiStatus::State;
    switch (status.state) {
        case State::starting:
            return "Starting…";
        case State::ready:
            return status.nearby ? "Ready – phones on this network or nearby can see this computer."
                                 : "Ready – phones on this network can see this computer.";
        case State::daemonUnreachable:
            // The system's own words ("Daemon not running") name neither the service nor the way out.
            return daemonUnreachableText;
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

std::string visibilityText(const std::string& computerName, const WifiStatus& wifi,
                           const BluetoothStatus& bluetooth) {
    // Only what is true: without the DNS-SD daemon nobody on the network finds the name, and only
    // Bluetooth can still show it.
    if (wifi.state == WifiStatus::State::daemonUnreachable &&
        bluetooth.state != BluetoothStatus::State::ready)
        return "Not visible to phones as “" + text::isolated(computerName) + "” – use the pairing code";
    return "Visible to phones as “" + text::isolated(computerName) + "”";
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
