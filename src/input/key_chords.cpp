#include "input/key_chords.hpp"

#include <algorithm>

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

constexpr ModifierSet none{};
constexpr ModifierSet control{ModifierSet::control};
constexpr ModifierSet shift{ModifierSet::shift};

// The phone's editing chords are those of its own platform: Option moves by words, Command to the ends of
// lines and of the document. Sent as Alt and Super they would mean "Back" in browsers and window tiling on
// Linux desktops, so each becomes the chord Linux applications use for the same edit. With Shift (to
// select), the translation keeps Shift; a chord not listed passes through as it is.
struct Chord {
    KeyboardKey key;
    KeyModifiers modifiers;  // without Shift
    std::vector<KeyStroke> strokes;
};

const std::vector<Chord>& editingChords() {
    static const std::vector<Chord> chords = {
        {KeyboardKey::left, KeyModifiers::option, {{SpecialKey::left, control}}},            // word left
        {KeyboardKey::right, KeyModifiers::option, {{SpecialKey::right, control}}},          // word right
        {KeyboardKey::up, KeyModifiers::option, {{SpecialKey::up, control}}},                // paragraph up
        {KeyboardKey::down, KeyModifiers::option, {{SpecialKey::down, control}}},            // paragraph down
        {KeyboardKey::left, KeyModifiers::command, {{SpecialKey::home, none}}},              // line start
        {KeyboardKey::right, KeyModifiers::command, {{SpecialKey::end, none}}},              // line end
        {KeyboardKey::up, KeyModifiers::command, {{SpecialKey::home, control}}},             // document start
        {KeyboardKey::down, KeyModifiers::command, {{SpecialKey::end, control}}},            // document end
        {KeyboardKey::backspace, KeyModifiers::option, {{SpecialKey::backspace, control}}},  // delete word
        // Delete to the line start: select to it, then delete the selection (Shift adds nothing to that).
        {KeyboardKey::backspace,
         KeyModifiers::command,
         {{SpecialKey::home, shift}, {SpecialKey::backspace, none}}},
    };
    return chords;
}

}  // namespace

std::vector<KeyStroke> strokesForKey(KeyboardKey key, KeyModifiers modifiers) {
    // Only the four known bits take part: the rest are ignored as everywhere.
    const KeyModifiers known = modifiers.intersection(KeyModifiers{
        KeyModifiers::shift, KeyModifiers::control, KeyModifiers::option, KeyModifiers::command});
    const bool withShift = known.contains(KeyModifiers::shift);
    KeyModifiers withoutShift = known;
    withoutShift.remove(KeyModifiers::shift);
    const auto& chords = editingChords();
    const auto chord = std::find_if(chords.begin(), chords.end(), [&](const Chord& c) {
        return c.key == key && c.modifiers == withoutShift;
    });
    if (chord == chords.end()) return {KeyStroke{specialKeyOf(key), modifierSetOf(known)}};
    std::vector<KeyStroke> strokes = chord->strokes;
    if (withShift && strokes.size() == 1) strokes[0].modifiers.bits |= ModifierSet::shift;
    return strokes;
}

}  // namespace tovelo
