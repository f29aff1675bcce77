// Reading a value from the XSETTINGS blob that a desktop's settings manager publishes on its
// selection window (freedesktop.org XSETTINGS protocol, version 0.5).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tovelo {

// The integer setting called name; nothing when it is absent, not an integer, or the blob is
// malformed.
std::optional<int32_t> xsettingsInteger(std::span<const uint8_t> blob, std::string_view name);

}  // namespace tovelo
