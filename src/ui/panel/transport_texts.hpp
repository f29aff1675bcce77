// The panel's Wi-Fi and Bluetooth lines: what the transports publish, in words.
#pragma once

#include <string>

#include "transport/transport_status.hpp"

namespace tovelo {

std::string wifiStatusText(const WifiStatus& status);
std::string bluetoothStatusText(const BluetoothStatus& status);

}  // namespace tovelo
