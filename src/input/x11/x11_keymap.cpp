#include "input/x11/x11_keymap.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bit>

namespace tovelo {
namespace {

// The group a key with count groups uses when the keyboard is in group, as XKB decides it.
int effectiveGroup(int group, int count, unsigned char info) {
    if (count <= 0) return -1;
    if (group < count) return group;
    switch (XkbOutOfRangeGroupAction(info)) {
        case XkbRedirectIntoRange: {
            const int redirected = XkbOutOfRangeGroupNumber(info);
            return redirected < count ? redirected : 0;
        }
        case XkbClampIntoRange:
            return count - 1;
        default:
            return group % count;
    }
}

// The modifiers that select level of type: the smallest set that does not rely on a lock.
std::optional<unsigned int> modifiersForLevel(const XkbKeyTypeRec& type, int level) {
    if (level == 0) return 0u;
    std::optional<unsigned int> best;
    for (int i = 0; i < type.map_count; ++i) {
        const XkbKTMapEntryRec& entry = type.map[i];
        if (!entry.active || entry.level != level) continue;
        const unsigned int mask = entry.mods.mask;
        if (mask == 0 || (mask & (LockMask | Mod2Mask))) continue;  // Caps Lock and Num Lock are the user's
        if (!best || std::popcount(mask) < std::popcount(*best)) best = mask;
    }
    return best;
}

// Whether type chooses four levels by Shift and one other real modifier, as FOUR_LEVEL does: nothing for
// neither, Shift for the second, the other for the third, both for the fourth; what it sets is filled in.
bool isFourLevelType(const XkbKeyTypeRec& type, X11FourLevelType& found) {
    if (type.num_levels != 4 || type.preserve) return false;
    const unsigned int other = type.mods.mask & ~static_cast<unsigned int>(ShiftMask);
    if (!(type.mods.mask & ShiftMask) || std::popcount(other) != 1 ||
        (other & (LockMask | ControlMask | Mod2Mask)))
        return false;
    const unsigned int wanted[4] = {0, ShiftMask, other, ShiftMask | other};
    int matched = 0;
    for (int i = 0; i < type.map_count; ++i) {
        const XkbKTMapEntryRec& entry = type.map[i];
        if (!entry.active) continue;
        if (entry.level < 1 || entry.level > 3 || entry.mods.mask != wanted[entry.level]) return false;
        ++matched;
    }
    if (matched != 3) return false;
    for (int level = 0; level < 4; ++level) found.modifiers[static_cast<std::size_t>(level)] = wanted[level];
    return true;
}

// The index of the keymap's first four-level type, with what it sets in found.
std::optional<int> findFourLevelType(const XkbDescRec* xkb, X11FourLevelType& found) {
    for (int index = 0; xkb && xkb->map && index < xkb->map->num_types; ++index)
        if (isFourLevelType(xkb->map->types[index], found)) return index;
    return std::nullopt;
}

}  // namespace

bool X11Keymap::load(Display* display) {
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!xkb || !xkb->map) {
        if (xkb) XkbFreeKeyboard(xkb, 0, True);
        return false;
    }
    minKeycode_ = xkb->min_key_code;
    maxKeycode_ = xkb->max_key_code;
    const auto count = static_cast<std::size_t>(maxKeycode_ - minKeycode_ + 1);
    modmap_.assign(count, 0);
    groupCount_.assign(count, 0);
    groupInfo_.assign(count, 0);
    entries_.clear();
    firstGroup_.assign(count, {});
    fourLevel_.reset();
    if (X11FourLevelType found; findFourLevelType(xkb, found)) fourLevel_ = found;
    for (int keycode = minKeycode_; keycode <= maxKeycode_; ++keycode) {
        const auto index = static_cast<std::size_t>(keycode - minKeycode_);
        modmap_[index] = xkb->map->modmap ? xkb->map->modmap[keycode] : 0;
        const int groups = XkbKeyNumGroups(xkb, keycode);
        groupCount_[index] = groups;
        groupInfo_[index] = XkbKeyGroupInfo(xkb, keycode);
        for (int group = 0; group < groups; ++group) {
            const XkbKeyTypeRec* type = XkbKeyKeyType(xkb, keycode, group);
            const int width = XkbKeyGroupWidth(xkb, keycode, group);
            for (int level = 0; level < width; ++level) {
                const KeySym keysym = XkbKeySymEntry(xkb, keycode, level, group);
                if (group == 0) firstGroup_[index].push_back(static_cast<uint32_t>(keysym));
                if (keysym == NoSymbol) continue;
                if (const auto modifiers = modifiersForLevel(*type, level))
                    entries_.push_back({static_cast<uint32_t>(keysym), keycode, group, *modifiers});
            }
        }
    }
    XkbFreeKeyboard(xkb, 0, True);

    int perKeycode = 0;
    KeySym* core =
        XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode_), static_cast<int>(count), &perKeycode);
    if (!core) return false;
    perKeycode_ = perKeycode;
    core_.assign(core, core + count * static_cast<std::size_t>(perKeycode));
    XFree(core);
    // Lending four levels needs a key for each modifier that selects them.
    if (fourLevel_)
        for (unsigned int bit = ShiftMask; bit <= Mod5Mask; bit <<= 1)
            if ((fourLevel_->modifiers[3] & bit) && !modifierKey(bit)) fourLevel_.reset();
    return true;
}

std::optional<X11KeyPlace> X11Keymap::find(uint32_t keysym, int group,
                                           const std::function<bool(int)>& skip) const {
    std::optional<X11KeyPlace> best;
    for (const Entry& entry : entries_) {
        if (entry.keysym != keysym) continue;
        const auto index = static_cast<std::size_t>(entry.keycode - minKeycode_);
        if (effectiveGroup(group, groupCount_[index], groupInfo_[index]) != entry.group) continue;
        if (skip && skip(entry.keycode)) continue;
        bool reachable = true;
        for (unsigned int bit = ShiftMask; bit <= Mod5Mask && reachable; bit <<= 1)
            if ((entry.modifiers & bit) && !modifierKey(bit)) reachable = false;
        if (!reachable) continue;
        if (!best || std::popcount(entry.modifiers) < std::popcount(best->modifiers))
            best = X11KeyPlace{entry.keycode, entry.modifiers};
        if (best->modifiers == 0) break;
    }
    return best;
}

std::optional<int> X11Keymap::modifierKey(unsigned int modifierBit) const {
    // Keys that only set a modifier while held, in the order a keyboard is likely to have them.
    static constexpr KeySym plainModifiers[] = {
        XK_Shift_L, XK_Shift_R, XK_Control_L,        XK_Control_R,       XK_Alt_L,
        XK_Alt_R,   XK_Meta_L,  XK_Meta_R,           XK_Super_L,         XK_Super_R,
        XK_Hyper_L, XK_Hyper_R, XK_ISO_Level3_Shift, XK_ISO_Level5_Shift};
    if (perKeycode_ == 0) return std::nullopt;
    for (KeySym wanted : plainModifiers) {
        for (int keycode = minKeycode_; keycode <= maxKeycode_; ++keycode) {
            const auto index = static_cast<std::size_t>(keycode - minKeycode_);
            if ((modmap_[index] & modifierBit) &&
                core_[index * static_cast<std::size_t>(perKeycode_)] == wanted)
                return keycode;
        }
    }
    return std::nullopt;
}

std::vector<int> X11Keymap::spareKeycodes() const {
    std::vector<int> spares;
    for (int keycode = minKeycode_; keycode <= maxKeycode_ && perKeycode_ > 0; ++keycode) {
        const auto index = static_cast<std::size_t>(keycode - minKeycode_);
        if (modmap_[index] != 0) continue;
        bool empty = true;
        for (int column = 0; column < perKeycode_ && empty; ++column)
            empty = core_[index * static_cast<std::size_t>(perKeycode_) + static_cast<std::size_t>(column)] ==
                    NoSymbol;
        if (empty) spares.push_back(keycode);
    }
    return spares;
}

std::vector<uint32_t> X11Keymap::firstGroupLevels(int keycode) const {
    if (keycode < minKeycode_ || keycode > maxKeycode_) return {};
    return firstGroup_[static_cast<std::size_t>(keycode - minKeycode_)];
}

std::pair<uint32_t, uint32_t> X11Keymap::coreLevels(int keycode) const {
    if (keycode < minKeycode_ || keycode > maxKeycode_ || perKeycode_ == 0) return {0, 0};
    const auto row = static_cast<std::size_t>(keycode - minKeycode_) * static_cast<std::size_t>(perKeycode_);
    return {static_cast<uint32_t>(core_[row]), perKeycode_ > 1 ? static_cast<uint32_t>(core_[row + 1]) : 0};
}

bool writeFourLevelKeys(Display* display, const std::vector<std::pair<int, std::vector<uint32_t>>>& rows) {
    if (rows.empty()) return true;
    XGrabServer(display);
    // The key actions too: changing a key's groups resizes its actions here, and newer libX11 reads them
    // whether or not they were fetched. They are not sent back: the server resizes its own actions of a
    // key along with the symbols it is sent for it.
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask, XkbUseCoreKbd);
    bool written = false;
    X11FourLevelType unused;
    const std::optional<int> fourLevel = findFourLevelType(xkb, unused);
    if (fourLevel) {
        int first = xkb->max_key_code, last = xkb->min_key_code;
        bool fits = true;
        for (const auto& [keycode, keysyms] : rows) {
            if (keycode < xkb->min_key_code || keycode > xkb->max_key_code) {
                fits = false;
                break;
            }
            const auto key = static_cast<KeyCode>(keycode);
            const bool empty =
                std::all_of(keysyms.begin(), keysyms.end(), [](uint32_t keysym) { return keysym == 0; });
            int types[XkbNumKbdGroups] = {*fourLevel, *fourLevel, *fourLevel, *fourLevel};
            XkbMapChangesRec ignored{};
            if (XkbChangeTypesOfKey(xkb, key, empty ? 0 : 1, XkbGroup1Mask, types, &ignored) != Success) {
                fits = false;
                break;
            }
            if (!empty) {
                KeySym* out = XkbKeySymsPtr(xkb, key);
                for (std::size_t level = 0; level < 4; ++level)
                    out[level] = level < keysyms.size() ? keysyms[level] : NoSymbol;
            }
            first = std::min(first, keycode);
            last = std::max(last, keycode);
        }
        if (fits) {
            // The keys between the first and the last go out as just read: unchanged.
            XkbMapChangesRec changes{};
            changes.changed = XkbKeySymsMask;
            changes.first_key_sym = static_cast<KeyCode>(first);
            changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
            written = XkbChangeMap(display, xkb, &changes);
        }
    }
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    XUngrabServer(display);
    XSync(display, False);
    return written;
}

}  // namespace tovelo
