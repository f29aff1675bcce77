// Commands are one short word per line, named in the panel next to what they act on: p and h for the pairing
// code, dN and fN for the phone rows, y and n for the approval question, a and r for the permission, w and l
// for the switches, q to quit.
#include "ui/terminal/terminal_front_end.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/dispatch/queue.hpp"
#include "server/mouse_server.hpp"
#include "server/server_lifecycle.hpp"
#include "ui/panel/panel_text.hpp"

namespace tovelo {

namespace {
constexpr std::string_view clearScreen = "\x1b[H\x1b[2J";

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// "d2" -> 1; nothing when the rest is not a number from 1 on.
std::optional<std::size_t> rowNumber(std::string_view rest) {
    rest = trim(rest);
    std::size_t number = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (error != std::errc{} || end != rest.data() + rest.size() || number == 0) return std::nullopt;
    return number;
}
}  // namespace

TerminalFrontEnd::TerminalFrontEnd(std::shared_ptr<Queue> mainQueue, Output output, Options options)
    : mainQueue_(std::move(mainQueue)), output_(std::move(output)), options_(options) {}

TerminalFrontEnd::~TerminalFrontEnd() {
    for (auto& unsubscribe : unsubscribers_) unsubscribe();
}

void TerminalFrontEnd::attach(const std::shared_ptr<MouseServer>& server,
                              const std::shared_ptr<ServerLifecycle>& lifecycle,
                              const std::shared_ptr<TransportStatus>& transports) {
    server_ = server;
    lifecycle_ = lifecycle;
    transports_ = transports;
    unsubscribers_ = watchPanelSources(
        server, transports,
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->dropQuestionsOfGoneSessions();
        },
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->changed();
        });
    changed();
}

void TerminalFrontEnd::ask(const ApprovalRequest& request, std::function<void(bool)> answer) {
    // Its connection may have ended while the question was on its way.
    if (!awaitsAnswer(server_, request.sessionID)) return;
    questions_.push_back(Question{displayedQuestion(request), std::move(answer)});
    changed();
}

void TerminalFrontEnd::showPermissionHelp() {
    permissionHelp_ = true;
    changed();
}

void TerminalFrontEnd::setPermissionSteps(std::string steps) {
    if (steps == permissionSteps_) return;
    permissionSteps_ = std::move(steps);
    changed();
}

void TerminalFrontEnd::changed() {
    if (redrawScheduled_) return;
    redrawScheduled_ = true;
    // One drawing for every change made in the same turn of the main queue.
    mainQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->redraw();
    });
}

void TerminalFrontEnd::setMoveToApplications(std::function<void()> move) {
    move_ = std::move(move);
    changed();
}

void TerminalFrontEnd::askToMove(std::function<void(bool accepted)> answer) {
    moveAnswer_ = std::move(answer);
    changed();
}

void TerminalFrontEnd::showAlert(const std::string& title, const std::string& text) {
    notice_ = title + "\n" + text;
    changed();
}

PanelState TerminalFrontEnd::state() const {
    PanelState s;
    if (auto server = server_.lock()) s = readPanelState(*server, *transports_);
    s.runningFromDownload = bool(move_);
    s.moveQuestion = bool(moveAnswer_);
    s.showPermissionHelp = permissionHelp_ && !s.inputAllowed;
    s.permissionSteps = permissionSteps_;
    s.permissionRechecked = rechecked_ && !s.inputAllowed;
    s.sessionLabels = sessionRowLabels_;
    s.phoneLabels = phoneRowLabels_;
    if (!questions_.empty()) {
        s.question = questions_.front().request;
        s.questionsWaiting = questions_.size() - 1;
    }
    s.canAnswer = options_.inputIsTerminal;
    return s;
}

TerminalFrontEnd::Shown TerminalFrontEnd::current() const {
    Shown shown;
    if (!questions_.empty()) shown.question = questions_.front().request.sessionID;
    return shown;
}

std::vector<std::size_t> TerminalFrontEnd::RowLabels::label(const std::vector<Uuid>& listed) {
    std::unordered_map<Uuid, std::size_t> kept;
    std::vector<std::size_t> labels;
    for (const auto& id : listed) {
        const auto known = of.find(id);
        const std::size_t number = known != of.end() ? known->second : next++;
        kept.emplace(id, number);
        labels.push_back(number);
    }
    of = std::move(kept);
    return labels;
}

void TerminalFrontEnd::labelRows() {
    std::vector<Uuid> sessions, phones;
    if (auto server = server_.lock()) {
        const auto& live = server->sessions.get();
        for (const auto& session : live) sessions.push_back(session.id);
        for (const auto& phone : notConnectedPhones(live, server->approvedPhones.get()))
            phones.push_back(phone.id);
    }
    sessionRowLabels_ = sessionLabels_.label(sessions);
    phoneRowLabels_ = phoneLabels_.label(phones);
}

void TerminalFrontEnd::redraw() {
    redrawScheduled_ = false;
    shown_ = current();
    labelRows();
    std::string panel = renderPanel(state());
    if (!notice_.empty()) panel += notice_ + "\n";
    if (panel == lastPanel_) return;
    lastPanel_ = panel;
    // Only a terminal shows the panel. Anything else (a file, a pipe, the session's log) would keep every
    // drawing, ever growing, and the pairing link in them, which holds a secret that admits a phone.
    if (options_.outputIsTerminal) write(std::string(clearScreen) + panel + "> ");
}

void TerminalFrontEnd::present() {
    lastPanel_.clear();
    redraw();
}

void TerminalFrontEnd::write(std::string_view text) const {
    if (output_) output_(text);
}

void TerminalFrontEnd::answerOldest(bool allowed) {
    if (questions_.empty()) {
        notice_ = "No phone is waiting for an answer.";
        return;
    }
    if (!options_.inputIsTerminal) {
        // Lines from a pipe or a file are nobody's decision.
        notice_ = "Answers are taken only from a terminal.";
        return;
    }
    if (shown_.question != questions_.front().request.sessionID) {
        // Another question took the place of the one on screen: answer only what was read.
        notice_ = "The question changed before your answer. Read it again, then type y or n.";
        return;
    }
    Question question = std::move(questions_.front());
    questions_.pop_front();
    question.answer(allowed);
}

void TerminalFrontEnd::dropQuestionsOfGoneSessions() {
    // A question is published after its session shows as pending, so a list without that session means
    // the connection went away (or got in otherwise) and there is nothing left to decide.
    std::erase_if(questions_, [&](const Question& q) { return !awaitsAnswer(server_, q.request.sessionID); });
}

void TerminalFrontEnd::handleLine(std::string_view line) {
    line = trim(line);
    notice_.clear();
    if (moveAnswer_) {
        // The launch question comes before anything else runs: every line answers it.
        auto answer = std::move(moveAnswer_);
        moveAnswer_ = nullptr;
        changed();
        answer(line == "m");
        return;
    }
    if (line == "m" && move_) {
        changed();
        move_();
        return;
    }
    auto server = server_.lock();
    auto lifecycle = lifecycle_.lock();
    if (line.empty() || !server) {
        changed();
        return;
    }
    const char command = line.front();
    const std::string_view rest = line.substr(1);
    const ShownPhones shown{server->sessions.get(),
                            notConnectedPhones(server->sessions.get(), server->approvedPhones.get())};
    const PanelTargets targets{server, lifecycle, move_, quit_};
    static const std::vector<std::pair<std::string_view, PanelCommand>> keys = {
        {"q", PanelCommand::quit},
        {"p", PanelCommand::showPairingCode},
        {"h", PanelCommand::hidePairingCode},
        {"a", PanelCommand::allowInput},
        {"r", PanelCommand::resetPermission},
        {"l", PanelCommand::openAtLogin},
    };
    const auto named = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == line; });
    if (named != keys.end()) {
        if (named->second == PanelCommand::resetPermission) rechecked_ = true;
        notice_ = performPanelCommand(named->second, 0, shown, targets);
        if (named->second == PanelCommand::quit) return;
    } else if (line == "y" || line == "n") {
        answerOldest(line == "y");
    } else if ((command == 'd' || command == 'f') && rowNumber(rest)) {
        // The number names a phone, not a place in the list: rows that came or went since it was read do not
        // change which phone that is.
        labelRows();
        const auto& labels = command == 'd' ? sessionRowLabels_ : phoneRowLabels_;
        const auto at = std::find(labels.begin(), labels.end(), *rowNumber(rest));
        if (at != labels.end()) {
            performPanelCommand(command == 'd' ? PanelCommand::disconnect : PanelCommand::forget,
                                static_cast<std::size_t>(at - labels.begin()), shown, targets);
        } else {
            notice_ = "No phone row " + std::string(1, command) + std::string(rest) + ".";
        }
    } else {
        notice_ =
            "Keys: p show pairing code, h hide it, y/n answer, dN disconnect, fN forget, a how to allow "
            "input, "
            "r check input again, l open at login, m install in ~/.local, q quit.";
    }
    changed();
}

}  // namespace tovelo
