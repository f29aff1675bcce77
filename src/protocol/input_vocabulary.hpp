// The input vocabularies shared by phone and receiver: buttons, special keys, modifier flags and
// media keys, each with its one-byte wire value.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace tovelo {

enum class MouseButton : uint8_t { left = 0, right = 1, middle = 2 };
// The keys 0 to 7 travel on the wire; the rest are never sent, only pressed by the receiver where a phone's
// editing chord becomes the chord this desktop uses (its Command+Left is Home here).
enum class KeyboardKey : uint8_t {
    returnKey = 0,
    backspace = 1,
    escape = 2,
    tab = 3,
    left = 4,
    right = 5,
    up = 6,
    down = 7,
    deleteForward,
    home,
    end,
    pageUp,
    pageDown
};
enum class MediaKey : uint8_t { playPause = 0, next = 1, previous = 2, volumeUp = 3, volumeDown = 4, mute = 5 };

inline constexpr std::array<MouseButton, 3> allMouseButtons{MouseButton::left, MouseButton::right,
                                                            MouseButton::middle};
inline constexpr std::array<KeyboardKey, 13> allKeyboardKeys{
    KeyboardKey::returnKey, KeyboardKey::backspace,     KeyboardKey::escape, KeyboardKey::tab,
    KeyboardKey::left,      KeyboardKey::right,         KeyboardKey::up,     KeyboardKey::down,
    KeyboardKey::deleteForward, KeyboardKey::home,      KeyboardKey::end,    KeyboardKey::pageUp,
    KeyboardKey::pageDown};
inline constexpr std::array<MediaKey, 6> allMediaKeys{MediaKey::playPause, MediaKey::next,
                                                      MediaKey::previous,  MediaKey::volumeUp,
                                                      MediaKey::volumeDown, MediaKey::mute};

// Raw-value constructors: nothing for a value outside the table.
constexpr std::optional<MouseButton> mouseButtonFromRaw(uint8_t raw) {
    if (raw < 3) return static_cast<MouseButton>(raw);
    return std::nullopt;
}
constexpr std::optional<KeyboardKey> keyboardKeyFromRaw(uint8_t raw) {
    if (raw < 8) return static_cast<KeyboardKey>(raw);
    return std::nullopt;
}
constexpr std::optional<MediaKey> mediaKeyFromRaw(uint8_t raw) {
    if (raw < 6) return static_cast<MediaKey>(raw);
    return std::nullopt;
}
constexpr uint8_t rawValue(MouseButton b) { return static_cast<uint8_t>(b); }
constexpr uint8_t rawValue(KeyboardKey k) { return static_cast<uint8_t>(k); }
constexpr uint8_t rawValue(MediaKey m) { return static_cast<uint8_t>(m); }

// A set of modifier flags in one byte. The wire calls bits 0x04 and 0x08 the phone's option and command
// keys; on this desktop they are Alt and Super, and are named so from the moment a message is decoded.
struct KeyModifiers {
    uint8_t rawValue = 0;

    static const KeyModifiers shift;
    static const KeyModifiers control;
    static const KeyModifiers alt;
    static const KeyModifiers super;

    constexpr KeyModifiers() = default;
    constexpr explicit KeyModifiers(uint8_t raw) : rawValue(raw) {}
    constexpr KeyModifiers(std::initializer_list<KeyModifiers> members) {
        for (KeyModifiers m : members) rawValue |= m.rawValue;
    }

    constexpr bool contains(KeyModifiers m) const { return (rawValue & m.rawValue) == m.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool isSubset(KeyModifiers of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isDisjoint(KeyModifiers with) const { return (rawValue & with.rawValue) == 0; }
    constexpr KeyModifiers unionWith(KeyModifiers o) const { return KeyModifiers(rawValue | o.rawValue); }
    constexpr KeyModifiers intersection(KeyModifiers o) const { return KeyModifiers(rawValue & o.rawValue); }
    constexpr KeyModifiers symmetricDifference(KeyModifiers o) const {
        return KeyModifiers(rawValue ^ o.rawValue);
    }
    constexpr void insert(KeyModifiers m) { rawValue |= m.rawValue; }
    constexpr void remove(KeyModifiers m) { rawValue &= static_cast<uint8_t>(~m.rawValue); }

    friend constexpr bool operator==(KeyModifiers, KeyModifiers) = default;
    friend constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) { return a.unionWith(b); }
};

inline constexpr KeyModifiers KeyModifiers::shift{0x01};
inline constexpr KeyModifiers KeyModifiers::control{0x02};
inline constexpr KeyModifiers KeyModifiers::alt{0x04};
inline constexpr KeyModifiers KeyModifiers::super{0x08};

}  // namespace tovelo
