// The keyboard layout a Wayland compositor is using, read the way every client learns it: from the keymap
// sent to a keyboard of the seat, again whenever the user switches layouts. The owner dispatches the
// display's events.
#pragma once

#include <memory>
#include <optional>

#include "input/keymap/layout_keys.hpp"

struct wl_seat;
struct wl_keyboard;

namespace tovelo {

class SeatKeymap {
  public:
    // Listens on a seat bound at version 1 or later; the seat must outlive this.
    explicit SeatKeymap(wl_seat* seat);
    ~SeatKeymap();
    SeatKeymap(const SeatKeymap&) = delete;
    SeatKeymap& operator=(const SeatKeymap&) = delete;

    // The keys of the current layout; nothing until the compositor has sent a keymap we could read.
    const LayoutKeys* keys() const { return keys_ ? &*keys_ : nullptr; }

  private:
    struct Listeners;
    wl_seat* seat_;
    wl_keyboard* keyboard_ = nullptr;
    std::optional<LayoutKeys> keys_;
};

}  // namespace tovelo
