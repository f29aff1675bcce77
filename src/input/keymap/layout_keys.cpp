#include "input/keymap/layout_keys.hpp"

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <bit>
#include <memory>
#include <string>

namespace tovelo {
namespace {

constexpr uint32_t evdevOffset = 8;  // XKB key codes are Linux key codes plus 8
constexpr std::size_t maxMasks = 8;  // modifier combinations asked of one level; layouts use one or two

struct ContextDeleter {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct StateDeleter {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

// For each single real modifier, a key that sets it while held (and neither latches nor locks anything).
std::array<std::optional<uint32_t>, 32> modifierKeysOf(xkb_keymap* keymap) {
    std::array<std::optional<uint32_t>, 32> keys;
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap), last = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t code = first; code <= last && code >= evdevOffset; ++code) {
        std::unique_ptr<xkb_state, StateDeleter> state(xkb_state_new(keymap));
        if (!state) break;
        xkb_state_update_key(state.get(), code, XKB_KEY_DOWN);
        const xkb_mod_mask_t held = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
        const xkb_mod_mask_t kept = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LATCHED) |
                                    xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED);
        if (std::popcount(held) != 1 || kept != 0) continue;
        auto& slot = keys[static_cast<std::size_t>(std::countr_zero(held))];
        if (!slot) slot = code - evdevOffset;
    }
    return keys;
}

}  // namespace

std::optional<LayoutKeys> LayoutKeys::fromKeymap(std::string_view keymapText) {
    std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
    if (!context) return std::nullopt;
    // The compositor's keymap may carry a terminating NUL; libxkbcommon wants the text without it.
    while (!keymapText.empty() && keymapText.back() == '\0') keymapText.remove_suffix(1);
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        xkb_keymap_new_from_buffer(context.get(), keymapText.data(), keymapText.size(),
                                   XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return std::nullopt;

    const auto modifierKeys = modifierKeysOf(keymap.get());
    const xkb_mod_index_t lock = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CAPS);
    const xkb_mod_mask_t lockMask = lock == XKB_MOD_INVALID ? 0 : (1u << lock);

    LayoutKeys result;
    std::unordered_map<char32_t, int> costOf;  // modifiers held by the mapping kept so far
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap.get()),
                        last = xkb_keymap_max_keycode(keymap.get());
    for (xkb_keycode_t code = first; code <= last && code >= evdevOffset; ++code) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), code, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap.get(), code, 0, level, &syms) != 1) continue;
            const char32_t codePoint = xkb_keysym_to_utf32(syms[0]);
            // Control characters come from keys such as Return and Tab, which are typed as keys of their own.
            if (codePoint < 0x20 || codePoint == 0x7f) continue;
            std::array<xkb_mod_mask_t, maxMasks> masks{};
            const std::size_t count =
                xkb_keymap_key_get_mods_for_level(keymap.get(), code, 0, level, masks.data(), masks.size());
            for (std::size_t m = 0; m < count; ++m) {
                const xkb_mod_mask_t mask = masks[m];
                if (mask & lockMask) continue;
                LayoutKey key{code - evdevOffset, syms[0], {}};
                bool reachable = true;
                for (xkb_mod_mask_t bits = mask; bits != 0; bits &= bits - 1) {
                    const auto& modifier = modifierKeys[static_cast<std::size_t>(std::countr_zero(bits))];
                    if (!modifier) {
                        reachable = false;
                        break;
                    }
                    key.modifierKeys.push_back(*modifier);
                }
                if (!reachable) continue;
                const int cost = std::popcount(mask);
                const auto known = costOf.find(codePoint);
                if (known != costOf.end() && known->second <= cost) continue;
                costOf[codePoint] = cost;
                result.keys_[codePoint] = std::move(key);
            }
        }
    }
    return result;
}

const LayoutKey* LayoutKeys::find(char32_t codePoint) const {
    const auto found = keys_.find(codePoint);
    return found == keys_.end() ? nullptr : &found->second;
}

}  // namespace tovelo
