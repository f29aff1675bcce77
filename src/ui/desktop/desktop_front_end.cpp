// The panel holds nothing of its own: every change of the server's state redraws it from the panel model,
// and every control hands its command back to the model's one implementation of it.
#include "ui/desktop/desktop_front_end.hpp"

#include <algorithm>

#include "platform/dispatch/queue.hpp"
#include "platform/dispatch/work_item.hpp"
#include "server/mouse_server.hpp"
#include "server/server_lifecycle.hpp"
#include "ui/move_texts.hpp"

namespace tovelo {

DesktopFrontEnd::DesktopFrontEnd(std::shared_ptr<Queue> mainQueue, QtDesktop& desktop, bool withTray)
    : mainQueue_(std::move(mainQueue)),
      desktop_(desktop),
      panel_(desktop.makePanel()),
      prompt_(desktop.makePrompt()) {
    if (withTray) {
        tray_ = desktop.makeTrayItem([this](int x, int y, int width, int height) {
            if (panel_->isOpen()) {
                panel_->close();
            } else {
                openPanel(x, y, width, height);
            }
        });
    }
}

DesktopFrontEnd::~DesktopFrontEnd() {
    if (tray_) desktop_.watchTray({});
    if (trayGrace_) trayGrace_->cancel();
    if (copiedFeedback_) copiedFeedback_->cancel();
    for (auto& unsubscribe : unsubscribers_) unsubscribe();
}

void DesktopFrontEnd::attach(const std::shared_ptr<MouseServer>& server,
                             const std::shared_ptr<ServerLifecycle>& lifecycle,
                             const std::shared_ptr<TransportStatus>& transports) {
    server_ = server;
    lifecycle_ = lifecycle;
    transports_ = transports;
    panel_->setCommandHandler([weak = weak_from_this()](PanelCommand c, std::size_t row) {
        if (auto self = weak.lock()) self->command(c, row);
    });
    unsubscribers_ = watchPanelSources(
        server, transports,
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->sessionsChanged();
        },
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->changed();
        });
    redraw();
    // Shown once when the switch appears, so it tells the truth about the autostart entry.
    if (lifecycle) lifecycle->refreshOpenAtLogin();
    if (!tray_) {
        panel_->setMinimizeOnClose(true);
        panel_->openAsWindow();
        return;
    }
    desktop_.watchTray([weak = weak_from_this(), mainQueue = mainQueue_] {
        mainQueue->async([weak] {
            if (auto self = weak.lock()) self->trayChanged();
        });
    });
    trayChanged();
}

void DesktopFrontEnd::trayChanged() {
    const bool available = desktop_.trayAvailable();
    if (trayAvailable_ == available) return;
    trayAvailable_ = available;
    // Qt puts the item into a tray that comes up (docks it in an XEmbed tray, registers it with a
    // StatusNotifierWatcher that starts); what is left here is whether the window must stand in for it.
    panel_->setMinimizeOnClose(!available);
    if (trayGrace_) trayGrace_->cancel();
    trayGrace_.reset();
    if (available) {
        windowForMissingTray_ = false;
        return;
    }
    if (windowForMissingTray_) return;
    trayGrace_ = WorkItem::make([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->trayGrace_.reset();
        self->windowForMissingTray_ = true;
        self->redraw();
        self->panel_->openAsWindow();
    });
    mainQueue_->asyncAfter(trayGraceSeconds, trayGrace_);
}

// The item's menu: the panel, the pairing code and Quit, with the panel's own words for the last two.
void DesktopFrontEnd::updateTrayMenu(const PanelView& view) {
    std::string codeTitle, quitTitle;
    PanelCommand codeCommand = PanelCommand::showPairingCode;
    for (const auto& item : view.items) {
        if (item.kind == PanelItem::Kind::addPhoneRow || item.kind == PanelItem::Kind::pairingCode) {
            codeTitle = item.buttonTitle;
            if (item.command) codeCommand = *item.command;
        }
        if (item.kind == PanelItem::Kind::quitButton) quitTitle = item.title;
    }
    std::vector<std::string> titles{openPanelMenuTitle, codeTitle, quitTitle};
    if (titles == trayMenuTitles_) return;
    trayMenuTitles_ = titles;
    auto weak = weak_from_this();
    std::vector<QtTrayItem::MenuEntry> entries;
    entries.push_back({openPanelMenuTitle, [weak] {
                           if (auto self = weak.lock()) self->tray_->activate();
                       }});
    if (!codeTitle.empty())
        entries.push_back({codeTitle, [weak, codeCommand] {
                               auto self = weak.lock();
                               if (!self) return;
                               self->command(codeCommand, 0);
                               // The code is in the panel: showing it shows the panel too.
                               if (codeCommand == PanelCommand::showPairingCode && !self->panel_->isOpen())
                                   self->tray_->activate();
                           }});
    if (!quitTitle.empty())
        entries.push_back({quitTitle, [weak] {
                               if (auto self = weak.lock()) self->command(PanelCommand::quit, 0);
                           }});
    tray_->setMenu(std::move(entries));
}

void DesktopFrontEnd::present() {
    redraw();
    panel_->openAsWindow();
}

void DesktopFrontEnd::openPanel(int x, int y, int width, int height) {
    redraw();
    panel_->open(x, y, width, height);
}

PanelState DesktopFrontEnd::state() const {
    PanelState s;
    if (auto server = server_.lock()) s = readPanelState(*server, *transports_);
    s.runningFromDownload = bool(move_);
    s.showPermissionHelp = permissionHelp_ && !s.inputAllowed;
    s.permissionSteps = permissionSteps_;
    s.permissionRechecked = rechecked_ && !s.inputAllowed;
    s.pairingLinkCopied = bool(copiedFeedback_);
    return s;
}

void DesktopFrontEnd::changed() {
    if (redrawScheduled_) return;
    redrawScheduled_ = true;
    mainQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->redraw();
    });
}

void DesktopFrontEnd::redraw() {
    redrawScheduled_ = false;
    const PanelState s = state();
    shown_ = ShownPhones::of(s);
    const PanelView view = makePanelView(s);
    panel_->show(view);
    if (tray_) {
        updateTrayMenu(view);
        tray_->setToolTip(trayToolTip(s));
        tray_->setConnected(std::any_of(
            s.sessions.begin(), s.sessions.end(),
            [](const SessionSnapshot& session) { return session.state == ClientSession::State::approved; }));
    }
}

void DesktopFrontEnd::command(PanelCommand c, std::size_t row) {
    if (c == PanelCommand::copiedPairingLink) {
        // Each copy shows "Copied" for the whole time again.
        if (copiedFeedback_) copiedFeedback_->cancel();
        copiedFeedback_ = WorkItem::make([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->copiedFeedback_.reset();
                self->changed();
            }
        });
        mainQueue_->asyncAfter(copiedFeedbackSeconds, copiedFeedback_);
        changed();
        return;
    }
    // Forgetting cannot be taken back (the phone has to be allowed again): it is asked about first, and acts
    // on the phone the row showed then, whatever the rows are when the answer comes.
    if (c == PanelCommand::forget && row < shown_.notConnected.size()) {
        const ApprovedPhone phone = shown_.notConnected[row];
        desktop_.askToConfirm(forgetQuestionTitle(phone.name), forgetQuestionText, forgetButtonTitle,
                              cancelButtonTitle, [weak = weak_from_this(), phone](bool confirmed) {
                                  auto self = weak.lock();
                                  if (!self || !confirmed) return;
                                  ShownPhones only;
                                  only.notConnected = {phone};
                                  const PanelTargets targets{self->server_.lock(), self->lifecycle_.lock(),
                                                             self->move_, self->quit_};
                                  performPanelCommand(PanelCommand::forget, 0, only, targets);
                              });
        return;
    }
    if (c == PanelCommand::resetPermission) {
        // Said under the button, so that a check that changes nothing is still seen to have been made.
        rechecked_ = true;
        changed();
    }
    const PanelTargets targets{server_.lock(), lifecycle_.lock(), move_, quit_};
    const std::string notice = performPanelCommand(c, row, shown_, targets);
    if (!notice.empty()) desktop_.showWarning("Tovelo Receiver", notice);
}

void DesktopFrontEnd::ask(const ApprovalRequest& request, std::function<void(bool)> answer) {
    // Its connection may have ended while the question was on its way.
    if (!awaitsAnswer(server_, request.sessionID)) return;
    questions_.push_back(Question{displayedQuestion(request), std::move(answer)});
    if (asking_) prompt_->setPlace(questionPlaceText(questions_.size() - 1));
    askNext();
}

void DesktopFrontEnd::askNext() {
    if (asking_ || questions_.empty()) return;
    asking_ = true;
    const auto& request = questions_.front().request;
    prompt_->ask(
        QtApprovalPrompt::Texts{request.title, request.informativeText, request.code, request.allowButton,
                                request.refuseButton, questionPlaceText(questions_.size() - 1)},
        [weak = weak_from_this(), sessionID = request.sessionID](bool allowed) {
            auto self = weak.lock();
            if (!self) return;
            self->asking_ = false;
            if (!self->questions_.empty() && self->questions_.front().request.sessionID == sessionID) {
                Question question = std::move(self->questions_.front());
                self->questions_.pop_front();
                question.answer(allowed);
            }
            self->askNext();
        });
    mainQueue_->asyncAfter(allowDelaySeconds, [weak = weak_from_this(), asked = ++asked_] {
        auto self = weak.lock();
        if (self && self->asking_ && self->asked_ == asked) self->prompt_->enableAllow();
    });
}

void DesktopFrontEnd::sessionsChanged() {
    // A question whose phone went away (or got in otherwise) has nothing left to decide: it closes itself.
    const bool frontGone =
        !questions_.empty() && !awaitsAnswer(server_, questions_.front().request.sessionID);
    std::erase_if(questions_, [&](const Question& q) { return !awaitsAnswer(server_, q.request.sessionID); });
    if (frontGone && asking_) {
        prompt_->withdraw();
        asking_ = false;
    }
    if (asking_) prompt_->setPlace(questionPlaceText(questions_.size() - 1));
    askNext();
}

void DesktopFrontEnd::showPermissionHelp() {
    permissionHelp_ = true;
    changed();
    if (!panel_->isOpen()) openPanel();
}

void DesktopFrontEnd::setPermissionSteps(std::string steps) {
    if (steps == permissionSteps_) return;
    permissionSteps_ = std::move(steps);
    changed();
}

void DesktopFrontEnd::setMoveToApplications(std::function<void()> move) {
    move_ = std::move(move);
    changed();
}

void DesktopFrontEnd::askToMove(std::function<void(bool accepted)> answer) {
    desktop_.askQuestion(moveQuestionTitle, moveQuestionText, moveButtonTitle, notNowButtonTitle,
                         std::move(answer));
}

void DesktopFrontEnd::showAlert(const std::string& title, const std::string& text) {
    desktop_.showWarning(title, text);
}

}  // namespace tovelo
