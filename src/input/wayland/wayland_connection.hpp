// One Wayland client connection as the event backends use it: connect, bind what the registry announces,
// round trips, flushing that waits a little on a full socket, and reading what arrived without blocking the
// queue that posts. One rule marks the connection lost: the compositor gone, a protocol error, or a socket
// that stays unwritable past the flush wait; the owner then drops it and connects again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace tovelo {

class WaylandConnection {
  public:
    // Sees each global as the registry announces it; binds what it wants with bind().
    using GlobalHandler = std::function<void(uint32_t name, const char* interface, uint32_t version)>;

    // How long a full socket may hold up posting before the connection counts as lost.
    static constexpr int flushWaitMs = 100;

    // Connects to the display of that name (empty: WAYLAND_DISPLAY or its default) and asks for its globals;
    // they arrive with the first round trip. isLost() says whether it connected.
    WaylandConnection(const std::string& displayName, GlobalHandler onGlobal);
    // Takes a connected socket instead of a display name.
    WaylandConnection(int fd, GlobalHandler onGlobal);
    // Sends what is still queued, then disconnects; the owner destroys its own proxies first.
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return display_; }
    bool isLost() const { return isLost_; }
    // Whether the compositor has withdrawn a global bound here (a manager gone, or the right to use it).
    bool boundGlobalRemoved() const { return boundGlobalRemoved_; }
    // The socket, readable when the compositor sent something or went away; -1 once lost.
    int descriptor() const;

    // Binds a global announced to the handler, at the lower of the offered and the wanted version.
    void* bind(uint32_t name, const wl_interface* interface, uint32_t offered, uint32_t wanted);

    // Waits for the compositor to have handled everything sent so far; false (and lost) when it failed.
    bool roundtrip();
    // The same, giving up at `deadline` (seconds of the monotonic clock): a compositor that does not answer
    // then costs the wait, not the queue for good. Giving up does not mark the connection lost.
    bool roundtrip(double deadline);

    // Sends what is queued, waiting up to waitMs while the socket is full. False (and lost) when the
    // compositor has gone or stays unwritable: events piling up behind a compositor that reads nothing
    // would only overflow the client's buffer later.
    bool flush(int waitMs = flushWaitMs);

    // Reads and handles what the compositor sent, waiting up to timeoutMs for something to arrive unless
    // `enough` already holds after what was queued; requests made while handling events go out at once.
    // False (and lost) when the connection failed.
    bool read(int timeoutMs = 0, const std::function<bool()>& enough = {});

  private:
    struct Listener;
    void listen();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    GlobalHandler onGlobal_;
    bool isLost_ = false;
    std::vector<uint32_t> bound_;  // the names of the globals bound, to notice their removal
    bool boundGlobalRemoved_ = false;
};

}  // namespace tovelo
