// What the receiver asks of a front end, whichever draws it (the terminal or the desktop): the approval
// questions, the permission help, the move's question and alerts, the panel on request, and a way to quit.
// Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "server/approval_dialog.hpp"

namespace tovelo {

class MouseServer;
class ServerLifecycle;
class TransportStatus;

class FrontEnd : public ApprovalDialog {
  public:
    // Shows the server's and the transports' state from now on; the server and lifecycle are held
    // weakly.
    virtual void attach(const std::shared_ptr<MouseServer>& server,
                        const std::shared_ptr<ServerLifecycle>& lifecycle,
                        const std::shared_ptr<TransportStatus>& transports) = 0;
    virtual void setQuitHandler(std::function<void()> quit) = 0;
    // The permission is still missing after the user asked for it.
    virtual void showPermissionHelp() = 0;
    // What the user can do to let the receiver post input in this session.
    virtual void setPermissionSteps(std::string steps) = 0;
    // While this copy runs from a download: the move row, which calls move.
    virtual void setMoveToApplications(std::function<void()> move) = 0;
    // Asks once whether to move this copy.
    virtual void askToMove(std::function<void(bool accepted)> answer) = 0;
    virtual void showAlert(const std::string& title, const std::string& text) = 0;
    // A second start asked for the receiver: show the panel (the desktop opens its window, the terminal draws
    // its screen again).
    virtual void present() = 0;
};

}  // namespace tovelo
