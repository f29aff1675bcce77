// Which keysyms type a code point. Keymaps name most characters of the older scripts (Latin-2, Greek,
// Cyrillic, ...) by their legacy keysyms and the rest by Unicode keysyms, so both are looked for.
#pragma once

#include <cstdint>
#include <vector>

namespace tovelo {

// The keysyms a keymap may hold for code point, the most usual first; empty when none types it.
std::vector<uint32_t> keysymsForCodePoint(char32_t codePoint);

// The keysym to bind to a spare keycode for code point (every toolkit reads it); 0 when none types it.
uint32_t borrowedKeysymFor(char32_t codePoint);

}  // namespace tovelo
