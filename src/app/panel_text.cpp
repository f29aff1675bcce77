// The panel's texts in terminal form. The texts are the menu panel's where they apply; the Accessibility
// help says what posting input needs here, and tips about features this system lacks are left out.
#include "app/panel_text.hpp"

#include <algorithm>
#include <cstdio>

#include "app/move_to_applications.hpp"
#include "platform/qr/qr_code.hpp"
#include "platform/text/display_text.hpp"

namespace tovelo {

const char* const permissionHelpText =
    "Pointer and keyboard input goes to the X display through its XTEST extension. Run the receiver inside "
    "your desktop session, or point DISPLAY (and XAUTHORITY) at that display.";

const char* const notInApplicationsTitle = "Not in Applications";
const char* const notInApplicationsText =
    "Running from the download, so it won’t open again after the computer restarts.";

const char* const holdingOffText =
    "! Holding off unfinished connection attempts: too many connections stopped before they were "
    "approved. Phones paired before still get in; new phones can pair again in a few minutes.";

namespace {
constexpr const char* rule = "────────────────────────────────────────\n";

std::string transportWord(ClientSession::Transport transport) {
    return transport == ClientSession::Transport::wifi ? "Wi‑Fi" : "Bluetooth";
}

std::string onOff(bool on) {
    return on ? "on" : "off";
}
}  // namespace

void applyDisplayForms(PanelState& state) {
    for (auto& session : state.sessions) session.name = text::displayForm(session.name);
    for (auto& phone : state.approvedPhones) phone.name = text::displayForm(phone.name);
    if (state.question) {
        // The title is made from the name's display form; one made otherwise is shown in full width.
        state.question->phoneName = text::displayForm(state.question->phoneName);
        state.question->title = text::displayForm(state.question->title, state.question->title.size());
    }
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

std::string renderPanel(const PanelState& s) {
    std::string out;
    out += "Tovelo Receiver\n";
    out += "Visible to phones as “" + s.computerName + "”\n";
    out += rule;

    if (s.runningFromDownload) {
        out += "! " + std::string(notInApplicationsTitle) + ": " + notInApplicationsText + "\n";
        out += "    [m] " + std::string(moveButtonTitle) + "\n";
    }
    if (s.accessibilityGranted) {
        out += "✓ Accessibility: Allowed – the phone can move the pointer and type.\n";
    } else {
        out += "! Accessibility: Needed before the phone can move the pointer or type.\n";
        out += "    [a] Allow Pointer and Keyboard…\n";
        if (s.showPermissionHelp)
            out += "    " +
                   (s.permissionSteps.empty() ? std::string(permissionHelpText) : s.permissionSteps) + "\n";
        out += "    [r] Switched on, but still not working?\n";
    }
    out += "  Wi‑Fi: " + s.wifiStatus + "\n";
    out += "  Bluetooth: " + s.bluetoothStatus + "\n";
    if (s.holdingOffHandshakes) out += std::string(holdingOffText) + "\n";
    if (auto link = pointerLinkSummary(s.linkHealth)) {
        out += std::string(link->pausing ? "! " : "  ") + "Pointer link: " + link->subtitle + "\n";
        for (const auto& tip : link->tips) out += "    " + tip + "\n";
    }
    out += rule;

    if (!s.pairingUrl) {
        out += "Add a phone: Scan a code instead of confirming a dialog.\n";
        out += "    [p] Show pairing code\n";
    } else {
        out += "Scan to connect\n";
        if (auto matrix = encodeQrCode(*s.pairingUrl)) out += renderQrCode(*matrix);
        out +=
            "Point your iPhone's camera at the code, or open Tovelo › Computers › Scan pairing code. Works "
            "for "
            "one phone, for 10 minutes.\n";
        out += "Pairing link: " + *s.pairingUrl + "\n";
        out += "    [h] Hide code\n";
    }
    out += rule;

    out += "Phones\n";
    const auto offline = notConnectedPhones(s.sessions, s.approvedPhones);
    if (s.sessions.empty() && s.approvedPhones.empty()) {
        out += "  Open Tovelo on your iPhone and choose “" + s.computerName +
               "”. You will be asked once to allow it.\n";
    }
    for (std::size_t i = 0; i < s.sessions.size(); ++i) {
        out += "  " + text::displayForm(s.sessions[i].name) + " – " + sessionStatusText(s.sessions[i]) +
               "    [d" + std::to_string(i + 1) + "] Disconnect\n";
    }
    for (std::size_t i = 0; i < offline.size(); ++i) {
        out += "  " + text::displayForm(offline[i].name) + " – Approved · not connected    [f" +
               std::to_string(i + 1) + "] Forget\n";
    }
    out += rule;

    out += "[w] Peer‑to‑peer Wi‑Fi (no router needed): " + onOff(s.peerToPeerWiFi) + "\n";
    if (s.runningFromDownload) {
        out += "    Open at login: " + onOff(s.openAtLogin) + " (not while running from the download)\n";
    } else {
        out += "[l] Open at login: " + onOff(s.openAtLogin) + "\n";
    }
    out += "[q] Quit Tovelo\n";

    if (s.moveQuestion) {
        out += rule;
        out += std::string(moveQuestionTitle) + "\n" + moveQuestionText + "\n";
        out +=
            "Type m to " + std::string(moveButtonTitle) + ", or press Enter for " + notNowButtonTitle + ".\n";
    } else if (s.question) {
        out += rule;
        out += text::displayForm(s.question->title, s.question->title.size()) + "\n";
        out += s.question->informativeText + "\n";
        out += "    " + s.question->code + "\n";
        if (s.canAnswer) {
            out += "Type y to " + s.question->allowButton + " or n for " + s.question->refuseButton + ".\n";
        } else {
            out +=
                "Waiting for an answer: standard input is not a terminal, so it cannot be answered here.\n";
        }
        if (s.questionsWaiting > 0) out += "(" + std::to_string(s.questionsWaiting) + " more waiting)\n";
    }
    return out;
}

}  // namespace tovelo
