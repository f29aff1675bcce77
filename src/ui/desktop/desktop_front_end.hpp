// The desktop front end: the tray item, the panel drawn from the server's state whenever it changes, one
// modal approval question at a time, and the move's alerts. Runs on the main queue, which is Qt's event
// loop in the receiver and the manual scheduler's main queue in tests.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/approval_dialog.hpp"
#include "ui/front_end.hpp"
#include "ui/panel/panel_model.hpp"
#include "ui/qt/qt_desktop.hpp"

namespace tovelo {

class MouseServer;
class ServerLifecycle;
class TransportStatus;
class Queue;
class WorkItem;

// How long each approval question is on screen before it can be allowed: longer than a double click, so
// that a click meant for what was there before never allows a question that came up under the pointer.
inline constexpr double allowDelaySeconds = 1.0;

// A tray started beside the receiver at login may come up a little later: only when there is still none after
// this long does the panel open as a window, the only way back to it then. Trays are followed as they
// announce themselves, so no timer runs while one is there.
inline constexpr double trayGraceSeconds = 6.0;

// How long the Copy button says "Copied" after a click.
inline constexpr double copiedFeedbackSeconds = 2.0;

// The tray item's menu entry that opens the panel.
inline constexpr const char* openPanelMenuTitle = "Open Tovelo Receiver";

// The question before an approved phone is forgotten; the name is its display form.
inline std::string forgetQuestionTitle(const std::string& name) {
    return "Forget “" + name + "”?";
}
inline constexpr const char* forgetQuestionText =
    "The next time it connects, you will be asked again to allow it.";
inline constexpr const char* forgetButtonTitle = "Forget";
inline constexpr const char* cancelButtonTitle = "Cancel";

class DesktopFrontEnd : public FrontEnd, public std::enable_shared_from_this<DesktopFrontEnd> {
  public:
    // Draws with the desktop's widgets, which must outlive it. withTray: the receiver shows a tray item,
    // which follows a tray that comes or goes; while there is none for trayGraceSeconds, and always without
    // the item, the panel opens as a window, which closing minimises.
    DesktopFrontEnd(std::shared_ptr<Queue> mainQueue, QtDesktop& desktop, bool withTray);
    ~DesktopFrontEnd() override;

    // Main queue. Shows the server's and the transports' state from now on; the server and lifecycle are held
    // weakly.
    void attach(const std::shared_ptr<MouseServer>& server, const std::shared_ptr<ServerLifecycle>& lifecycle,
                const std::shared_ptr<TransportStatus>& transports) override;
    void setQuitHandler(std::function<void()> quit) override { quit_ = std::move(quit); }

    void ask(const ApprovalRequest& request, std::function<void(bool allowed)> answer) override;
    void showPermissionHelp() override;
    void setPermissionSteps(std::string steps) override;
    // While this copy runs from a download: the move row, and open at login not operable.
    void setMoveToApplications(std::function<void()> move) override;
    // The launch question about moving this copy.
    void askToMove(std::function<void(bool accepted)> answer) override;
    void showAlert(const std::string& title, const std::string& text) override;
    // Opens the panel as a window, raised: asked for from elsewhere than the tray item, it is not placed
    // beside it.
    void present() override;

    // What the tray item's click does: opens the panel beside the item.
    void openPanel(int x = 0, int y = 0, int width = 0, int height = 0);

    QtPanel& panel() { return *panel_; }
    QtTrayItem* trayItem() { return tray_.get(); }
    QtApprovalPrompt& prompt() { return *prompt_; }

  private:
    struct Question {
        DisplayedQuestion request;
        std::function<void(bool)> answer;
    };

    void changed();
    void redraw();
    PanelState state() const;
    void command(PanelCommand command, std::size_t row);
    void sessionsChanged();
    void askNext();
    void trayChanged();
    void updateTrayMenu(const PanelView& view);

    std::shared_ptr<Queue> mainQueue_;
    QtDesktop& desktop_;
    std::unique_ptr<QtPanel> panel_;
    std::unique_ptr<QtTrayItem> tray_;
    std::unique_ptr<QtApprovalPrompt> prompt_;
    std::weak_ptr<MouseServer> server_;
    std::weak_ptr<ServerLifecycle> lifecycle_;
    std::shared_ptr<TransportStatus> transports_;
    std::function<void()> quit_;
    std::function<void()> move_;
    std::vector<std::function<void()>> unsubscribers_;
    std::deque<Question> questions_;
    bool asking_ = false;  // the front question is on screen
    unsigned asked_ = 0;   // questions put on screen so far: a late delay enables only its own
    bool permissionHelp_ = false;
    std::string permissionSteps_;
    bool rechecked_ = false;  // the user had the permission checked again
    bool redrawScheduled_ = false;
    ShownPhones shown_;                         // what the panel's row numbers refer to
    std::optional<bool> trayAvailable_;         // as last told
    std::shared_ptr<WorkItem> trayGrace_;       // while a missing tray has its time to come up
    std::shared_ptr<WorkItem> copiedFeedback_;  // while the Copy button says "Copied"
    bool windowForMissingTray_ = false;         // the panel opened as a window for this absence of a tray
    std::vector<std::string> trayMenuTitles_;
};

}  // namespace tovelo
