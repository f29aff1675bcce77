// The terminal front end's panel as text: the receiver's status, the pointer link, the pairing code, the
// phones and the settings, with the keys that act on them. Pure functions of the server's observable state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/approval_dialog.hpp"
#include "server/link_health.hpp"
#include "server/mouse_server.hpp"
#include "store/approved_phone.hpp"

namespace tovelo {

struct PanelState {
    std::string computerName;
    bool runningFromDownload = false;  // a copy that will not be found again after a restart
    bool moveQuestion = false;         // the launch question about moving it is open
    bool accessibilityGranted = false;
    bool showPermissionHelp = false;  // the user asked for the permission and it is still missing
    std::string permissionSteps;      // what the user can do in this session; empty means permissionHelpText
    std::string wifiStatus;
    std::string bluetoothStatus;
    bool holdingOffHandshakes = false;
    LinkHealth linkHealth;
    std::optional<std::string> pairingUrl;
    std::vector<SessionSnapshot> sessions;
    std::vector<ApprovedPhone> approvedPhones;
    bool peerToPeerWiFi = false;
    bool openAtLogin = false;
    // The oldest open approval question and how many wait behind it.
    std::optional<ApprovalRequest> question;
    std::size_t questionsWaiting = 0;
    bool canAnswer = true;  // standard input is a terminal
};

// Every text a phone chose or the store kept (session and phone names, the question's name and title) in
// the form that may be shown. Front ends fill the panel state through this and show nothing else.
void applyDisplayForms(PanelState& state);

// "Connecting via Wi‑Fi…", "Waiting for your approval…", "Connected via Bluetooth".
std::string sessionStatusText(const SessionSnapshot& session);
// Approved phones without any live session, in stored order.
std::vector<ApprovedPhone> notConnectedPhones(const std::vector<SessionSnapshot>& sessions,
                                              const std::vector<ApprovedPhone>& approved);

struct PointerLinkSummary {
    bool pausing = false;
    std::string subtitle;
    std::vector<std::string> tips;
};
// Nothing while there is nothing to say about the link.
std::optional<PointerLinkSummary> pointerLinkSummary(const LinkHealth& health);

// The move row's texts.
extern const char* const notInApplicationsTitle;
extern const char* const notInApplicationsText;

// What the user must do when input cannot be posted.
extern const char* const permissionHelpText;
// Said while new handshakes are refused because too many ended unfinished.
extern const char* const holdingOffText;

std::string renderPanel(const PanelState& state);

}  // namespace tovelo
