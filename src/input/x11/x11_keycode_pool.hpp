// Spare keycodes (ones the keymap leaves empty) lent to characters the keymap lacks. Each spare keycode
// offers one slot per shift level (two, or four where the keymap has a four-level type), so one keycode
// carries a character plain, one with Shift, and so on. X clients read
// the keymap when they are told it changed, each at its own pace, so a slot keeps its character for a
// generous quiet time after its last use: it is only bound to another character, least recently used
// first, once nobody can still be reading a key press of its old one. When typing has been quiet for the
// restore delay (decided by the caller), the whole pool is given back to the keymap.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tovelo {

class X11KeycodePool {
  public:
    struct Lease {
        int keycode = 0;
        int level = 0;              // 0 plain, 1 with Shift, 2 and 3 the third level without and with Shift
        bool needsBinding = false;  // the slot must be bound to the keysym before use
    };

    X11KeycodePool(std::vector<int> spareKeycodes, int levels, double quietTime);

    // A slot for keysym at now: the one already bound to it, else an unbound slot, else the slot unused
    // the longest if it has rested for the quiet time. A slot taken at now itself is never taken again at
    // now: it is bound for a key press still to come. Nothing when every slot was used too recently
    // (retryAt() says when one will be free) or there are no spares at all.
    std::optional<Lease> acquire(uint32_t keysym, double now);
    // Notes that the slot at keycode and level was pressed at now: its rest starts again.
    void noteUse(int keycode, int level, double now);
    // The slot bound to keysym, without using it.
    std::optional<Lease> find(uint32_t keysym) const;
    double retryAt() const;

    bool isSpare(int keycode) const;
    bool hasBindings() const;
    double lastUse() const { return lastUse_; }
    // The keysyms bound to the levels of keycode (0 where a level is free), to write as its keymap row.
    std::vector<uint32_t> rowOf(int keycode) const;
    // Forgets every binding and returns the keycodes that were bound.
    std::vector<int> takeBindings();
    const std::vector<int>& spareKeycodes() const { return keycodes_; }
    int levels() const { return levels_; }

  private:
    struct Slot {
        int keycode;
        int level;
        std::optional<uint32_t> keysym;
        double lastUse;
    };
    std::vector<int> keycodes_;
    std::vector<Slot> slots_;
    int levels_;
    double quietTime_;
    double lastUse_ = 0;
};

}  // namespace tovelo
