#include "input/key_chords.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovelo {
namespace {

TEST(KeyChords, EditingChordsBecomeTheirLinuxEquivalentsAndOthersPassThrough) {
    constexpr KeyModifiers shift = KeyModifiers::shift, control = KeyModifiers::control, alt = KeyModifiers::alt,
                      super = KeyModifiers::super;
    const KeyModifiers option = KeyModifiers::alt, command = KeyModifiers::super;
    struct Case {
        const char* name;
        KeyboardKey key;
        KeyModifiers modifiers;
        std::vector<KeyStroke> strokes;
    };
    const std::vector<Case> cases = {
        {"word left", KeyboardKey::left, option, {{KeyboardKey::left, {control}}}},
        {"select word right",
         KeyboardKey::right,
         {option, KeyModifiers::shift},
         {{KeyboardKey::right, {control | shift}}}},
        {"paragraph up", KeyboardKey::up, option, {{KeyboardKey::up, {control}}}},
        {"line start", KeyboardKey::left, command, {{KeyboardKey::home, {}}}},
        {"select to line end",
         KeyboardKey::right,
         {command, KeyModifiers::shift},
         {{KeyboardKey::end, {shift}}}},
        {"document start", KeyboardKey::up, command, {{KeyboardKey::home, {control}}}},
        {"select to document end",
         KeyboardKey::down,
         {command, KeyModifiers::shift},
         {{KeyboardKey::end, {control | shift}}}},
        {"delete word", KeyboardKey::backspace, option, {{KeyboardKey::backspace, {control}}}},
        {"delete to line start",
         KeyboardKey::backspace,
         command,
         {{KeyboardKey::home, {shift}}, {KeyboardKey::backspace, {}}}},
        {"delete to line start, Shift held",
         KeyboardKey::backspace,
         {command, KeyModifiers::shift},
         {{KeyboardKey::home, {shift}}, {KeyboardKey::backspace, {}}}},
        {"unknown bits are ignored", KeyboardKey::left, KeyModifiers(0xF0 | 0x08), {{KeyboardKey::home, {}}}},
        // Chords without a Linux meaning of their own pass through.
        {"plain arrow", KeyboardKey::down, {}, {{KeyboardKey::down, {}}}},
        {"shift arrow", KeyboardKey::left, KeyModifiers::shift, {{KeyboardKey::left, {shift}}}},
        {"control arrow", KeyboardKey::left, KeyModifiers::control, {{KeyboardKey::left, {control}}}},
        {"option and command together",
         KeyboardKey::left,
         {option, command},
         {{KeyboardKey::left, {alt | super}}}},
        {"command return", KeyboardKey::returnKey, command, {{KeyboardKey::returnKey, {super}}}},
        {"option escape",
         KeyboardKey::escape,
         {option, KeyModifiers::shift},
         {{KeyboardKey::escape, {shift | alt}}}},
        {"tab", KeyboardKey::tab, {}, {{KeyboardKey::tab, {}}}},
        {"control backspace",
         KeyboardKey::backspace,
         KeyModifiers::control,
         {{KeyboardKey::backspace, {control}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(strokesForKey(c.key, c.modifiers), c.strokes) << c.name;
}

}  // namespace
}  // namespace tovelo
