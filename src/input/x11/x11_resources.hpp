// Reading the desktop's resolution from the X resource database (the RESOURCE_MANAGER property of the root
// window that xrdb and desktops write), where a desktop scaled to 200 % says "Xft.dpi: 192".
#pragma once

#include <optional>
#include <string_view>

namespace tovelo {

// The value of Xft.dpi (or *.dpi-less forms such as "*dpi") in resources; nothing when absent or not a
// positive number.
std::optional<double> xftDpiFromResources(std::string_view resources);

}  // namespace tovelo
