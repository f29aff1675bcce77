#include "platform/system/power_source.hpp"

#include <fstream>
#include <string>
#include <system_error>

namespace tovelo {

namespace {

// The first line of a sysfs attribute, empty when it is missing or unreadable.
std::string attribute(const std::filesystem::path& supply, const char* name) {
    std::ifstream file(supply / name);
    std::string line;
    if (file) std::getline(file, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool isExternalSupply(const std::string& type) {
    // USB chargers report several USB_* subtypes ("USB_C", "USB_PD", ...).
    return type == "Mains" || type == "Wireless" || type.rfind("USB", 0) == 0;
}

}  // namespace

bool SysfsPowerSource::onBattery() const {
    std::error_code error;
    bool dischargingBattery = false;
    for (std::filesystem::directory_iterator it(root_, error), end; !error && it != end;
         it.increment(error)) {
        const auto& supply = it->path();
        if (attribute(supply, "scope") == "Device") continue;
        const std::string type = attribute(supply, "type");
        if (isExternalSupply(type)) {
            if (attribute(supply, "online") == "1") return false;
        } else if (type == "Battery" && attribute(supply, "status") == "Discharging") {
            dischargingBattery = true;
        }
    }
    return dischargingBattery;
}

}  // namespace tovelo
