// The messages that travel sealed inside encrypted frames: input from the phone and the receiver's
// greeting, status and acknowledgements, with their fixed-offset binary layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "protocol/input_vocabulary.hpp"

namespace tovelo {

struct MouseMessage {
    // Phone to receiver.
    struct Move {
        int16_t dx = 0, dy = 0;
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Button {
        MouseButton button = MouseButton::left;
        bool isDown = false;
        friend bool operator==(const Button&, const Button&) = default;
    };
    struct Click {
        MouseButton button = MouseButton::left;
        uint8_t count = 1;
        friend bool operator==(const Click&, const Click&) = default;
    };
    struct Scroll {
        int16_t dx = 0, dy = 0;
        friend bool operator==(const Scroll&, const Scroll&) = default;
    };
    struct Ping {
        uint32_t stamp = 0;
        friend bool operator==(const Ping&, const Ping&) = default;
    };
    // Running 16-bit totals that wrap; the receiver applies the wrapping difference to the last total.
    struct Motion {
        int16_t cumX = 0, cumY = 0;
        uint32_t touchMs = 0, sendMs = 0;  // phone-side milliseconds
        friend bool operator==(const Motion&, const Motion&) = default;
    };
    struct ScrollMotion {
        int16_t cumX = 0, cumY = 0;
        friend bool operator==(const ScrollMotion&, const ScrollMotion&) = default;
    };
    struct PreciseMotion {
        int16_t cumX = 0, cumY = 0;
        uint32_t touchMs = 0, sendMs = 0;  // phone-side milliseconds
        friend bool operator==(const PreciseMotion&, const PreciseMotion&) = default;
    };
    struct Text {
        std::string text;  // UTF-8
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Key {
        KeyboardKey key = KeyboardKey::returnKey;
        KeyModifiers modifiers;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Media {
        MediaKey key = MediaKey::playPause;
        friend bool operator==(const Media&, const Media&) = default;
    };
    // Receiver to phone.
    struct Welcome {
        std::string computerName;  // UTF-8
        friend bool operator==(const Welcome&, const Welcome&) = default;
    };
    struct Pong {
        uint32_t stamp = 0;
        friend bool operator==(const Pong&, const Pong&) = default;
    };
    struct Status {
        bool inputAllowed = false, preciseMotion = false, keyboard = false;
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct DatagramInfo {
        uint32_t token = 0;
        uint16_t port = 0;
        friend bool operator==(const DatagramInfo&, const DatagramInfo&) = default;
    };
    struct MotionAck {
        uint32_t seq = 0;
        friend bool operator==(const MotionAck&, const MotionAck&) = default;
    };

    using Value = std::variant<Move, Button, Click, Scroll, Ping, Motion, ScrollMotion, PreciseMotion, Text,
                               Key, Media, Welcome, Pong, Status, DatagramInfo, MotionAck>;
    Value value;

    static constexpr std::size_t maxTextBytes = 200;                 // UTF-8 bytes of one text message
    static constexpr std::size_t maxEncodedSize = 1 + maxTextBytes;  // tag plus the longest payload

    // Tag byte, then the fields. Text is cut to 200 bytes and a welcome name to 100 bytes, each at a
    // character boundary so the peer never sees a broken character.
    Bytes encode() const;
    // Same bytes as encode() without touching the heap. Precondition: out.size() >= maxEncodedSize.
    std::size_t encodeInto(std::span<uint8_t> out) const;
    // Nothing for an unassigned tag, a wrong payload size or an out-of-range vocabulary value.
    // Allocates only for the strings of text and welcome.
    static std::optional<MouseMessage> decode(ByteView bytes);
    // Splits text into pieces of at most maxTextBytes that never divide a user-perceived character;
    // a character longer than maxTextBytes on its own is dropped.
    static std::vector<std::string> textChunks(std::string_view text);

    friend bool operator==(const MouseMessage&, const MouseMessage&) = default;
};

}  // namespace tovelo
