// MouseServer: the centre of the receiver. It keeps the registry of phone connections, runs their
// handshake and approval, turns their messages into input, serves the datagram motion path, issues
// pairing codes and measures link health. Session work runs on the server queue; the observable state
// the front ends watch is written on the main queue only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bytes.hpp"
#include "base/uuid.hpp"
#include "platform/system/wifi_band.hpp"
#include "protocol/frame.hpp"
#include "protocol/mouse_message.hpp"
#include "protocol/pairing_link.hpp"
#include "server/client_session.hpp"
#include "server/handshake_budget.hpp"
#include "server/link_health.hpp"
#include "server/observable.hpp"
#include "store/approved_phone.hpp"

namespace tovelo {

class Clock;
class Queue;
class TimerSource;
class WorkItem;
class InputOperations;
class ApprovalStore;
class ApprovalDialog;
class AdvertisingControl;
class DatagramConnection;
class LocalAddresses;

// What the session list shows of one session, copied when the list is published.
struct SessionSnapshot {
    Uuid id;
    std::string name;
    ClientSession::Transport transport = ClientSession::Transport::wifi;
    ClientSession::State state = ClientSession::State::handshake;
    std::optional<Uuid> clientID;
    std::weak_ptr<ClientSession> session;  // for disconnectSession

    friend bool operator==(const SessionSnapshot& a, const SessionSnapshot& b) {
        return a.id == b.id && a.name == b.name && a.transport == b.transport && a.state == b.state &&
               a.clientID == b.clientID;
    }
};

struct ServerDependencies {
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Queue> queue;               // the server queue: serial, user-interactive
    std::shared_ptr<Queue> mainQueue;           // the front end's main queue
    std::shared_ptr<Queue> userInitiatedQueue;  // may block on child processes
    // Serial; the handshakes' key generation and key agreement run here so that input waits for none of
    // them. None: they run inline on the server queue.
    std::shared_ptr<Queue> handshakeQueue;
    std::shared_ptr<InputOperations> injector;
    std::shared_ptr<ApprovalStore> approvals;
    std::shared_ptr<LocalAddresses> localAddresses;
    std::shared_ptr<ApprovalDialog> approvalDialog;
    // Runs on the user-initiated queue: asks for the permission to post input (opening the system's
    // settings when interactive) and answers whether the permission is present now.
    std::function<bool(bool interactive)> accessibilityRequest;
    std::string computerName = "Computer";
    Uuid computerID;
    bool peerToPeerWiFi = false;
};

class MouseServer : public std::enable_shared_from_this<MouseServer> {
  public:
    static constexpr uint8_t acceptedVersion = 2;
    static constexpr double refusalSeconds = 60;        // after the user declines a phone
    static constexpr std::size_t maxOpenQuestions = 4;  // approval questions waiting at once
    static constexpr double idleTimeoutSeconds = 12;    // approved sessions without data are closed
    static constexpr double keepaliveInterval = 0.05;   // seconds
    static constexpr double keepaliveLeeway = 0.005;    // seconds
    static constexpr double scrollInterval = 0.008;     // seconds; at most one scroll post per display frame
    static constexpr double scrollEndDelay = 0.08;      // seconds of quiet that end a scroll gesture
    static constexpr double preciseMotionScale = 0.25;  // points per unit
    static constexpr double ackInterval = 0.01;         // seconds between motion acknowledgements
    static constexpr double datagramActiveSeconds = 0.12;   // a phone counts as sending datagrams this long
    static constexpr double keepaliveQuietSeconds = 0.045;  // keepalive only after this long without sending
    static constexpr double pairingCodeLifetime = 600;      // seconds
    static constexpr double pauseHistorySeconds = 60;
    // Seconds a connection has to be let in or to put its question to the user; a phone needs a few
    // round trips, milliseconds on a local network.
    static constexpr double handshakeDeadlineSeconds = 10;
    // Network sessions not yet approved, in all and from one source network (see sourcePrefix): enough for
    // every phone of a household pairing at once, few enough that a flood of connections holds little.
    static constexpr std::size_t maxUnapprovedSessions = 64;
    static constexpr std::size_t maxUnapprovedPerSource = 8;
    // Bluetooth sessions not yet approved, counted apart so that no flood over the network can take their
    // room: the transport serves one phone at a time, and a few cover one that reconnects quickly.
    static constexpr std::size_t maxUnapprovedBluetooth = 4;
    // Reveals that may only end in a proof (while the budget of unfinished handshakes is spent), per
    // source network: up to 10 at once, one more every 0.2 s. They cannot lead to the question, so the
    // bound is only for the key agreement each costs (well under a millisecond); a phone makes one per
    // connection and never comes near it.
    static constexpr double proofOnlyRevealsPerSource = 10;
    static constexpr double proofOnlyRevealSeconds = 0.2;
    // Approval questions per source network: 4 at once, one more every 15 s, and a question the user
    // refuses costs its source 4 more, so after a refusal that source is not asked again for at least a
    // minute. A household pairing its phones asks a handful in a row; asking more is what pesters the user
    // into a careless "Allow". Over it the phone is told busy instead of being asked about.
    static constexpr double questionsPerSource = 4;
    static constexpr double questionRefillSeconds = 15;
    static constexpr double refusedQuestionCost = 4;
    // While new handshakes are held off, the panel's wait for the question is brought up to date this
    // often (it shows whole minutes).
    static constexpr double holdOffRecheckSeconds = 60;
    // Frames a session may send while its handshake cryptography runs; a phone waits for the answer
    // and sends none.
    static constexpr std::size_t maxHeldFrames = 16;

    static std::shared_ptr<MouseServer> create(ServerDependencies dependencies);
    ~MouseServer();
    MouseServer(const MouseServer&) = delete;
    MouseServer& operator=(const MouseServer&) = delete;

    // Observable state: read, written and announced on the main queue only.
    Observable<std::vector<SessionSnapshot>> sessions;
    Observable<std::vector<ApprovedPhone>> approvedPhones;
    Observable<bool> accessibilityGranted{false};
    Observable<std::string> wifiStatus{"Starting…"};
    Observable<std::string> bluetoothStatus{"Starting…"};
    Observable<std::optional<PairingLink>> pairingLink;
    Observable<LinkHealth> linkHealth;
    Observable<bool> openAtLogin{false};
    Observable<bool> peerToPeerWiFi{false};
    // Too many handshakes ended unfinished: new ones are revealed only to a proof (a stored pairing key or
    // a pairing secret) until the budget refills; the question waits.
    Observable<bool> holdingOffHandshakes{false};
    // While holding off: whole seconds, at the budget's present pace, until a new phone can be asked
    // about again; 0 otherwise.
    Observable<double> questionWaitSeconds{0};
    // Characters phones typed in this run that could not be typed here (the keyboard layout lacks them).
    Observable<uint64_t> untypedCharacters{0};

    const std::string& computerName() const { return computerName_; }
    const Uuid& computerID() const { return computerID_; }
    const std::shared_ptr<Queue>& queue() const { return queue_; }

    // ---- Sessions (server queue unless noted) ----

    // A new session stamped with the server's clock; nothing when the random source fails. `source`
    // is the peer's address where the transport has one; sessions from one network (its sourcePrefix)
    // share the caps and allowances of a source. Bluetooth sessions are one source of their own.
    std::shared_ptr<ClientSession> makeSession(ClientSession::Transport transport,
                                               ClientSession::SendHandler send,
                                               ClientSession::CloseHandler close,
                                               std::string source = {}) const;
    // Registers the session and starts its handshake deadline. Over a cap of unapproved sessions the least
    // advanced handshake makes room (see admitUnapproved); when none can, the new session is closed at once.
    void addSession(const std::shared_ptr<ClientSession>& session);
    void removeSession(const std::shared_ptr<ClientSession>& session);
    void receiveBytes(ByteView bytes, const std::shared_ptr<ClientSession>& session);
    void handleFrame(const Frame& frame, const std::shared_ptr<ClientSession>& session);
    void sweepIdleSessions();
    // Whether a pairing key is stored for this clientID: such a phone can prove who it is.
    bool hasPairingKey(const Uuid& clientID) const;
    // The Bluetooth transport, once it exists (any queue).
    void attachBluetooth(std::shared_ptr<AdvertisingControl> bluetooth);
    // Any queue.
    void postWifiStatus(std::string text);
    void postBluetoothStatus(std::string text);
    // The bound TCP port, 0 while unknown (any queue; takes effect on the server queue).
    void setTcpPort(uint16_t port);

    // Menu operations (main queue).
    void disconnectSession(const std::shared_ptr<ClientSession>& session);
    void forgetPhone(const ApprovedPhone& phone);

    // ---- Datagram motion path (server queue) ----
    void setDatagramPort(uint16_t port);
    void handleDatagram(ByteView bytes, const std::shared_ptr<DatagramConnection>& connection);

    // ---- Pairing codes ----
    void showPairingCode();                                     // main queue
    void createPairingLink(std::string name, Uuid computerID);  // server queue
    std::vector<std::string> localAddresses() const;            // server queue

    // ---- Permission to post input (server queue unless noted) ----
    void applyTrust(bool trusted);
    void requestAccessibility(bool interactive);  // any queue

    // ---- Link health ----
    void publishEnvironment(std::optional<std::string> band, bool on2GHz, bool onBattery);  // main queue
    // The same from a sampled channel: its band text, and whether it is in the 2.4 GHz band (main queue).
    void publishEnvironment(const std::optional<WifiChannel>& channel, bool onBattery);

    // ---- Inspection for tests and diagnostics (server queue) ----
    const std::vector<std::shared_ptr<ClientSession>>& liveSessions() const { return liveSessions_; }
    bool keepaliveRunning() const { return keepaliveTimer_ != nullptr; }
    std::size_t pairingSecretCount() const { return pairingSecrets_.size(); }

  private:
    // Expiries and refusal periods count uptime: setting the wall clock must neither end nor stretch them.
    struct PairingSecret {
        Bytes secret;
        double expires;  // uptime seconds
    };
    struct PauseRecord {
        double at;
        int64_t pauses;
        int64_t worstMs;
    };

    explicit MouseServer(ServerDependencies dependencies);
    std::weak_ptr<MouseServer> weak() { return weak_from_this(); }

    // Core (mouse_server.cpp).
    void sendFrame(const Frame& frame, ClientSession& session);
    void sessionsChanged();
    void publishSessions();
    void updateRadioSharing();
    void updateKeepalive();
    bool hasApprovedWifiSession() const;

    // Handshake (handshake.cpp).
    // What handshake work hands back to the server queue: the step's end, applied to the session.
    using HandshakeFinish = std::function<void(MouseServer& server, ClientSession& session)>;
    void helloStep(const std::shared_ptr<ClientSession>& session, const Frame::ClientHello& hello);
    void nonceStep(const std::shared_ptr<ClientSession>& session, const Frame::ClientNonce& nonce);
    // Runs `work` (cryptography on values of its own) on the handshake queue and what it returns back
    // on the server queue, unless the session ended meanwhile; the session's frames wait until then.
    void runHandshakeWork(const std::shared_ptr<ClientSession>& session,
                          std::function<HandshakeFinish()> work);
    void releaseHeldFrames(const std::shared_ptr<ClientSession>& session);
    // Tells the phone why and closes its connection.
    void refuse(ClientSession& session, DenyReason reason);
    void authStep(const std::shared_ptr<ClientSession>& session, const Frame::ClientAuth& auth);
    void linkStep(const std::shared_ptr<ClientSession>& session, const Frame::ClientLinkAuth& auth);
    void makePending(const std::shared_ptr<ClientSession>& session);
    void approveSession(const std::shared_ptr<ClientSession>& session);
    void requestApproval(const std::shared_ptr<ClientSession>& session);
    void finishApproval(const std::shared_ptr<ClientSession>& session, bool allowed, Uuid clientID,
                        std::string name);
    void publishApprovedPhones(std::optional<Bytes> usedSecret);
    bool isLive(const ClientSession& session) const;
    // Closes the session and takes it out of the registry at once.
    void dropSession(const std::shared_ptr<ClientSession>& session);

    // Admission bounds (admission.cpp).
    // Sets aside an attempt of the budget for a handshake about to be revealed; false when none is left.
    bool reserveHandshakeAttempt(ClientSession& session);
    // The session's handshake ended: with a proof or an answer (finished), or without.
    void settleHandshakeAttempt(ClientSession& session, bool finished);
    // Publishes the wait for the question (0: not holding off) when its whole seconds changed.
    void publishHoldingOff(double wait);
    // Brings the panel's note up to date and keeps doing so while new handshakes are held off.
    void checkHoldingOff();
    // A reveal that can only end in a proof, within its source's allowance; false when over it.
    bool allowProofOnlyReveal(const ClientSession& session);
    // Makes room for a new unapproved session under the caps; false when there is none to make.
    bool admitUnapproved(const ClientSession& session);
    // Closes and removes the least advanced handshake for which `matches` holds; false when only revealed
    // ones (or none) are left.
    bool evictLeastAdvancedHandshake(const std::function<bool(const ClientSession&)>& matches);
    void startHandshakeDeadline(const std::shared_ptr<ClientSession>& session);

    // Input handling (input_handling.cpp).
    void encryptedStep(ClientSession& session, const Frame::Encrypted& frame);
    void handleMessage(const MouseMessage& message, ClientSession& session, bool viaDatagram);
    void motionStep(ClientSession::Totals& totals, int16_t cumX, int16_t cumY, uint32_t touchMs,
                    uint32_t sendMs, double scale);
    void checkPermission();
    void queueScroll(int64_t dx, int64_t dy);
    void flushScroll(double now);

    // Datagrams (datagrams.cpp).
    uint32_t assignToken(const std::shared_ptr<ClientSession>& session);
    void sendDatagramInfo(const std::shared_ptr<ClientSession>& session);
    void datagramSend(ClientSession& session, const MouseMessage& message);
    void noteMotionDatagram(uint32_t seq, ClientSession& session);
    void sendMotionAck(ClientSession& session, double now);
    void keepaliveTick();

    // Link health (link_health_feed.cpp).
    void updateLinkHealth(int64_t pauses, int64_t worstMs, int64_t packets);
    void publishPauses(int64_t pauses, int64_t worstMs, int64_t packets);

    // Collaborators.
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<Queue> queue_;
    const std::shared_ptr<Queue> mainQueue_;
    const std::shared_ptr<Queue> userInitiatedQueue_;
    const std::shared_ptr<Queue> handshakeQueue_;
    const std::shared_ptr<InputOperations> injector_;
    const std::shared_ptr<ApprovalStore> approvals_;
    const std::shared_ptr<LocalAddresses> localAddresses_;
    const std::shared_ptr<ApprovalDialog> approvalDialog_;
    const std::function<bool(bool)> accessibilityRequest_;
    const std::string computerName_;
    const Uuid computerID_;

    // Server-queue state.
    std::shared_ptr<AdvertisingControl> bluetooth_;
    std::vector<std::shared_ptr<ClientSession>> liveSessions_;
    std::unordered_map<uint32_t, std::shared_ptr<ClientSession>> datagramSessions_;
    uint16_t datagramPort_ = 0;
    uint16_t tcpPort_ = 0;
    MotionStats motionStats_;
    bool trusted_ = false;
    bool trustChecked_ = false;
    bool warnedAboutAccessibility_ = false;
    std::unordered_map<Uuid, double> deniedUntil_;  // uptime seconds
    std::shared_ptr<TimerSource> keepaliveTimer_;
    std::vector<PauseRecord> pauseHistory_;
    int64_t pendingScrollX_ = 0;
    int64_t pendingScrollY_ = 0;
    bool scrollGestureActive_ = false;
    double lastScrollPost_ = 0;
    bool scrollPostScheduled_ = false;
    std::shared_ptr<WorkItem> scrollEnd_;
    std::vector<PairingSecret> pairingSecrets_;
    HandshakeBudget handshakeBudget_;
    SourceAllowance proofOnlyReveals_{proofOnlyRevealsPerSource, proofOnlyRevealSeconds};
    SourceAllowance questions_{questionsPerSource, questionRefillSeconds};
    bool holdingOff_ = false;   // queue-side copy of holdingOffHandshakes
    double publishedWait_ = 0;  // queue-side copy of questionWaitSeconds
    bool holdOffCheckScheduled_ = false;
};

}  // namespace tovelo
