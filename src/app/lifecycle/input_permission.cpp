// The permission's state and request. There is no system prompt to show and no privacy database to reset:
// posting input needs a display or compositor that lets this program post, which the user provides.
#include "app/lifecycle/input_permission.hpp"

#include "platform/dispatch/queue.hpp"

namespace tovelo {

InputPermission::InputPermission(PermissionSeams seams, std::shared_ptr<Queue> mainQueue)
    : seams_(std::move(seams)), mainQueue_(std::move(mainQueue)) {}

std::function<void()> InputPermission::watch(std::function<void(bool)> onChange) const {
    if (!seams_.watch) return [] {};
    return seams_.watch(std::move(onChange));
}

bool InputPermission::request(bool interactive) const {
    const bool can = seams_.checkAgain ? seams_.checkAgain() : canPost();
    if (can) return true;
    // Nothing here can grant the permission: the display, or the compositor's consent, is the user's to give.
    if (interactive && mainQueue_) {
        // The handler is set once on the main queue before anything asks, so reading it there is safe.
        mainQueue_->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->openInputSettings();
        });
    }
    return false;
}

void InputPermission::openInputSettings() const {
    if (openSettings_) openSettings_();
}

}  // namespace tovelo
