// The code points of a UTF-8 text, with the platform's Unicode library.
#pragma once

#include <string_view>
#include <vector>

namespace tovelo::text {

// In order; each ill-formed sequence stands as U+FFFD.
std::vector<char32_t> codePoints(std::string_view utf8);

}  // namespace tovelo::text
