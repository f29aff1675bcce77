#include "input/x11/x11_resources.hpp"

#include <charconv>
#include <cmath>

namespace tovelo {
namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::optional<double> xftDpiFromResources(std::string_view resources) {
    std::optional<double> found;
    while (!resources.empty()) {
        const auto end = resources.find('\n');
        const std::string_view line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trimmed(line.substr(0, colon));
        if (name != "Xft.dpi" && name != "Xft*dpi" && name != "*dpi") continue;
        const std::string_view value = trimmed(line.substr(colon + 1));
        double dpi = 0;
        const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), dpi);
        // The most specific name wins; among equals, the last line, as in the resource database.
        if (error == std::errc{} && rest == value.data() + value.size() && std::isfinite(dpi) && dpi > 0 &&
            (name == "Xft.dpi" || !found))
            found = dpi;
    }
    return found;
}

}  // namespace tovelo
