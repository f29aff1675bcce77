// Link health: the two-second motion timing window (MotionStats) and the summary published for the
// front ends (LinkHealth).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovelo {

struct LinkHealth {
    int64_t pauses = 0;        // delivery pauses over the last minute
    int64_t worstPauseMs = 0;  // longest of them
    std::optional<std::string> wifiBand;
    bool on2GHz = false;
    bool onBattery = false;
    bool pointerActive = false;  // the last published window held at least one message

    friend bool operator==(const LinkHealth&, const LinkHealth&) = default;
};

class MotionStats {
  public:
    static constexpr double windowSeconds = 2.0;
    static constexpr double pauseThresholdMs = 300.0;  // a message later than this counts as a pause

    struct Window {
        int64_t pauses = 0;
        int64_t worstMs = 0;
        int64_t packets = 0;
        friend bool operator==(const Window&, const Window&) = default;
    };

    // now: seconds of uptime; touchMs/sendMs: the phone's stamps (0 when it sent none); injectMs: time spent
    // moving the pointer. Afterwards closedWindow() tells whether this message closed a window.
    void record(double now, uint32_t touchMs, uint32_t sendMs, double injectMs);
    const std::optional<Window>& closedWindow() const { return closedWindow_; }

  private:
    double windowStart_ = 0;
    int64_t count_ = 0;
    std::vector<double> offsets_;  // capacity kept across windows, so the steady path does not allocate
    double maxPhoneDelay_ = 0;
    double maxInject_ = 0;
    double totalInject_ = 0;
    std::optional<Window> closedWindow_;
};

}  // namespace tovelo
