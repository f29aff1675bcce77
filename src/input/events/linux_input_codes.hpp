// The receiver's buttons and keys as Linux input codes, the numbering every Wayland input path shares
// (wl_pointer buttons, keyboard key codes, KWin's fake input, Mutter's remote desktop).
#pragma once

#include <linux/input-event-codes.h>

#include <cstdint>

#include "input/events/event_vocabulary.hpp"

namespace tovelo {

constexpr uint32_t linuxButton(PointerButton button) {
    switch (button) {
        case PointerButton::left:
            return BTN_LEFT;
        case PointerButton::right:
            return BTN_RIGHT;
        case PointerButton::middle:
            break;
    }
    return BTN_MIDDLE;
}

constexpr uint32_t linuxKey(SpecialKey key) {
    switch (key) {
        case SpecialKey::returnKey:
            return KEY_ENTER;
        case SpecialKey::tab:
            return KEY_TAB;
        case SpecialKey::backspace:
            return KEY_BACKSPACE;
        case SpecialKey::deleteForward:
            return KEY_DELETE;
        case SpecialKey::escape:
            return KEY_ESC;
        case SpecialKey::left:
            return KEY_LEFT;
        case SpecialKey::right:
            return KEY_RIGHT;
        case SpecialKey::up:
            return KEY_UP;
        case SpecialKey::down:
            return KEY_DOWN;
        case SpecialKey::home:
            return KEY_HOME;
        case SpecialKey::end:
            return KEY_END;
        case SpecialKey::pageUp:
            return KEY_PAGEUP;
        case SpecialKey::pageDown:
            break;
    }
    return KEY_PAGEDOWN;
}

constexpr uint32_t linuxKey(MediaKeyKind key) {
    switch (key) {
        case MediaKeyKind::playPause:
            return KEY_PLAYPAUSE;
        case MediaKeyKind::next:
            return KEY_NEXTSONG;
        case MediaKeyKind::previous:
            return KEY_PREVIOUSSONG;
        case MediaKeyKind::volumeUp:
            return KEY_VOLUMEUP;
        case MediaKeyKind::volumeDown:
            return KEY_VOLUMEDOWN;
        case MediaKeyKind::mute:
            break;
    }
    return KEY_MUTE;
}

// The left-hand modifier keys held around a key stroke, in press order.
struct LinuxModifierKeys {
    uint32_t codes[4] = {};
    int count = 0;
};

constexpr LinuxModifierKeys linuxModifierKeys(ModifierSet modifiers) {
    LinuxModifierKeys keys;
    if (modifiers.has(ModifierSet::control)) keys.codes[keys.count++] = KEY_LEFTCTRL;
    if (modifiers.has(ModifierSet::alt)) keys.codes[keys.count++] = KEY_LEFTALT;
    if (modifiers.has(ModifierSet::super)) keys.codes[keys.count++] = KEY_LEFTMETA;
    if (modifiers.has(ModifierSet::shift)) keys.codes[keys.count++] = KEY_LEFTSHIFT;
    return keys;
}

}  // namespace tovelo
