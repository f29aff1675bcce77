// The permission probe and request. There is no system prompt to show and no privacy database to reset:
// posting input needs a reachable X display with the XTEST extension, which the user provides.
#include "server/lifecycle_permission.hpp"

#include <string_view>

#include "base/utf8.hpp"
#include "platform/dispatch/queue.hpp"

namespace tovelo {

namespace {
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}
}  // namespace

ProbeResult interpretProbeOutput(const std::optional<ChildOutput>& child) {
    if (!child || !child->succeeded()) return ProbeResult::unknown;
    if (!utf8::isValid(utf8::asBytes(child->output))) return ProbeResult::unknown;
    return trimmed(child->output) == "1" ? ProbeResult::trusted : ProbeResult::notTrusted;
}

AccessibilityPermission::AccessibilityPermission(PermissionSeams seams, std::shared_ptr<Queue> mainQueue)
    : seams_(std::move(seams)), mainQueue_(std::move(mainQueue)) {}

ProbeResult AccessibilityPermission::probe() const {
    if (!seams_.runCheck) return ProbeResult::unknown;
    return interpretProbeOutput(seams_.runCheck());
}

bool AccessibilityPermission::isTrusted() const {
    switch (probe()) {
        case ProbeResult::trusted:
            return true;
        case ProbeResult::notTrusted:
            return false;
        case ProbeResult::unknown:
            break;
    }
    return seams_.inProcessCheck && seams_.inProcessCheck();
}

bool AccessibilityPermission::request(bool interactive) const {
    if (probe() == ProbeResult::trusted) return true;
    // Nothing here can grant the permission: the display and its XTEST extension are the user's to provide.
    if (interactive && mainQueue_) {
        // The handler is set once on the main queue before anything asks, so reading it there is safe.
        mainQueue_->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->openAccessibilitySettings();
        });
    }
    return false;
}

void AccessibilityPermission::openAccessibilitySettings() const {
    if (openSettings_) openSettings_();
}

}  // namespace tovelo
