// The permission to post input events as this receiver asks for it: a fresh copy of the program answers
// whether it may post events (so a change is seen at once), with the in-process check as the fallback,
// and the interactive request, which on this system can only explain what the user has to do.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/system/child_process.hpp"

namespace tovelo {

class Queue;

enum class ProbeResult { trusted, notTrusted, unknown };

// The child's answer: unknown when it could not run, failed or wrote something that is not UTF-8;
// trusted for exactly "1" once white space and line ends are trimmed; not trusted for anything else.
ProbeResult interpretProbeOutput(const std::optional<ChildOutput>& child);

struct PermissionSeams {
    // Runs this program's own executable with "--accessibility-check" and collects what it wrote;
    // nothing when it could not be launched.
    std::function<std::optional<ChildOutput>()> runCheck;
    // Asks in this process whether events can be posted.
    std::function<bool()> inProcessCheck;
};

class AccessibilityPermission : public std::enable_shared_from_this<AccessibilityPermission> {
  public:
    AccessibilityPermission(PermissionSeams seams, std::shared_ptr<Queue> mainQueue);
    static std::shared_ptr<AccessibilityPermission> make(PermissionSeams seams,
                                                         std::shared_ptr<Queue> mainQueue) {
        return std::make_shared<AccessibilityPermission>(std::move(seams), std::move(mainQueue));
    }

    // Blocking: runs the child. Any queue that may wait for a child process.
    ProbeResult probe() const;
    // The probe, or the in-process check when the probe cannot tell.
    bool isTrusted() const;
    // Blocking, on the user-initiated queue: true when the permission is present now. Otherwise, when
    // interactive, shows the user what to do (the handler below, on the main queue) and answers false.
    bool request(bool interactive) const;

    // Main queue, before the server starts: what "open the settings" means to the front end in use.
    void setOpenSettingsHandler(std::function<void()> handler) { openSettings_ = std::move(handler); }
    // Main queue.
    void openAccessibilitySettings() const;

  private:
    PermissionSeams seams_;
    std::shared_ptr<Queue> mainQueue_;
    std::function<void()> openSettings_;
};

}  // namespace tovelo
