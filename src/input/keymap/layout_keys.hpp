// Which keys of the user's active keyboard layout type which characters. Desktops whose input path takes key
// codes (KWin's fake input, Mutter's remote desktop) type through the layout the user has; this answers, for
// a character, the key and the modifier keys to hold, or that the layout has no key for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovelo {

struct LayoutKey {
    uint32_t keyCode = 0;                // Linux key code
    uint32_t keysym = 0;                 // what the key gives at that level
    std::vector<uint32_t> modifierKeys;  // Linux key codes to hold around it, in press order
    friend bool operator==(const LayoutKey&, const LayoutKey&) = default;
};

class LayoutKeys {
  public:
    // The keys of the first layout (group) of a keymap in the text format of XKB, as compositors send it to
    // their clients; nothing when the text does not compile.
    static std::optional<LayoutKeys> fromKeymap(std::string_view keymapText);

    // The key that types the code point with no modifier held by the user, or nothing. Characters that need
    // Caps Lock, or a modifier no key of the layout sets, count as absent.
    const LayoutKey* find(char32_t codePoint) const;

    std::size_t size() const { return keys_.size(); }

  private:
    std::unordered_map<char32_t, LayoutKey> keys_;
};

}  // namespace tovelo
