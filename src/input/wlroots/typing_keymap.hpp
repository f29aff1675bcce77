// The keymap of the receiver's virtual keyboard. Modifiers, special keys and media keys sit at their usual
// Linux key codes; every other key code is lent to a character, so any character is typed by a key of its own
// whatever layout the user has, and a character that has no key yet takes the key of the one used longest
// ago.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovelo {

class TypingKeymap {
  public:
    // Fails (nothing) only when libxkbcommon cannot be set up.
    static std::unique_ptr<TypingKeymap> make();
    ~TypingKeymap();
    TypingKeymap(const TypingKeymap&) = delete;
    TypingKeymap& operator=(const TypingKeymap&) = delete;

    // The key codes that type the code points, in order, lending keys as needed. Answers whether the keymap
    // changed (it must then be sent again before the keys). A text with more distinct code points than there
    // are keys to lend gets none: codes is left empty.
    bool lendKeys(std::u32string_view codePoints, std::vector<uint32_t>& codes);

    // The keymap in the text format of XKB, as libxkbcommon writes it.
    const std::string& text() const { return text_; }

    // Masks of the keymap's real modifiers for the modifier keys held.
    uint32_t modifierMask(bool shift, bool control, bool alt, bool super) const;

    std::size_t lendableKeys() const { return slots_.size(); }

  private:
    struct Slot {
        uint32_t keycode = 0;  // XKB key code
        char32_t codePoint = 0;
        uint64_t lastUse = 0;
        bool isLent = false;
    };
    struct Xkb;

    explicit TypingKeymap(std::unique_ptr<Xkb> xkb);
    bool compile();

    std::unique_ptr<Xkb> xkb_;
    std::vector<Slot> slots_;
    std::unordered_map<char32_t, std::size_t> slotOf_;
    uint64_t useCounter_ = 0;
    std::string text_;
    uint32_t shiftMask_ = 0, controlMask_ = 0, altMask_ = 0, superMask_ = 0;
};

}  // namespace tovelo
