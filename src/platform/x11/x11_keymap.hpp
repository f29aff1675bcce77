// The keyboard mapping of an X display as the XKB extension describes it: which key, in which layout group
// and at which shift level, types a keysym, with the modifiers that select that level. Read once per change
// of the mapping; lookups are local.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tovelo {

// A key to press and the real modifiers to hold around it for the wanted level.
struct X11KeyPlace {
    int keycode = 0;
    unsigned int modifiers = 0;  // ShiftMask, Mod5Mask (the third level), ...
};

class X11Keymap {
  public:
    // Reads the mapping; false when the display answers nothing usable.
    bool load(Display* display);

    // The key that types keysym in group (the layout the user has chosen), the fewest modifiers first.
    // Keycodes for which skip answers true are not considered.
    std::optional<X11KeyPlace> find(uint32_t keysym, int group, const std::function<bool(int)>& skip) const;
    // A key that sets the real modifier bit (one of ShiftMask ... Mod5Mask) and does nothing else.
    std::optional<int> modifierKey(unsigned int modifierBit) const;
    // Keycodes with no keysym in any group and no modifier: free to lend to characters.
    std::vector<int> spareKeycodes() const;

    // The first two core columns (group 1, levels 1 and 2) of keycode, to tell the mapping's own changes
    // from ours.
    std::pair<uint32_t, uint32_t> coreLevels(int keycode) const;
    int minKeycode() const { return minKeycode_; }
    int maxKeycode() const { return maxKeycode_; }
    int keysymsPerKeycode() const { return perKeycode_; }
    bool isLoaded() const { return maxKeycode_ > 0; }

  private:
    struct Entry {
        uint32_t keysym;
        int keycode;
        int group;
        unsigned int modifiers;
    };
    int minKeycode_ = 0;
    int maxKeycode_ = 0;
    int perKeycode_ = 0;
    std::vector<uint32_t> core_;            // the core mapping, perKeycode_ columns per keycode
    std::vector<unsigned int> modmap_;      // real modifiers of each keycode
    std::vector<int> groupCount_;           // XKB groups of each keycode
    std::vector<unsigned char> groupInfo_;  // XKB out-of-range group handling of each keycode
    std::vector<Entry> entries_;            // every reachable (keysym, key, group, level) of the map
};

}  // namespace tovelo
