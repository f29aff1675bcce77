#include "input/key_chords.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovelo {
namespace {

TEST(KeyChords, EditingChordsBecomeTheirLinuxEquivalentsAndOthersPassThrough) {
    constexpr uint8_t shift = ModifierSet::shift, control = ModifierSet::control, alt = ModifierSet::alt,
                      super = ModifierSet::super;
    const KeyModifiers option = KeyModifiers::option, command = KeyModifiers::command;
    struct Case {
        const char* name;
        KeyboardKey key;
        KeyModifiers modifiers;
        std::vector<KeyStroke> strokes;
    };
    const std::vector<Case> cases = {
        {"word left", KeyboardKey::left, option, {{SpecialKey::left, {control}}}},
        {"select word right",
         KeyboardKey::right,
         {option, KeyModifiers::shift},
         {{SpecialKey::right, {control | shift}}}},
        {"paragraph up", KeyboardKey::up, option, {{SpecialKey::up, {control}}}},
        {"line start", KeyboardKey::left, command, {{SpecialKey::home, {}}}},
        {"select to line end",
         KeyboardKey::right,
         {command, KeyModifiers::shift},
         {{SpecialKey::end, {shift}}}},
        {"document start", KeyboardKey::up, command, {{SpecialKey::home, {control}}}},
        {"select to document end",
         KeyboardKey::down,
         {command, KeyModifiers::shift},
         {{SpecialKey::end, {control | shift}}}},
        {"delete word", KeyboardKey::backspace, option, {{SpecialKey::backspace, {control}}}},
        {"delete to line start",
         KeyboardKey::backspace,
         command,
         {{SpecialKey::home, {shift}}, {SpecialKey::backspace, {}}}},
        {"delete to line start, Shift held",
         KeyboardKey::backspace,
         {command, KeyModifiers::shift},
         {{SpecialKey::home, {shift}}, {SpecialKey::backspace, {}}}},
        {"unknown bits are ignored", KeyboardKey::left, KeyModifiers(0xF0 | 0x08), {{SpecialKey::home, {}}}},
        // Chords without a Linux meaning of their own pass through.
        {"plain arrow", KeyboardKey::down, {}, {{SpecialKey::down, {}}}},
        {"shift arrow", KeyboardKey::left, KeyModifiers::shift, {{SpecialKey::left, {shift}}}},
        {"control arrow", KeyboardKey::left, KeyModifiers::control, {{SpecialKey::left, {control}}}},
        {"option and command together",
         KeyboardKey::left,
         {option, command},
         {{SpecialKey::left, {alt | super}}}},
        {"command return", KeyboardKey::returnKey, command, {{SpecialKey::returnKey, {super}}}},
        {"option escape",
         KeyboardKey::escape,
         {option, KeyModifiers::shift},
         {{SpecialKey::escape, {shift | alt}}}},
        {"tab", KeyboardKey::tab, {}, {{SpecialKey::tab, {}}}},
        {"control backspace",
         KeyboardKey::backspace,
         KeyModifiers::control,
         {{SpecialKey::backspace, {control}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(strokesForKey(c.key, c.modifiers), c.strokes) << c.name;
}

}  // namespace
}  // namespace tovelo
