// Spare keycodes (ones the keymap leaves empty) lent to characters the keymap lacks. X clients read
// the keymap lazily, so a keycode keeps its character for a while after its last use: it is only
// bound to another character once it has rested rebindSettle seconds, and the whole pool is given
// back to the keymap when typing has been quiet for the restore delay (decided by the caller).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tovelo {

class X11KeycodePool {
  public:
    struct Lease {
        int keycode = 0;
        bool needsBinding = false;  // the keycode must be bound to the keysym before use
    };

    X11KeycodePool(std::vector<int> spareKeycodes, double rebindSettle);

    // A keycode for keysym at now: the one already bound to it, else an unbound spare, else the
    // spare unused the longest if it has rested. Nothing when every spare was used too recently
    // (retryAt() says when one will be free) or there are no spares at all.
    std::optional<Lease> acquire(uint32_t keysym, double now);
    double retryAt() const;

    bool isSpare(int keycode) const;
    bool hasBindings() const;
    double lastUse() const { return lastUse_; }
    // Forgets every binding and returns the keycodes that were bound.
    std::vector<int> takeBindings();

  private:
    struct Slot {
        int keycode;
        std::optional<uint32_t> keysym;
        double lastUse;
    };
    std::vector<Slot> slots_;
    double rebindSettle_;
    double lastUse_ = 0;
};

}  // namespace tovelo
