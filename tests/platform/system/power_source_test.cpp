#include "platform/system/power_source.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

namespace tovelo {
namespace {

// One supply folder: attribute name -> contents, as the kernel writes them (with a line end).
using Supply = std::map<std::string, std::string>;

class FakePowerSupplyTree {
  public:
    explicit FakePowerSupplyTree(const std::map<std::string, Supply>& supplies) {
        root_ = std::filesystem::path(::testing::TempDir()) /
                ("power-supply-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        for (const auto& [name, attributes] : supplies) {
            std::filesystem::create_directories(root_ / name);
            for (const auto& [attribute, value] : attributes)
                std::ofstream(root_ / name / attribute) << value << "\n";
        }
    }
    ~FakePowerSupplyTree() { std::filesystem::remove_all(root_); }
    const std::filesystem::path& root() const { return root_; }

  private:
    static inline int counter_ = 0;
    std::filesystem::path root_;
};

TEST(SysfsPowerSource, OnBatteryOnlyWhenSystemBatteryDischargesWithoutExternalPower) {
    const Supply mainsOnline = {{"type", "Mains"}, {"online", "1"}};
    const Supply mainsOffline = {{"type", "Mains"}, {"online", "0"}};
    const Supply usbCOnline = {{"type", "USB_C"}, {"online", "1"}};
    const Supply discharging = {{"type", "Battery"}, {"status", "Discharging"}, {"scope", "System"}};
    const Supply dischargingNoScope = {{"type", "Battery"}, {"status", "Discharging"}};
    const Supply charging = {{"type", "Battery"}, {"status", "Charging"}};
    const Supply mouseBattery = {{"type", "Battery"}, {"status", "Discharging"}, {"scope", "Device"}};
    struct Case {
        const char* name;
        std::map<std::string, Supply> supplies;
        bool onBattery;
    };
    const Case cases[] = {
        {"desktop on mains", {{"AC", mainsOnline}}, false},
        {"laptop unplugged", {{"AC", mainsOffline}, {"BAT0", discharging}}, true},
        {"laptop without scope attribute", {{"AC", mainsOffline}, {"BAT0", dischargingNoScope}}, true},
        {"laptop plugged in", {{"AC", mainsOnline}, {"BAT0", discharging}}, false},
        {"laptop on a USB-C charger", {{"ucsi", usbCOnline}, {"BAT0", discharging}}, false},
        {"battery charging", {{"AC", mainsOffline}, {"BAT0", charging}}, false},
        {"two batteries, one discharging", {{"BAT0", charging}, {"BAT1", discharging}}, true},
        {"desktop with a wireless mouse", {{"hidpp_battery_0", mouseBattery}}, false},
        {"no supplies at all", {}, false},
    };
    for (const auto& c : cases) {
        FakePowerSupplyTree tree(c.supplies);
        EXPECT_EQ(SysfsPowerSource(tree.root()).onBattery(), c.onBattery) << c.name;
    }
}

TEST(SysfsPowerSource, MissingFolderMeansNotOnBattery) {
    EXPECT_FALSE(SysfsPowerSource("/nonexistent/power_supply").onBattery());
}

}  // namespace
}  // namespace tovelo
