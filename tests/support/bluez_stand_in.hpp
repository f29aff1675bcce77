// A private bus with the bluetoothd stand-in on it (bluez_le_peripheral.py, run by the system Python with
// python-dbusmock), owned by one test: nothing here reaches the machine's own bus or bluetoothd. The
// stand-in can be ended and started again on the same bus, as bluetoothd restarting would be.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace tovelo::test {

class BluezStandIn {
  public:
    // Nothing, with the reason in `whyNot`, when dbus-daemon, python3 or python-dbusmock is missing.
    static std::unique_ptr<BluezStandIn> start(std::string* whyNot);
    ~BluezStandIn();
    BluezStandIn(const BluezStandIn&) = delete;
    BluezStandIn& operator=(const BluezStandIn&) = delete;

    const std::string& busAddress() const { return busAddress_; }

    // bluetoothd leaves the bus; and a fresh one, knowing nothing, comes back.
    void stopDaemon();
    bool startDaemon();

    // Adapters, by device name ("hci0").
    bool addAdapter(const std::string& name);
    bool removeAdapter(const std::string& name);
    bool setPowered(const std::string& name, bool powered);
    // A central (by its device path) stops listening to notifications, its link kept.
    bool unsubscribe(const std::string& devicePath);
    // Registrations are answered as a bus policy that denies the caller would.
    bool refuseRegistrations(bool refuse);
    // What the adapter holds, as the stand-in's JSON (see its Registrations method); empty on failure.
    std::string registrations(const std::string& name);

  private:
    BluezStandIn() = default;
    bool call(const char* member, const char* types, const std::string& a, const std::string& b = {},
              bool flag = false, std::string* reply = nullptr);

    pid_t busPid_ = -1;
    pid_t daemonPid_ = -1;
    std::string dir_;
    std::string busAddress_;
};

}  // namespace tovelo::test
