// The permission to post input as this receiver sees it. On Linux nothing grants it per program: input can be
// posted when the chosen backend's live connection can post (a display with XTEST, a compositor offering its
// input protocol to us, Mutter's remote-desktop session). The backend tells every change as it happens; the
// interactive request can only explain what the user has to do.
#pragma once

#include <functional>
#include <memory>

namespace tovelo {

class Queue;

struct PermissionSeams {
    // Whether input can be posted, as last seen; cheap, any queue.
    std::function<bool()> canPost;
    // Blocking: asks the backend again (choosing one again when it cannot post); whether it can post now.
    std::function<bool()> checkAgain;
    // Starts telling onChange (on any queue) each change of whether input can be posted; what it returns
    // stops that.
    std::function<std::function<void()>(std::function<void(bool)> onChange)> watch;
};

class InputPermission : public std::enable_shared_from_this<InputPermission> {
  public:
    InputPermission(PermissionSeams seams, std::shared_ptr<Queue> mainQueue);
    static std::shared_ptr<InputPermission> make(PermissionSeams seams, std::shared_ptr<Queue> mainQueue) {
        return std::make_shared<InputPermission>(std::move(seams), std::move(mainQueue));
    }

    // Any queue: whether input can be posted, as last seen.
    bool canPost() const { return seams_.canPost && seams_.canPost(); }
    // Any queue: hands every change to onChange from now on; the returned function stops that.
    std::function<void()> watch(std::function<void(bool)> onChange) const;
    // Blocking, on the user-initiated queue: true when input can be posted now. Otherwise, when interactive,
    // shows the user what to do (the handler below, on the main queue) and answers false.
    bool request(bool interactive) const;

    // Main queue, before the server starts: what "open the settings" means to the front end in use.
    void setOpenSettingsHandler(std::function<void()> handler) { openSettings_ = std::move(handler); }
    // Main queue.
    void openInputSettings() const;

  private:
    PermissionSeams seams_;
    std::shared_ptr<Queue> mainQueue_;
    std::function<void()> openSettings_;
};

}  // namespace tovelo
