// A peripheral the test plays the system's side of: it records what the transport asks for and lets the
// test report states, answers, writes and departures through the transport's own handlers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/bluez/gatt_peripheral.hpp"

namespace tovelo::test {

class FakePeripheral final : public GattPeripheral {
  public:
    void start(Handlers h) override {
        handlers = std::move(h);
        ++starts;
    }
    void addService(const GattLayout& l) override {
        layout = l;
        calls.push_back("addService");
    }
    void removeServices() override { calls.push_back("removeServices"); }
    void startAdvertising(const Advertisement& a) override {
        advertisement = a;
        calls.push_back("startAdvertising");
    }
    void stopAdvertising() override { calls.push_back("stopAdvertising"); }
    bool notify(const std::string& central, ByteView chunk) override {
        if (!acceptsNotifications) return false;
        notified.emplace_back(chunk.begin(), chunk.end());
        addressed.push_back(central);
        return true;
    }
    void stop() override { calls.push_back("stop"); }

    // Powered on, the service added and advertising: where phones can write.
    void bringUp() {
        handlers.stateChanged(State::poweredOn);
        handlers.serviceAdded(std::nullopt);
        handlers.advertisingStarted(std::nullopt);
    }
    WriteAnswer write(const std::string& central, ByteView value, uint16_t mtu = 23) {
        return handlers.written(central, value, mtu);
    }
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }
    std::vector<Bytes> takeNotified() { return std::exchange(notified, {}); }

    Handlers handlers;
    int starts = 0;
    std::vector<std::string> calls;
    std::optional<GattLayout> layout;
    std::optional<Advertisement> advertisement;
    std::vector<Bytes> notified;
    std::vector<std::string> addressed;  // the central each notification was meant for
    bool acceptsNotifications = true;
};

}  // namespace tovelo::test
