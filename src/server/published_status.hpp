// What the server publishes for the rest of the program to show: the phones' sessions, the approved phones,
// whether input can be posted, the pairing code, the link's health, the settings the panel switches and the
// notes about phones held off or turned away. It owns these values and the rules by which the server's
// happenings change them; the server is made of it (as of its other parts) and calls its operations. Read,
// written and announced on the main queue only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/pairing_link.hpp"
#include "server/client_session.hpp"
#include "server/link_health.hpp"
#include "server/observable.hpp"
#include "server/session_registry.hpp"
#include "store/approved_phone.hpp"

namespace tovelo {

class PublishedStatus {
  public:
    // The stored peer-to-peer setting is published from the start.
    explicit PublishedStatus(bool peerToPeer = false) : peerToPeerWiFi(peerToPeer) {}

    Observable<std::vector<SessionSnapshot>> sessions;
    Observable<std::vector<ApprovedPhone>> approvedPhones;
    Observable<bool> inputAllowed{false};
    Observable<std::optional<PairingLink>> pairingLink;
    Observable<LinkHealth> linkHealth;
    Observable<bool> openAtLogin{false};
    // On because the first start switched it on, not by the user's choice.
    Observable<bool> openAtLoginByFirstStart{false};
    Observable<bool> peerToPeerWiFi{false};
    // Too many handshakes ended unfinished: new ones are revealed only to a proof (a stored pairing key or
    // a pairing secret) until the budget refills; the question waits.
    Observable<bool> holdingOffHandshakes{false};
    // While holding off: whole seconds, at the budget's present pace, until a new phone can be asked
    // about again; 0 otherwise.
    Observable<double> questionWaitSeconds{0};
    // Characters phones typed in this run that could not be typed here (the keyboard layout lacks them).
    Observable<uint64_t> untypedCharacters{0};
    // While the pairing code shows: whole minutes, rounded up, until its secret expires (read only then).
    Observable<double> pairingCodeMinutesLeft{0};
    // Phones turned away without a question, because their network asked too often lately or too many
    // questions were open, since the last question that went to the user.
    Observable<uint64_t> questionsTurnedAway{0};

    // ---- What changes them (main queue) ----

    // New phones are held off for `wait` more whole seconds (0: no longer).
    void holdOff(double wait) {
        questionWaitSeconds.set(wait);
        if (holdingOffHandshakes.get() != (wait > 0)) holdingOffHandshakes.set(wait > 0);
    }
    // A phone was turned away without a question; a question that reaches the user ends the note.
    void questionTurnedAway() { questionsTurnedAway.set(questionsTurnedAway.get() + 1); }
    void questionAsked() {
        if (questionsTurnedAway.get() != 0) questionsTurnedAway.set(0);
    }
    // The pairing code that shows works `secondsLeft` more seconds.
    void pairingCodeLeft(double secondsLeft);
};

}  // namespace tovelo
