#include "input/x11/x11_keysyms.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace tovelo {
namespace {

constexpr uint32_t unicodeKeysymBase = 0x01000000;

}  // namespace

std::vector<uint32_t> keysymsForCodePoint(char32_t codePoint) {
    // A line feed inside text is the Return key, not the Linefeed key hardly any keymap has.
    if (codePoint == U'\n') return {XKB_KEY_Return};
    const uint32_t usual = xkb_utf32_to_keysym(static_cast<uint32_t>(codePoint));
    if (usual == XKB_KEY_NoSymbol) return {};
    std::vector<uint32_t> keysyms = {usual};
    const uint32_t unicode = unicodeKeysymBase | static_cast<uint32_t>(codePoint);
    if (codePoint >= 0x100 && usual != unicode) keysyms.push_back(unicode);
    return keysyms;
}

uint32_t borrowedKeysymFor(char32_t codePoint) {
    const auto keysyms = keysymsForCodePoint(codePoint);
    return keysyms.empty() ? 0 : keysyms.back();
}

}  // namespace tovelo
