// The panel as the front ends show it: the state read from the server, and what it turns into (rows, texts,
// conditions) as a toolkit-free PanelView. Both front ends draw that view and give its commands back here,
// so what the panel says and does is decided in this one place.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/event_backends.hpp"
#include "server/approval_dialog.hpp"
#include "server/link_health.hpp"
#include "server/mouse_server.hpp"
#include "store/approved_phone.hpp"
#include "transport/transport_status.hpp"
#include "ui/panel/panel_view.hpp"

namespace tovelo {

class ServerLifecycle;

// An approval question as the user reads it.
struct DisplayedQuestion {
    Uuid sessionID;
    std::string phoneName;        // display form
    std::string code;             // "123 456"
    std::string title;            // "Allow “<name>” to control this computer?", the name isolated
    std::string informativeText;  // what allowing means
    std::string allowButton;      // "Allow"
    std::string refuseButton;     // "Don’t Allow"
    bool pairedBefore = false;
};

// The tray item's tool tip: the receiver's name and how many phones are connected.
struct PanelState;
std::string trayToolTip(const PanelState& state);

// Under "Open at login" while it is on only because the first start switched it on.
inline constexpr const char* openAtLoginByFirstStartCaption =
    "Switched on when Tovelo Receiver first started.";

struct PanelState {
    std::string computerName;
    bool runningFromDownload = false;  // a copy that will not be found again after a restart
    bool moveQuestion = false;         // the launch question about moving it is open
    bool inputAllowed = false;
    bool showPermissionHelp = false;  // the user asked for the permission and it is still missing
    std::string permissionSteps;      // what the user can do in this session; empty means permissionHelpText
    bool charactersUntyped = false;   // some typed character was skipped in this run: the layout lacks it
    WifiStatus wifi;
    BluetoothStatus bluetooth;
    bool holdingOffHandshakes = false;
    double questionWaitSeconds = 0;  // while holding off: until a new phone can be asked about
    LinkHealth linkHealth;
    std::optional<std::string> pairingUrl;
    std::vector<SessionSnapshot> sessions;
    std::vector<ApprovedPhone> approvedPhones;
    // The numbers the terminal shows beside the session rows and the not-connected phone rows, in their
    // order; empty: counted from 1.
    std::vector<std::size_t> sessionLabels;
    std::vector<std::size_t> phoneLabels;
    uint64_t questionsTurnedAway = 0;  // phones not asked about since the last question: too many at once
    int pairingCodeMinutesLeft = 0;    // while the pairing code shows
    bool permissionRechecked = false;  // the user had it checked again, and input still cannot be posted
    bool openAtLogin = false;
    bool openAtLoginByFirstStart = false;  // not the user's choice yet
    bool pairingLinkCopied = false;        // just now, by the desktop's Copy button
    // The oldest open approval question and how many wait behind it.
    std::optional<DisplayedQuestion> question;
    std::size_t questionsWaiting = 0;
    bool canAnswer = true;  // standard input is a terminal
};

// Main queue: the server's and the transports' observable state, with every name in its display form. The
// front end adds what only it knows (the move row, the permission help, its questions, each through
// displayedQuestion).
PanelState readPanelState(const MouseServer& server, const TransportStatus& transports);

// Main queue. Whether the session still waits for the user's answer: its question stands only while it does
// (a gone phone, or one let in otherwise, has nothing left to decide).
bool awaitsAnswer(const std::weak_ptr<MouseServer>& server, const Uuid& sessionID);

// Subscribes to every server and transport observable the panel is read from: on each change, sessionsChanged
// (when given) first if the phones' sessions changed, then changed. Both run on the main queue. The functions
// returned unsubscribe again, each only while its owner still lives (the observables live inside it).
std::vector<std::function<void()>> watchPanelSources(const std::shared_ptr<MouseServer>& server,
                                                     const std::shared_ptr<TransportStatus>& transports,
                                                     std::function<void()> sessionsChanged,
                                                     std::function<void()> changed);

// The question worded, with the phone's name in the form that may be shown. Front ends keep a question only
// in this form and show nothing else.
DisplayedQuestion displayedQuestion(const ApprovalRequest& request);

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
extern const char* const notInstalledTitle;
extern const char* const notInstalledText;

// "Question 1 of 3." while more questions wait behind the one shown; empty when it is alone.
std::string questionPlaceText(std::size_t waitingBehind);
// Said while phones were turned away without a question because too many came at once.
std::string turnedAwayText(uint64_t phones);
// Under the pairing code: what it is good for and for how long.
std::string pairingCodeLifeText(int minutesLeft);

// Said while new phones are not asked about because too many handshakes ended unfinished, with the wait
// until they can be again.
std::string holdingOffText(double questionWaitSeconds);
// Said once a typed character was skipped because the keyboard layout has no key for it.
extern const char* const unnamedPhoneText;
// The title of the row that says whether the phone's input can be posted here.
extern const char* const inputRowTitle;
extern const char* const untypedCharactersText;

// The panel's rows, top to bottom; a row whose condition does not hold is absent.
PanelView makePanelView(const PanelState& state);

// The rows a command's row number refers to, as they were when the panel was drawn.
struct ShownPhones {
    std::vector<SessionSnapshot> sessions;
    std::vector<ApprovedPhone> notConnected;

    static ShownPhones of(const PanelState& state);
    friend bool operator==(const ShownPhones& a, const ShownPhones& b);
};

// What the panel's commands act on; the server and lifecycle are held weakly by the caller.
struct PanelTargets {
    std::shared_ptr<MouseServer> server;
    std::shared_ptr<ServerLifecycle> lifecycle;
    std::function<void()> moveToApplications;  // set while this copy runs from a download
    std::function<void()> quit;
};

// Main queue: carries out one command of the panel. Returns what to tell the user when it cannot be done
// (empty when it was).
std::string performPanelCommand(PanelCommand command, std::size_t row, const ShownPhones& shown,
                                const PanelTargets& targets);

}  // namespace tovelo
