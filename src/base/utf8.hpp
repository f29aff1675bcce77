// UTF-8 helpers for texts that arrive as raw bytes and for limits counted in bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace tovelo::utf8 {

// Decodes bytes as UTF-8, replacing each maximal ill-formed subpart with U+FFFD (the Unicode
// Standard's recommended practice, chapter 3). Never fails; valid input comes back unchanged.
std::string decodeLossy(ByteView bytes);

bool isValid(ByteView bytes);

// The longest prefix of text of at most maxBytes bytes that does not end inside a character.
std::string_view prefixAtBoundary(std::string_view text, std::size_t maxBytes);

inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace tovelo::utf8
