// Whether the computer runs from its battery, read from the kernel's power-supply class.
#pragma once

#include <filesystem>

namespace tovelo {

class PowerSource {
  public:
    virtual ~PowerSource() = default;
    // True only when the system is powered by its own battery right now.
    virtual bool onBattery() const = 0;
};

// Reads <root>/<supply>/{type,online,status,scope}. An online external supply (mains, USB, wireless charger)
// means not on battery; otherwise a discharging system battery means on battery; anything else, not.
// Batteries of peripherals (scope "Device": mice, keyboards, phones) never count.
class SysfsPowerSource : public PowerSource {
  public:
    explicit SysfsPowerSource(std::filesystem::path root = "/sys/class/power_supply")
        : root_(std::move(root)) {}
    bool onBattery() const override;

  private:
    std::filesystem::path root_;
};

}  // namespace tovelo
