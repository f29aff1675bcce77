// A Wayland compositor that offers its clients a seat and nothing else, standing for a desktop whose
// compositor lets no client post input through a protocol the receiver speaks. It serves on its own thread.
#pragma once

#include <atomic>
#include <string>
#include <thread>

struct wl_display;

namespace tovelo::testing {

class BareWaylandCompositor {
  public:
    // Listens on the socket at this absolute path.
    explicit BareWaylandCompositor(const std::string& socketPath);
    ~BareWaylandCompositor();
    BareWaylandCompositor(const BareWaylandCompositor&) = delete;
    BareWaylandCompositor& operator=(const BareWaylandCompositor&) = delete;

    bool isListening() const { return listening_; }

  private:
    wl_display* display_ = nullptr;
    bool listening_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tovelo::testing
