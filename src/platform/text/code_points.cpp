#include "platform/text/code_points.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace tovelo::text {

std::vector<char32_t> codePoints(std::string_view utf8) {
    std::vector<char32_t> points;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        points.push_back(static_cast<char32_t>(c));
    }
    return points;
}

}  // namespace tovelo::text
