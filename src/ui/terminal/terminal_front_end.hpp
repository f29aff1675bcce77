// The terminal front end: shows the panel as text whenever the server's state changes, asks the approval
// question on the terminal and turns typed commands into the panel's actions. Runs on the main queue.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/uuid.hpp"
#include "server/approval_dialog.hpp"
#include "server/observable.hpp"
#include "ui/front_end.hpp"
#include "ui/panel/panel_model.hpp"

namespace tovelo {

class MouseServer;
class ServerLifecycle;
class TransportStatus;
class Queue;
struct PanelState;

class TerminalFrontEnd : public FrontEnd, public std::enable_shared_from_this<TerminalFrontEnd> {
  public:
    using Output = std::function<void(std::string_view text)>;
    struct Options {
        bool inputIsTerminal = false;   // answers to approval questions are taken only from a terminal
        bool outputIsTerminal = false;  // the panel is drawn only on a terminal, in place
    };

    TerminalFrontEnd(std::shared_ptr<Queue> mainQueue, Output output, Options options);
    ~TerminalFrontEnd() override;

    // Main queue. Shows the server's and the transports' state from now on; the server and lifecycle are held
    // weakly.
    void attach(const std::shared_ptr<MouseServer>& server, const std::shared_ptr<ServerLifecycle>& lifecycle,
                const std::shared_ptr<TransportStatus>& transports) override;
    // Main queue. Called for "q".
    void setQuitHandler(std::function<void()> quit) override { quit_ = std::move(quit); }

    // Main queue.
    void ask(const ApprovalRequest& request, std::function<void(bool allowed)> answer) override;
    // Main queue: one typed line.
    void handleLine(std::string_view line);
    // Main queue: the permission is still missing after the user asked for it.
    void showPermissionHelp() override;
    // Main queue: what the user can do to let the receiver post input in this session.
    void setPermissionSteps(std::string steps) override;

    // Main queue. While this copy runs from a download: the move row with its command "m", which calls
    // move, and open at login shown but not operable.
    void setMoveToApplications(std::function<void()> move) override;
    // Main queue. Asks once whether to move this copy; "m" answers yes, any other line no.
    void askToMove(std::function<void(bool accepted)> answer) override;
    // Main queue: an alert's title and text, shown under the panel until the next command.
    void showAlert(const std::string& title, const std::string& text) override;
    // Draws the screen again, even when nothing changed.
    void present() override;

    // The panel as last drawn (or as it would be drawn on a terminal), for tests.
    const std::string& lastPanel() const { return lastPanel_; }

  private:
    struct Question {
        DisplayedQuestion request;
        std::function<void(bool)> answer;
    };

    // What y and n refer to: the question, by identity.
    struct Shown {
        std::optional<Uuid> question;  // the session that asks
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    // The numbers of dN and fN. Each row keeps its number for as long as it is listed, and a number is never
    // given again in this run, so a command typed from an older screen acts on the phone it named or on none.
    struct RowLabels {
        std::unordered_map<Uuid, std::size_t> of;
        std::size_t next = 1;
        // Gives the listed ids their numbers, new ones the next ones, and forgets ids no longer listed.
        std::vector<std::size_t> label(const std::vector<Uuid>& listed);
    };

    void changed();
    void redraw();
    PanelState state() const;
    Shown current() const;
    // Numbers the phone rows listed now.
    void labelRows();
    void answerOldest(bool allowed);
    void dropQuestionsOfGoneSessions();
    void write(std::string_view text) const;

    std::shared_ptr<Queue> mainQueue_;
    Output output_;
    Options options_;
    std::weak_ptr<MouseServer> server_;
    std::weak_ptr<ServerLifecycle> lifecycle_;
    std::shared_ptr<TransportStatus> transports_;
    std::function<void()> quit_;
    std::vector<std::function<void()>> unsubscribers_;
    std::deque<Question> questions_;
    // What the last drawing showed: y/n, dN and fN act on it and on nothing that came after.
    Shown shown_;
    RowLabels sessionLabels_;
    RowLabels phoneLabels_;
    std::vector<std::size_t> sessionRowLabels_;  // the labels of the rows listed now, in their order
    std::vector<std::size_t> phoneRowLabels_;
    bool permissionHelp_ = false;
    bool rechecked_ = false;  // the user had the permission checked again
    std::function<void()> move_;
    std::function<void(bool)> moveAnswer_;
    std::string permissionSteps_;
    bool redrawScheduled_ = false;
    std::string lastPanel_;
    std::string notice_;  // one line of feedback on the last command
};

}  // namespace tovelo
