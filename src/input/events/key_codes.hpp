// The receiver's buttons and keys as the codes window systems take: Linux input codes, the numbering every
// Wayland input path shares (wl_pointer buttons, keyboard key codes, KWin's fake input, Mutter's remote
// desktop), and keysyms, which X11 and XKB keymaps share. Every backend's key table is this one.
#pragma once

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>
#include <cstdint>

#include "input/events/event_vocabulary.hpp"

namespace tovelo {

struct KeyCodes {
    uint32_t linuxCode = 0;  // Linux input code
    uint32_t keysym = 0;  // X11 / XKB keysym
};

constexpr uint32_t linuxButton(MouseButton button) {
    switch (button) {
        case MouseButton::left:
            return BTN_LEFT;
        case MouseButton::right:
            return BTN_RIGHT;
        case MouseButton::middle:
            break;
    }
    return BTN_MIDDLE;
}

constexpr KeyCodes keyCodes(KeyboardKey key) {
    switch (key) {
        case KeyboardKey::returnKey:
            return {KEY_ENTER, XKB_KEY_Return};
        case KeyboardKey::tab:
            return {KEY_TAB, XKB_KEY_Tab};
        case KeyboardKey::backspace:
            return {KEY_BACKSPACE, XKB_KEY_BackSpace};
        case KeyboardKey::deleteForward:
            return {KEY_DELETE, XKB_KEY_Delete};
        case KeyboardKey::escape:
            return {KEY_ESC, XKB_KEY_Escape};
        case KeyboardKey::left:
            return {KEY_LEFT, XKB_KEY_Left};
        case KeyboardKey::right:
            return {KEY_RIGHT, XKB_KEY_Right};
        case KeyboardKey::up:
            return {KEY_UP, XKB_KEY_Up};
        case KeyboardKey::down:
            return {KEY_DOWN, XKB_KEY_Down};
        case KeyboardKey::home:
            return {KEY_HOME, XKB_KEY_Home};
        case KeyboardKey::end:
            return {KEY_END, XKB_KEY_End};
        case KeyboardKey::pageUp:
            return {KEY_PAGEUP, XKB_KEY_Prior};
        case KeyboardKey::pageDown:
            break;
    }
    return {KEY_PAGEDOWN, XKB_KEY_Next};
}

constexpr KeyCodes keyCodes(MediaKey key) {
    switch (key) {
        case MediaKey::playPause:
            return {KEY_PLAYPAUSE, XKB_KEY_XF86AudioPlay};
        case MediaKey::next:
            return {KEY_NEXTSONG, XKB_KEY_XF86AudioNext};
        case MediaKey::previous:
            return {KEY_PREVIOUSSONG, XKB_KEY_XF86AudioPrev};
        case MediaKey::volumeUp:
            return {KEY_VOLUMEUP, XKB_KEY_XF86AudioRaiseVolume};
        case MediaKey::volumeDown:
            return {KEY_VOLUMEDOWN, XKB_KEY_XF86AudioLowerVolume};
        case MediaKey::mute:
            break;
    }
    return {KEY_MUTE, XKB_KEY_XF86AudioMute};
}

constexpr uint32_t linuxKey(KeyboardKey key) { return keyCodes(key).linuxCode; }
constexpr uint32_t linuxKey(MediaKey key) { return keyCodes(key).linuxCode; }

// The left-hand modifier keys, in the order they go down around a key stroke.
struct ModifierKey {
    KeyModifiers modifier;
    KeyCodes codes;
};
inline constexpr std::array<ModifierKey, 4> modifierKeys{{
    {KeyModifiers::control, {KEY_LEFTCTRL, XKB_KEY_Control_L}},
    {KeyModifiers::alt, {KEY_LEFTALT, XKB_KEY_Alt_L}},
    {KeyModifiers::super, {KEY_LEFTMETA, XKB_KEY_Super_L}},
    {KeyModifiers::shift, {KEY_LEFTSHIFT, XKB_KEY_Shift_L}},
}};

// The modifier keys held around a key stroke, in press order.
struct LinuxModifierKeys {
    uint32_t codes[4] = {};
    int count = 0;
};

constexpr LinuxModifierKeys linuxModifierKeys(KeyModifiers modifiers) {
    LinuxModifierKeys keys;
    for (const ModifierKey& key : modifierKeys)
        if (modifiers.contains(key.modifier)) keys.codes[keys.count++] = key.codes.linuxCode;
    return keys;
}

}  // namespace tovelo
