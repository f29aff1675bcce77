// The panel's rows and texts. The texts are the menu panel's where they apply; the Input row is named for
// what it is on Linux, its help says what posting input needs here, and tips about features this system lacks
// are left out.
#include "ui/panel/panel_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/text/display_text.hpp"
#include "server/handshake_gate.hpp"
#include "server/server_lifecycle.hpp"
#include "ui/move_texts.hpp"
#include "ui/panel/transport_texts.hpp"

namespace tovelo {

const char* const notInstalledTitle = "Not installed";
const char* const notInstalledText =
    "Running from the download, so it won’t open again after the computer restarts.";

std::string questionPlaceText(std::size_t waitingBehind) {
    if (waitingBehind == 0) return {};
    return "Question 1 of " + std::to_string(waitingBehind + 1) + ".";
}

std::string turnedAwayText(uint64_t phones) {
    const std::string who = phones == 1 ? "A phone was" : std::to_string(phones) + " phones were";
    return "! " + who +
           " turned away without a question: too many asked from one network at once. Each can try "
           "again in a minute.";
}

std::string pairingCodeLifeText(int minutesLeft) {
    const std::string prefix =
        "Point your iPhone's camera at the code, or open Tovelo › Computers › Scan pairing code. Works for "
        "one phone, ";
    // Whole minutes, rounded up; 0 when the server has not said, which is only when the code is new.
    if (minutesLeft <= 0 || minutesLeft >= static_cast<int>(HandshakeGate::secretLifetime / 60))
        return prefix + "for 10 minutes.";
    if (minutesLeft > 1) return prefix + "for " + std::to_string(minutesLeft) + " more minutes.";
    return prefix + "for at most a minute more.";
}

std::string holdingOffText(double questionWaitSeconds) {
    // The wait is counted at the present pace; more such connections slow the budget down further.
    const long minutes = std::lround(questionWaitSeconds / 60);
    const std::string when = questionWaitSeconds <= 60 ? "within a minute"
                             : minutes <= 1            ? "in about a minute"
                                                       : "in about " + std::to_string(minutes) + " minutes";
    return "! Holding off the question for new phones: too many connections stopped before they were "
           "approved. Phones paired before still get in, and so does a phone that scans the pairing code; "
           "a new phone can be asked about again " +
           when + ", later if such connections go on.";
}

// A name of nothing but blanks would leave a row with no name at all.
const char* const unnamedPhoneText = "Unnamed phone";

const char* const inputRowTitle = "Input";
const char* const untypedCharactersText =
    "! Some characters couldn’t be typed: the keyboard layout lacks them.";

namespace {
std::string transportWord(ClientSession::Transport transport) {
    return transport == ClientSession::Transport::wifi ? "Wi‑Fi" : "Bluetooth";
}

PanelItem item(PanelItem::Kind kind, std::string title = {}, std::string subtitle = {}) {
    PanelItem i;
    i.kind = kind;
    i.title = std::move(title);
    i.subtitle = std::move(subtitle);
    return i;
}

PanelItem statusRow(PanelSymbol symbol, std::string title, std::string subtitle) {
    PanelItem i = item(PanelItem::Kind::statusRow, std::move(title), std::move(subtitle));
    i.symbol = symbol;
    return i;
}

PanelItem button(std::string title, PanelCommand command) {
    PanelItem i = item(PanelItem::Kind::button, std::move(title));
    i.command = command;
    return i;
}
}  // namespace

bool awaitsAnswer(const std::weak_ptr<MouseServer>& server, const Uuid& sessionID) {
    auto live = server.lock();
    if (!live) return false;
    const auto& sessions = live->sessions.get();
    return std::any_of(sessions.begin(), sessions.end(), [&](const SessionSnapshot& s) {
        return s.id == sessionID && s.state == ClientSession::State::pending;
    });
}

std::vector<std::function<void()>> watchPanelSources(const std::shared_ptr<MouseServer>& server,
                                                     const std::shared_ptr<TransportStatus>& transports,
                                                     std::function<void()> sessionsChanged,
                                                     std::function<void()> changed) {
    std::vector<std::function<void()>> unsubscribers;
    auto watchOf = [&](const auto& owner, auto& observable, std::function<void()> first) {
        const auto token = observable.subscribe([first = std::move(first), changed](const auto&) {
            if (first) first();
            changed();
        });
        using Owner = typename std::decay_t<decltype(owner)>::element_type;
        unsubscribers.push_back([weak = std::weak_ptr<Owner>(owner), &observable, token] {
            if (weak.lock()) observable.unsubscribe(token);
        });
    };
    auto watch = [&](auto& observable, std::function<void()> first) { watchOf(server, observable, first); };
    watch(server->sessions, std::move(sessionsChanged));
    watch(server->approvedPhones, {});
    watch(server->inputAllowed, {});
    watchOf(transports, transports->wifi, {});
    watchOf(transports, transports->bluetooth, {});
    watch(server->pairingLink, {});
    watch(server->linkHealth, {});
    watch(server->openAtLogin, {});
    watch(server->openAtLoginByFirstStart, {});
    watch(server->questionsTurnedAway, {});
    watch(server->pairingCodeMinutesLeft, {});
    watch(server->holdingOffHandshakes, {});
    watch(server->questionWaitSeconds, {});
    watch(server->untypedCharacters, {});
    return unsubscribers;
}

PanelState readPanelState(const MouseServer& server, const TransportStatus& transports) {
    PanelState s;
    s.computerName = server.computerName();
    s.inputAllowed = server.inputAllowed.get();
    s.wifi = transports.wifi.get();
    s.bluetooth = transports.bluetooth.get();
    s.holdingOffHandshakes = server.holdingOffHandshakes.get();
    s.questionWaitSeconds = server.questionWaitSeconds.get();
    s.charactersUntyped = server.untypedCharacters.get() > 0;
    s.linkHealth = server.linkHealth.get();
    if (const auto& link = server.pairingLink.get()) s.pairingUrl = link->url();
    s.sessions = server.sessions.get();
    s.approvedPhones = server.approvedPhones.get();
    s.questionsTurnedAway = server.questionsTurnedAway.get();
    s.pairingCodeMinutesLeft = static_cast<int>(server.pairingCodeMinutesLeft.get());
    s.openAtLogin = server.openAtLogin.get();
    s.openAtLoginByFirstStart = server.openAtLoginByFirstStart.get();
    // Every text a phone chose or the store kept is shown only in its display form.
    for (auto& session : s.sessions) session.name = text::displayName(session.name, unnamedPhoneText);
    for (auto& phone : s.approvedPhones) phone.name = text::displayName(phone.name, unnamedPhoneText);
    return s;
}

DisplayedQuestion displayedQuestion(const ApprovalRequest& request) {
    DisplayedQuestion shown;
    shown.sessionID = request.sessionID;
    shown.phoneName = text::displayName(request.phoneName, unnamedPhoneText);
    shown.code = request.code;
    shown.pairedBefore = request.pairedBefore;
    // The name is isolated, so a right-to-left name cannot reorder the sentence.
    shown.title = "Allow “" + text::isolated(shown.phoneName) + "” to control this computer?";
    const std::string consequences =
        "Tovelo will then move the pointer, click and scroll when you use the app on that phone. You can "
        "remove the phone later from the Tovelo Receiver panel.";
    shown.informativeText =
        request.pairedBefore
            ? "This phone was paired with this computer before but could not prove it. Only allow it if you "
              "know why it lost its pairing (for example, the app was reinstalled) and the phone shows this "
              "code. " +
                  consequences
            : "Only allow it if the phone shows this code. " + consequences;
    shown.allowButton = "Allow";
    shown.refuseButton = "Don’t Allow";
    return shown;
}

std::string sessionStatusText(const SessionSnapshot& session) {
    switch (session.state) {
        case ClientSession::State::handshake:
            return "Connecting via " + transportWord(session.transport) + "…";
        case ClientSession::State::pending:
            return "Waiting for your approval…";
        case ClientSession::State::approved:
            return "Connected via " + transportWord(session.transport);
    }
    return {};
}

std::vector<ApprovedPhone> notConnectedPhones(const std::vector<SessionSnapshot>& sessions,
                                              const std::vector<ApprovedPhone>& approved) {
    std::vector<ApprovedPhone> result;
    for (const auto& phone : approved) {
        const bool connected = std::any_of(sessions.begin(), sessions.end(), [&](const SessionSnapshot& s) {
            return s.clientID && *s.clientID == phone.id;
        });
        if (!connected) result.push_back(phone);
    }
    return result;
}

std::optional<PointerLinkSummary> pointerLinkSummary(const LinkHealth& health) {
    if (!(health.pauses > 1 || health.pointerActive || health.on2GHz)) return std::nullopt;
    PointerLinkSummary summary;
    if (health.pauses > 1) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(health.worstPauseMs) / 1000);
        summary.pausing = true;
        summary.subtitle = "Pausing: " + std::to_string(health.pauses) +
                           " pauses in the last minute, the longest " + seconds +
                           " s. The phone and this computer are quick; the Wi‑Fi between them is stalling.";
    } else {
        summary.subtitle = "Smooth";
        if (health.wifiBand) summary.subtitle += " · Wi‑Fi " + *health.wifiBand;
    }
    if (health.on2GHz) {
        summary.tips.push_back("• This computer is on the 2.4 GHz band (" + health.wifiBand.value_or("") +
                               "), which is crowded and shared with Bluetooth. If your network has a "
                               "separate 5 GHz name, join it. "
                               "If it is one name for both bands, turning Wi‑Fi off and on usually re-joins "
                               "on 5 GHz; splitting the "
                               "bands in the router's settings makes it stick.");
    }
    return summary;
}

PanelView makePanelView(const PanelState& s) {
    using Kind = PanelItem::Kind;
    PanelView view;
    auto& items = view.items;
    items.push_back(
        item(Kind::header, "Tovelo Receiver", visibilityText(s.computerName, s.wifi, s.bluetooth)));
    items.push_back(item(Kind::divider));

    if (s.runningFromDownload) {
        items.push_back(statusRow(PanelSymbol::warning, notInstalledTitle, notInstalledText));
        auto move = button(moveButtonTitle, PanelCommand::moveToApplications);
        move.prominent = true;
        move.indented = true;
        items.push_back(move);
    }
    if (s.inputAllowed) {
        items.push_back(statusRow(PanelSymbol::inputAllowed, inputRowTitle,
                                  "Allowed – the phone can move the pointer and type."));
    } else {
        items.push_back(statusRow(PanelSymbol::inputNeeded, inputRowTitle,
                                  "Needed before the phone can move the pointer or type."));
        // Nothing here asks the desktop for the permission: the button shows what the user can do, and
        // goes once it has.
        if (s.showPermissionHelp) {
            auto steps = item(Kind::caption, s.permissionSteps.empty() ? std::string(permissionHelpText)
                                                                       : s.permissionSteps);
            steps.indented = true;
            items.push_back(steps);
        } else {
            auto allow = button("How to Allow Input", PanelCommand::allowInput);
            allow.prominent = true;
            allow.indented = true;
            items.push_back(allow);
        }
        auto check = button("Check Again", PanelCommand::resetPermission);
        check.linkStyle = true;
        check.indented = true;
        check.help =
            "Checks again whether this computer takes input from the receiver, and says what to do if not.";
        items.push_back(check);
        if (s.permissionRechecked) {
            auto still = item(Kind::caption, "Checked again: input still can’t be posted here.");
            still.indented = true;
            items.push_back(still);
        }
    }
    if (s.charactersUntyped) items.push_back(item(Kind::notice, untypedCharactersText));
    items.push_back(statusRow(PanelSymbol::wifi, "Wi‑Fi", wifiStatusText(s.wifi)));
    items.push_back(statusRow(PanelSymbol::bluetooth, "Bluetooth", bluetoothStatusText(s.bluetooth)));
    if (s.holdingOffHandshakes) items.push_back(item(Kind::notice, holdingOffText(s.questionWaitSeconds)));
    if (s.questionsTurnedAway > 0) items.push_back(item(Kind::notice, turnedAwayText(s.questionsTurnedAway)));
    if (auto link = pointerLinkSummary(s.linkHealth)) {
        items.push_back(statusRow(link->pausing ? PanelSymbol::linkPausing : PanelSymbol::linkSmooth,
                                  "Pointer link", link->subtitle));
        if (!link->tips.empty()) {
            auto tips = item(Kind::tips);
            tips.lines = link->tips;
            tips.indented = true;
            items.push_back(tips);
        }
    }
    items.push_back(item(Kind::divider));

    if (!s.pairingUrl) {
        auto add = item(Kind::addPhoneRow, "Add a phone", "Scan a code instead of confirming a dialog.");
        add.symbol = PanelSymbol::addPhone;
        add.buttonTitle = "Show pairing code";
        add.command = PanelCommand::showPairingCode;
        items.push_back(add);
    } else {
        auto code = item(Kind::pairingCode, "Scan to connect", pairingCodeLifeText(s.pairingCodeMinutesLeft));
        code.link = *s.pairingUrl;
        code.copyTitle = s.pairingLinkCopied ? "Copied" : "Copy";
        code.buttonTitle = "Hide code";
        code.command = PanelCommand::hidePairingCode;
        items.push_back(code);
    }
    items.push_back(item(Kind::divider));

    items.push_back(item(Kind::heading, "Phones"));
    if (s.sessions.empty() && s.approvedPhones.empty()) {
        items.push_back(item(Kind::caption, "Open Tovelo on your iPhone and choose “" +
                                                text::isolated(s.computerName) +
                                                "”. You will be asked once to allow it."));
    }
    for (std::size_t i = 0; i < s.sessions.size(); ++i) {
        auto row = item(Kind::phoneRow, s.sessions[i].name, sessionStatusText(s.sessions[i]));
        row.symbol = PanelSymbol::phone;
        row.prominent = true;
        row.buttonTitle = "Disconnect";
        row.command = PanelCommand::disconnect;
        row.row = i;
        row.label = i < s.sessionLabels.size() ? s.sessionLabels[i] : i + 1;
        items.push_back(row);
    }
    const auto offline = notConnectedPhones(s.sessions, s.approvedPhones);
    for (std::size_t i = 0; i < offline.size(); ++i) {
        auto row = item(Kind::phoneRow, offline[i].name, "Approved · not connected");
        row.symbol = PanelSymbol::phone;
        row.buttonTitle = "Forget";
        row.command = PanelCommand::forget;
        row.row = i;
        row.label = i < s.phoneLabels.size() ? s.phoneLabels[i] : i + 1;
        items.push_back(row);
    }
    items.push_back(item(Kind::divider));

    // No peer-to-peer switch: Linux has no such link, so the stored setting stays as it was, unshown.
    auto openAtLogin = item(Kind::toggle, "Open at login");
    openAtLogin.on = s.openAtLogin;
    openAtLogin.enabled = !s.runningFromDownload;
    openAtLogin.command = PanelCommand::openAtLogin;
    items.push_back(openAtLogin);
    if (s.openAtLogin && s.openAtLoginByFirstStart)
        items.push_back(item(Kind::caption, openAtLoginByFirstStartCaption));
    auto quit = item(Kind::quitButton, "Quit Tovelo Receiver");
    quit.command = PanelCommand::quit;
    items.push_back(quit);
    return view;
}

std::string trayToolTip(const PanelState& state) {
    const auto connected =
        std::count_if(state.sessions.begin(), state.sessions.end(),
                      [](const SessionSnapshot& s) { return s.state == ClientSession::State::approved; });
    if (connected == 0) return "Tovelo Receiver — no phone connected";
    if (connected == 1) return "Tovelo Receiver — 1 phone connected";
    return "Tovelo Receiver — " + std::to_string(connected) + " phones connected";
}

ShownPhones ShownPhones::of(const PanelState& state) {
    return ShownPhones{state.sessions, notConnectedPhones(state.sessions, state.approvedPhones)};
}

bool operator==(const ShownPhones& a, const ShownPhones& b) {
    auto sameSessions =
        std::equal(a.sessions.begin(), a.sessions.end(), b.sessions.begin(), b.sessions.end(),
                   [](const SessionSnapshot& x, const SessionSnapshot& y) { return x.id == y.id; });
    auto samePhones =
        std::equal(a.notConnected.begin(), a.notConnected.end(), b.notConnected.begin(), b.notConnected.end(),
                   [](const ApprovedPhone& x, const ApprovedPhone& y) { return x.id == y.id; });
    return sameSessions && samePhones;
}

std::string performPanelCommand(PanelCommand command, std::size_t row, const ShownPhones& shown,
                                const PanelTargets& t) {
    if (command == PanelCommand::quit) {
        if (t.quit) t.quit();
        return {};
    }
    if (command == PanelCommand::moveToApplications) {
        if (t.moveToApplications) t.moveToApplications();
        return {};
    }
    if (!t.server) return {};
    auto& server = *t.server;
    switch (command) {
        case PanelCommand::allowInput:
            server.requestInputPermission(true);
            break;
        case PanelCommand::resetPermission:
            if (t.lifecycle) t.lifecycle->checkInputAgain();
            break;
        case PanelCommand::showPairingCode:
            server.showPairingCode();
            break;
        case PanelCommand::hidePairingCode:
            // The secret stays valid until it expires: a phone that read it can still use it.
            server.pairingLink.set(std::nullopt);
            break;
        case PanelCommand::disconnect:
            if (row >= shown.sessions.size()) return "No such phone row.";
            if (auto session = shown.sessions[row].session.lock()) server.disconnectSession(session);
            break;
        case PanelCommand::forget:
            if (row >= shown.notConnected.size()) return "No such phone row.";
            server.forgetPhone(shown.notConnected[row]);
            break;
        case PanelCommand::openAtLogin:
            if (t.moveToApplications)
                return "Open at login is not available while the receiver runs from the download.";
            if (t.lifecycle) t.lifecycle->setOpenAtLogin(!server.openAtLogin.get());
            break;
        case PanelCommand::quit:
        case PanelCommand::moveToApplications:
        case PanelCommand::copiedPairingLink:  // feedback only, which the front end gives
            break;
    }
    return {};
}

}  // namespace tovelo
