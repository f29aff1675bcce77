#include "input/key_chords.hpp"

#include <algorithm>

namespace tovelo {
namespace {

constexpr KeyModifiers none{};
constexpr KeyModifiers control = KeyModifiers::control;
constexpr KeyModifiers shift = KeyModifiers::shift;

// The phone's editing chords are those of its own platform: its Option key (Alt here) moves by words, its
// Command key (Super here) to the ends of lines and of the document. Sent as Alt and Super they would mean "Back" in browsers and window tiling on
// Linux desktops, so each becomes the chord Linux applications use for the same edit. With Shift (to
// select), the translation keeps Shift; a chord not listed passes through as it is.
struct Chord {
    KeyboardKey key;
    KeyModifiers modifiers;  // without Shift
    std::vector<KeyStroke> strokes;
};

const std::vector<Chord>& editingChords() {
    static const std::vector<Chord> chords = {
        {KeyboardKey::left, KeyModifiers::alt, {{KeyboardKey::left, control}}},            // word left
        {KeyboardKey::right, KeyModifiers::alt, {{KeyboardKey::right, control}}},          // word right
        {KeyboardKey::up, KeyModifiers::alt, {{KeyboardKey::up, control}}},                // paragraph up
        {KeyboardKey::down, KeyModifiers::alt, {{KeyboardKey::down, control}}},            // paragraph down
        {KeyboardKey::left, KeyModifiers::super, {{KeyboardKey::home, none}}},              // line start
        {KeyboardKey::right, KeyModifiers::super, {{KeyboardKey::end, none}}},              // line end
        {KeyboardKey::up, KeyModifiers::super, {{KeyboardKey::home, control}}},             // document start
        {KeyboardKey::down, KeyModifiers::super, {{KeyboardKey::end, control}}},            // document end
        {KeyboardKey::backspace, KeyModifiers::alt, {{KeyboardKey::backspace, control}}},  // delete word
        // Delete to the line start: select to it, then delete the selection (Shift adds nothing to that).
        {KeyboardKey::backspace,
         KeyModifiers::super,
         {{KeyboardKey::home, shift}, {KeyboardKey::backspace, none}}},
    };
    return chords;
}

}  // namespace

std::vector<KeyStroke> strokesForKey(KeyboardKey key, KeyModifiers modifiers) {
    // Only the four known bits take part: the rest are ignored as everywhere.
    const KeyModifiers known = modifiers.intersection(KeyModifiers{
        KeyModifiers::shift, KeyModifiers::control, KeyModifiers::alt, KeyModifiers::super});
    const bool withShift = known.contains(KeyModifiers::shift);
    KeyModifiers withoutShift = known;
    withoutShift.remove(KeyModifiers::shift);
    const auto& chords = editingChords();
    const auto chord = std::find_if(chords.begin(), chords.end(), [&](const Chord& c) {
        return c.key == key && c.modifiers == withoutShift;
    });
    if (chord == chords.end()) return {KeyStroke{key, known}};
    std::vector<KeyStroke> strokes = chord->strokes;
    if (withShift && strokes.size() == 1) strokes[0].modifiers.insert(KeyModifiers::shift);
    return strokes;
}

}  // namespace tovelo
