#include "base/utf8.hpp"

namespace tovelo::utf8 {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

struct Scan {
    std::size_t length;  // bytes consumed
    bool wellFormed;     // false: those bytes are one maximal ill-formed subpart
};

// Reads one character at the front of bytes (not empty), following the table of well-formed byte
// sequences in the Unicode Standard, chapter 3.
Scan scanOne(ByteView bytes) {
    const uint8_t lead = bytes[0];
    if (lead < 0x80) return {1, true};
    std::size_t continuation = 0;
    uint8_t secondLow = 0x80, secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead == 0xE0) {
        continuation = 2;
        secondLow = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        continuation = 2;
    } else if (lead == 0xED) {
        continuation = 2;
        secondHigh = 0x9F;  // no surrogates
    } else if (lead == 0xF0) {
        continuation = 3;
        secondLow = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        continuation = 3;
    } else if (lead == 0xF4) {
        continuation = 3;
        secondHigh = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, false};  // a stray continuation byte, C0, C1 or F5 to FF
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < continuation; ++k, ++length) {
        if (length >= bytes.size()) return {length, false};
        const uint8_t low = k == 0 ? secondLow : 0x80;
        const uint8_t high = k == 0 ? secondHigh : 0xBF;
        if (bytes[length] < low || bytes[length] > high) return {length, false};
    }
    return {length, true};
}

}  // namespace

std::string decodeLossy(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Scan scan = scanOne(bytes);
        if (scan.wellFormed) {
            out.append(reinterpret_cast<const char*>(bytes.data()), scan.length);
        } else {
            out.append(replacement);
        }
        bytes = bytes.subspan(scan.length);
    }
    return out;
}

bool isValid(ByteView bytes) {
    while (!bytes.empty()) {
        const Scan scan = scanOne(bytes);
        if (!scan.wellFormed) return false;
        bytes = bytes.subspan(scan.length);
    }
    return true;
}

std::string_view prefixAtBoundary(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // Step back over at most three continuation bytes to the start of the character that the cut
    // would divide.
    std::size_t cut = maxBytes;
    while (cut > 0 && maxBytes - cut < 3 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

}  // namespace tovelo::utf8
