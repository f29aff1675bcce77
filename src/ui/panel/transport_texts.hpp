// The panel's Wi-Fi and Bluetooth lines: what the transports publish, in words.
#pragma once

#include <string>

#include "transport/transport_status.hpp"

namespace tovelo {

std::string wifiStatusText(const WifiStatus& status);
// Said while the DNS-SD daemon is out of reach: the missing service, its remedy, and what still works.
extern const char* const daemonUnreachableText;
// The header's line under the program's name: whether phones can see this computer by its name.
std::string visibilityText(const std::string& computerName, const WifiStatus& wifi,
                           const BluetoothStatus& bluetooth);
std::string bluetoothStatusText(const BluetoothStatus& status);

}  // namespace tovelo
