// The virtual keyboard's keymap, read back through libxkbcommon as an application would read it.
#include "input/events/key_codes.hpp"
#include "input/wlroots/typing_keymap.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>

namespace tovelo {
namespace {

// The keymap as an application compiles it, and what a key types under the given modifier mask.
class ReadKeymap {
  public:
    explicit ReadKeymap(const std::string& text) {
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        keymap_ = xkb_keymap_new_from_string(context_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (keymap_) state_ = xkb_state_new(keymap_);
    }
    ~ReadKeymap() {
        if (state_) xkb_state_unref(state_);
        if (keymap_) xkb_keymap_unref(keymap_);
        xkb_context_unref(context_);
    }
    bool isValid() const { return state_ != nullptr; }
    std::string keysym(uint32_t linuxCode, uint32_t modifiers = 0) {
        xkb_state_update_mask(state_, modifiers, 0, 0, 0, 0, 0);
        char name[64];
        xkb_keysym_get_name(xkb_state_key_get_one_sym(state_, linuxCode + 8), name, sizeof name);
        return name;
    }
    std::string text(uint32_t linuxCode, uint32_t modifiers = 0) {
        xkb_state_update_mask(state_, modifiers, 0, 0, 0, 0, 0);
        char utf8[16];
        xkb_state_key_get_utf8(state_, linuxCode + 8, utf8, sizeof utf8);
        return utf8;
    }
    uint32_t mask(const char* modifier) const { return 1u << xkb_keymap_mod_get_index(keymap_, modifier); }

  private:
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
};

TEST(TypingKeymap, OrdinaryTextNeedsNoNewKeymapAndModifiersNeverChangeIt) {
    auto keymap = TypingKeymap::make();
    ASSERT_TRUE(keymap);
    ReadKeymap read(keymap->text());
    ASSERT_TRUE(read.isValid());
    std::vector<uint32_t> codes;
    const std::u32string text = U"Az 9~";
    EXPECT_FALSE(keymap->lendKeys(text, codes));
    ASSERT_EQ(codes.size(), text.size());
    const uint32_t held = keymap->modifierMask(true, true, true, true);
    EXPECT_EQ(held, read.mask(XKB_MOD_NAME_SHIFT) | read.mask(XKB_MOD_NAME_CTRL) |
                        read.mask(XKB_MOD_NAME_ALT) | read.mask(XKB_MOD_NAME_LOGO));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string expected(1, static_cast<char>(text[i]));
        EXPECT_EQ(read.text(codes[i]), expected);
        EXPECT_EQ(read.text(codes[i], read.mask(XKB_MOD_NAME_SHIFT)), expected);
    }
}

TEST(TypingKeymap, FixedKeysSitAtTheirLinuxCodes) {
    auto keymap = TypingKeymap::make();
    ReadKeymap read(keymap->text());
    const std::pair<uint32_t, const char*> cases[] = {
        {linuxModifierKeys(KeyModifiers::shift).codes[0], "Shift_L"},
        {linuxModifierKeys(KeyModifiers::control).codes[0], "Control_L"},
        {linuxModifierKeys(KeyModifiers::alt).codes[0], "Alt_L"},
        {linuxModifierKeys(KeyModifiers::super).codes[0], "Super_L"},
        {linuxKey(KeyboardKey::returnKey), "Return"},
        {linuxKey(KeyboardKey::pageUp), "Prior"},
        {linuxKey(MediaKey::playPause), "XF86AudioPlay"},
        {linuxKey(MediaKey::mute), "XF86AudioMute"},
    };
    for (const auto& [code, keysym] : cases) EXPECT_EQ(read.keysym(code), keysym);
    EXPECT_EQ(linuxKey(KeyboardKey::returnKey), 28u);  // KEY_ENTER
}

TEST(TypingKeymap, LendsKeysToNewCharactersAndTakesBackTheLeastRecentlyUsed) {
    auto keymap = TypingKeymap::make();
    std::vector<uint32_t> codes;
    EXPECT_TRUE(keymap->lendKeys(U"中", codes));
    ASSERT_EQ(codes.size(), 1u);
    const uint32_t middle = codes[0];
    EXPECT_EQ(ReadKeymap(keymap->text()).text(middle), "中");
    EXPECT_FALSE(keymap->lendKeys(U"中", codes));
    EXPECT_EQ(codes[0], middle);

    // Fill every key with other characters while typing 中 now and then: it keeps its key, "a" (unused since
    // the start) loses its own.
    std::vector<uint32_t> ignored;
    for (char32_t c = 0x3041; c < 0x3041 + keymap->lendableKeys(); ++c) {
        keymap->lendKeys(std::u32string(1, c), ignored);
        if (c % 16 == 0) keymap->lendKeys(U"中", ignored);
    }
    keymap->lendKeys(U"中", codes);
    EXPECT_EQ(codes[0], middle);
    EXPECT_TRUE(keymap->lendKeys(U"a", codes));
    ReadKeymap read(keymap->text());
    EXPECT_EQ(read.text(codes[0]), "a");
    EXPECT_EQ(read.text(middle), "中");
}

TEST(TypingKeymap, MultiCodePointCharactersAndControlCharacters) {
    auto keymap = TypingKeymap::make();
    std::vector<uint32_t> codes;
    keymap->lendKeys(U"\u25CC\u0301\U0001F600\b", codes);
    ASSERT_EQ(codes.size(), 4u);
    ReadKeymap read(keymap->text());
    EXPECT_EQ(read.text(codes[0]) + read.text(codes[1]) + read.text(codes[2]), "◌́😀");
    // A control character never becomes the editing key of the same value.
    EXPECT_NE(read.keysym(codes[3]), "BackSpace");
}

TEST(TypingKeymap, ATextWithMoreCharactersThanKeysGetsNone) {
    auto keymap = TypingKeymap::make();
    std::u32string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + keymap->lendableKeys() + 1; ++c) text += c;
    std::vector<uint32_t> codes = {1};
    keymap->lendKeys(text, codes);
    EXPECT_TRUE(codes.empty());
    // It stays usable.
    keymap->lendKeys(U"b中", codes);
    EXPECT_EQ(codes.size(), 2u);
}

}  // namespace
}  // namespace tovelo
