// Splitting text into user-perceived characters, with the platform's Unicode library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovelo::text {

// The extended grapheme clusters of a UTF-8 text, in order; their concatenation is the text.
// Ill-formed bytes are kept and grouped as the Unicode library sees them (as U+FFFD).
std::vector<std::string> graphemeClusters(std::string_view utf8);

}  // namespace tovelo::text
