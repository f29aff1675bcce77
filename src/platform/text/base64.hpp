// Standard Base64 (RFC 4648, section 4) with padding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovelo::base64 {

std::string encode(std::span<const uint8_t> bytes);

// Strict: the length must be a multiple of 4, every character from the standard alphabet, and "="
// only as one or two final padding characters. No whitespace, no URL-safe letters.
std::optional<std::vector<uint8_t>> decode(std::string_view text);

}  // namespace tovelo::base64
