// The keyboard mapping of an X display as the XKB extension describes it: which key, in which layout group
// and at which shift level, types a keysym, with the modifiers that select that level. Read once per change
// of the mapping; lookups are local.
#pragma once

#include <X11/Xlib.h>

#include <array>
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

// A key type of four levels chosen by Shift and one other modifier (the third level's, as FOUR_LEVEL has
// it): a spare keycode of this type carries four characters instead of two.
struct X11FourLevelType {
    std::array<unsigned int, 4> modifiers{};  // the real modifiers that select each level
};

// What typing asks of a keymap, so that what to press can be planned without a display.
class X11KeyLookup {
  public:
    virtual ~X11KeyLookup() = default;
    // The key that types keysym in group (the layout the user has chosen), the fewest modifiers first.
    // Keycodes for which skip answers true are not considered.
    virtual std::optional<X11KeyPlace> find(uint32_t keysym, int group,
                                            const std::function<bool(int)>& skip) const = 0;
    // A key that sets the real modifier bit (one of ShiftMask ... Mod5Mask) and does nothing else.
    virtual std::optional<int> modifierKey(unsigned int modifierBit) const = 0;
};

class X11Keymap : public X11KeyLookup {
  public:
    // Reads the mapping; false when the display answers nothing usable.
    bool load(Display* display);

    std::optional<X11KeyPlace> find(uint32_t keysym, int group,
                                    const std::function<bool(int)>& skip) const override;
    std::optional<int> modifierKey(unsigned int modifierBit) const override;
    // Keycodes with no keysym in any group and no modifier: free to lend to characters.
    std::vector<int> spareKeycodes() const;
    // The four-level type, when the keymap has one whose modifiers a key of it can set.
    const std::optional<X11FourLevelType>& fourLevelType() const { return fourLevel_; }
    // The keysyms of keycode's first group by level (NoSymbol where a level is empty; none without groups),
    // to tell the mapping's own changes of a lent keycode from ours.
    std::vector<uint32_t> firstGroupLevels(int keycode) const;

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
    std::vector<uint32_t> core_;                     // the core mapping, perKeycode_ columns per keycode
    std::vector<unsigned int> modmap_;               // real modifiers of each keycode
    std::vector<int> groupCount_;                    // XKB groups of each keycode
    std::vector<unsigned char> groupInfo_;           // XKB out-of-range group handling of each keycode
    std::vector<Entry> entries_;                     // every reachable (keysym, key, group, level) of the map
    std::vector<std::vector<uint32_t>> firstGroup_;  // XKB keysyms of each keycode's first group
    std::optional<X11FourLevelType> fourLevel_;
};

// Makes keycodes keys of the four-level type with the keysyms of rows (by level, 0 where a level stays empty;
// a row of zeros empties its key), in one change of the mapping. The server is grabbed from reading the
// mapping to writing it, so that a change another client makes meanwhile is never written over. False when
// the mapping has no four-level type (any more) or a keycode is out of its range.
bool writeFourLevelKeys(Display* display, const std::vector<std::pair<int, std::vector<uint32_t>>>& rows);

}  // namespace tovelo
