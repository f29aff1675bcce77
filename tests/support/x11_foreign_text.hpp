// Texts for typing measurements and tests: each holds many characters a US keymap lacks (accented Latin,
// Greek, Cyrillic, CJK and symbols) among ordinary ones.
#pragma once

#include <cstddef>
#include <string>

namespace tovelo::testing {

// length characters (each one code point) with distinct foreign characters, each at least once, some again,
// the rest keymap characters, in an order fixed by seed.
std::string foreignText(unsigned seed, std::size_t length = 200, std::size_t distinct = 40);

}  // namespace tovelo::testing
