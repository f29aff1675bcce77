#include "input/key_chords.hpp"

namespace tovelo {
namespace {

SpecialKey specialKeyOf(KeyboardKey key) {
    switch (key) {
        case KeyboardKey::returnKey:
            return SpecialKey::returnKey;
        case KeyboardKey::backspace:
            return SpecialKey::backspace;
        case KeyboardKey::escape:
            return SpecialKey::escape;
        case KeyboardKey::tab:
            return SpecialKey::tab;
        case KeyboardKey::left:
            return SpecialKey::left;
        case KeyboardKey::right:
            return SpecialKey::right;
        case KeyboardKey::up:
            return SpecialKey::up;
        case KeyboardKey::down:
            break;
    }
    return SpecialKey::down;
}

// Command is the key a Linux keyboard calls Super, Option the one it calls Alt; unknown bits are ignored.
ModifierSet modifierSetOf(KeyModifiers modifiers) {
    ModifierSet set;
    if (modifiers.contains(KeyModifiers::shift)) set.bits |= ModifierSet::shift;
    if (modifiers.contains(KeyModifiers::control)) set.bits |= ModifierSet::control;
    if (modifiers.contains(KeyModifiers::option)) set.bits |= ModifierSet::alt;
    if (modifiers.contains(KeyModifiers::command)) set.bits |= ModifierSet::super;
    return set;
}

}  // namespace

std::vector<KeyStroke> strokesForKey(KeyboardKey key, KeyModifiers modifiers) {
    return {KeyStroke{specialKeyOf(key), modifierSetOf(modifiers)}};
}

}  // namespace tovelo
