#include "input/wlroots/typing_keymap.hpp"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "input/events/key_codes.hpp"

namespace tovelo {
namespace {

// XKB key codes are Linux key codes plus 8.
constexpr uint32_t xkbOffset = 8;
constexpr uint32_t firstKeycode = 9;   // Linux code 0 is reserved
constexpr uint32_t lastKeycode = 255;  // X clients under Xwayland see no higher key codes

// The keys that keep their usual Linux codes: the modifiers, every named key and every media key.
constexpr auto fixedKeys = [] {
    std::array<KeyCodes, modifierKeys.size() + allKeyboardKeys.size() + allMediaKeys.size()> keys{};
    std::size_t n = 0;
    for (const ModifierKey& key : modifierKeys) keys[n++] = key.codes;
    for (KeyboardKey key : allKeyboardKeys) keys[n++] = keyCodes(key);
    for (MediaKey key : allMediaKeys) keys[n++] = keyCodes(key);
    return keys;
}();

bool isFixedKeycode(uint32_t keycode) {
    return std::any_of(fixedKeys.begin(), fixedKeys.end(),
                       [&](const KeyCodes& k) { return k.linuxCode + xkbOffset == keycode; });
}

std::string keyName(uint32_t keycode) {
    char name[8];
    std::snprintf(name, sizeof name, "<I%03u>", keycode);
    return name;
}

// The keysym that types a code point. Control characters get their Unicode keysym rather than the editing key
// of the same value (BackSpace, Return, …), so typing one never edits.
xkb_keysym_t keysymOf(char32_t codePoint) {
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0)) return 0x01000000 + codePoint;
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(codePoint);
    return keysym == XKB_KEY_NoSymbol ? 0x01000000 + codePoint : keysym;
}

}  // namespace

struct TypingKeymap::Xkb {
    xkb_context* context = nullptr;
    ~Xkb() {
        if (context) xkb_context_unref(context);
    }
};

std::unique_ptr<TypingKeymap> TypingKeymap::make() {
    auto xkb = std::make_unique<Xkb>();
    // No include paths: the keymap is complete in itself and must not depend on the system's XKB files.
    xkb->context = xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!xkb->context) return nullptr;
    std::unique_ptr<TypingKeymap> keymap(new TypingKeymap(std::move(xkb)));
    if (!keymap->compile()) return nullptr;
    return keymap;
}

TypingKeymap::TypingKeymap(std::unique_ptr<Xkb> xkb) : xkb_(std::move(xkb)) {
    for (uint32_t keycode = firstKeycode; keycode <= lastKeycode; ++keycode)
        if (!isFixedKeycode(keycode)) slots_.push_back({keycode});
    // Printable ASCII is lent from the start, so ordinary text never changes the keymap.
    for (char32_t c = 0x20; c < 0x7F && c - 0x20 < slots_.size(); ++c) {
        Slot& slot = slots_[c - 0x20];
        slot.codePoint = c;
        slot.isLent = true;
        slotOf_[c] = c - 0x20;
    }
}

TypingKeymap::~TypingKeymap() = default;

bool TypingKeymap::lendKeys(std::u32string_view codePoints, std::vector<uint32_t>& codes) {
    codes.clear();
    bool changed = false;
    const uint64_t use = ++useCounter_;
    for (char32_t codePoint : codePoints) {
        auto found = slotOf_.find(codePoint);
        if (found == slotOf_.end()) {
            // A free key, else the one whose character was used longest ago (never one of this text).
            auto victim = std::min_element(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) {
                if (a.isLent != b.isLent) return !a.isLent;
                return a.lastUse < b.lastUse;
            });
            if (victim == slots_.end() || (victim->isLent && victim->lastUse == use)) {
                codes.clear();
                break;
            }
            if (victim->isLent) slotOf_.erase(victim->codePoint);
            victim->codePoint = codePoint;
            victim->isLent = true;
            found = slotOf_.emplace(codePoint, static_cast<std::size_t>(victim - slots_.begin())).first;
            changed = true;
        }
        Slot& slot = slots_[found->second];
        slot.lastUse = use;
        codes.push_back(slot.keycode - xkbOffset);
    }
    if (changed && !compile()) codes.clear();
    return changed;
}

uint32_t TypingKeymap::modifierMask(bool shift, bool control, bool alt, bool super) const {
    return (shift ? shiftMask_ : 0) | (control ? controlMask_ : 0) | (alt ? altMask_ : 0) |
           (super ? superMask_ : 0);
}

bool TypingKeymap::compile() {
    std::string source = "xkb_keymap {\nxkb_keycodes \"tovelo\" {\n  minimum = 8;\n  maximum = 255;\n";
    for (uint32_t keycode = firstKeycode; keycode <= lastKeycode; ++keycode)
        source += "  " + keyName(keycode) + " = " + std::to_string(keycode) + ";\n";
    source +=
        "};\n"
        "xkb_types \"tovelo\" {\n"
        "  virtual_modifiers Alt,Super;\n"
        "  type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
        "};\n"
        "xkb_compat \"tovelo\" {\n"
        "  virtual_modifiers Alt,Super;\n"
        "  interpret Shift_L { action = SetMods(modifiers = Shift); };\n"
        "  interpret Control_L { action = SetMods(modifiers = Control); };\n"
        "  interpret Alt_L { virtualModifier = Alt; action = SetMods(modifiers = modMapMods); };\n"
        "  interpret Super_L { virtualModifier = Super; action = SetMods(modifiers = modMapMods); };\n"
        "};\n"
        "xkb_symbols \"tovelo\" {\n";
    // One level only: no modifier, held by the user or by us, turns a character into another.
    char name[64];
    for (const KeyCodes& k : fixedKeys) {
        xkb_keysym_get_name(k.keysym, name, sizeof name);
        source += "  key " + keyName(k.linuxCode + xkbOffset) + " { type = \"ONE_LEVEL\", [ " + name + " ] };\n";
    }
    for (const Slot& slot : slots_) {
        if (!slot.isLent) continue;
        xkb_keysym_get_name(keysymOf(slot.codePoint), name, sizeof name);
        source += "  key " + keyName(slot.keycode) + " { type = \"ONE_LEVEL\", [ " + name + " ] };\n";
    }
    source += "  modifier_map Shift { " + keyName(KEY_LEFTSHIFT + xkbOffset) + " };\n";
    source += "  modifier_map Control { " + keyName(KEY_LEFTCTRL + xkbOffset) + " };\n";
    source += "  modifier_map Mod1 { " + keyName(KEY_LEFTALT + xkbOffset) + " };\n";
    source += "  modifier_map Mod4 { " + keyName(KEY_LEFTMETA + xkbOffset) + " };\n";
    source += "};\n};\n";

    xkb_keymap* keymap = xkb_keymap_new_from_string(xkb_->context, source.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return false;
    char* written = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const auto maskOf = [keymap](const char* modifier) -> uint32_t {
        const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, modifier);
        return index == XKB_MOD_INVALID ? 0 : 1u << index;
    };
    shiftMask_ = maskOf(XKB_MOD_NAME_SHIFT);
    controlMask_ = maskOf(XKB_MOD_NAME_CTRL);
    altMask_ = maskOf(XKB_MOD_NAME_ALT);
    superMask_ = maskOf(XKB_MOD_NAME_LOGO);
    xkb_keymap_unref(keymap);
    if (!written) return false;
    text_ = written;
    std::free(written);
    return true;
}

}  // namespace tovelo
