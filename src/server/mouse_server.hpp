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
#include "protocol/tovelo_service.hpp"
#include "server/client_session.hpp"
#include "server/datagram_path.hpp"
#include "server/handshake_gate.hpp"
#include "server/input_dispatch.hpp"
#include "server/link_health.hpp"
#include "server/observable.hpp"
#include "server/published_status.hpp"
#include "server/session_registry.hpp"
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
    std::function<bool(bool interactive)> inputPermissionRequest;
    std::string computerName = "Computer";
    Uuid computerID;
    bool peerToPeerWiFi = false;
};

// Its published status (PublishedStatus: the sessions, the approved phones, the pairing code, …) is read
// through it directly: server->sessions, on the main queue.
class MouseServer : public PublishedStatus, public std::enable_shared_from_this<MouseServer> {
  public:
    static constexpr uint8_t acceptedVersion = ToveloService::protocolVersion;
    static constexpr std::size_t maxOpenQuestions = 4;  // approval questions waiting at once
    static constexpr double idleTimeoutSeconds = 12;    // approved sessions without data are closed
    // Seconds a connection has to be let in or to put its question to the user; a phone needs a few
    // round trips, milliseconds on a local network.
    static constexpr double handshakeDeadlineSeconds = 10;
    // Frames a session may send while its handshake cryptography runs; a phone waits for the answer
    // and sends none.
    static constexpr std::size_t maxHeldFrames = 16;

    static std::shared_ptr<MouseServer> create(ServerDependencies dependencies);
    ~MouseServer();
    MouseServer(const MouseServer&) = delete;
    MouseServer& operator=(const MouseServer&) = delete;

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
    // advanced handshake makes room (see SessionRegistry); when none can, the new session is closed at once.
    void addSession(const std::shared_ptr<ClientSession>& session);
    void removeSession(const std::shared_ptr<ClientSession>& session);
    void receiveBytes(ByteView bytes, const std::shared_ptr<ClientSession>& session);
    void handleFrame(const Frame& frame, const std::shared_ptr<ClientSession>& session);
    void sweepIdleSessions();
    // Whether a pairing key is stored for this clientID: such a phone can prove who it is.
    bool hasPairingKey(const Uuid& clientID) const;
    // The Bluetooth transport, once it exists (any queue).
    void attachBluetooth(std::shared_ptr<AdvertisingControl> bluetooth);
    // The bound TCP port, 0 while unknown (any queue; takes effect on the server queue).
    void setTcpPort(uint16_t port);

    // Menu operations (main queue).
    void disconnectSession(const std::shared_ptr<ClientSession>& session);
    void forgetPhone(const ApprovedPhone& phone);

    // ---- Datagram motion path (server queue) ----
    void setDatagramPort(uint16_t port);
    void handleDatagram(ByteView bytes, const std::shared_ptr<DatagramConnection>& connection);

    // ---- Pairing codes ----
    void showPairingCode();                                       // main queue
    void createPairingLink(std::string name, Uuid computerID);    // server queue
    void countDownPairingCode(Bytes secret, double secondsLeft);  // main queue
    void noteTurnedAway();                                        // server queue
    std::vector<std::string> localAddresses() const;              // server queue

    // ---- Permission to post input (server queue unless noted) ----
    void applyTrust(bool trusted);
    void requestInputPermission(bool interactive);  // any queue

    // ---- Link health ----
    void publishEnvironment(std::optional<std::string> band, bool on2GHz, bool onBattery);  // main queue
    // The same from a sampled channel: its band text, and whether it is in the 2.4 GHz band (main queue).
    void publishEnvironment(const std::optional<WifiChannel>& channel, bool onBattery);

    // ---- Inspection for tests and diagnostics (server queue) ----
    const SessionRegistry::Sessions& liveSessions() const { return registry_.sessions(); }
    bool keepaliveRunning() const { return datagrams_.keepaliveRunning(); }
    std::size_t pairingSecretCount() const { return gate_.secretCount(); }

  private:
    explicit MouseServer(ServerDependencies dependencies);
    std::weak_ptr<MouseServer> weak() { return weak_from_this(); }

    // Core (mouse_server.cpp).
    void sendFrame(const Frame& frame, ClientSession& session);
    void sessionsChanged();
    void publishSessions();
    void updateRadioSharing();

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
    // Closes the session and takes it out of the registry at once.
    void dropSession(const std::shared_ptr<ClientSession>& session);

    // The handshake deadline (admission.cpp).
    void startHandshakeDeadline(const std::shared_ptr<ClientSession>& session);

    // Input handling (input_handling.cpp).
    void encryptedStep(ClientSession& session, const Frame::Encrypted& frame);
    void handleMessage(const MouseMessage& message, ClientSession& session, bool viaDatagram);
    void checkPermission();
    InputDispatch::Hooks inputHooks();
    // Publishes the wait for the question (0: not holding off).
    void publishHoldingOff(double shown);

    // Link health (link_health_feed.cpp).
    void publishPauses(int64_t pauses, int64_t worstMs, int64_t packets);

    // Collaborators.
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<Queue> queue_;
    const std::shared_ptr<Queue> mainQueue_;
    const std::shared_ptr<Queue> userInitiatedQueue_;
    const std::shared_ptr<Queue> handshakeQueue_;
    const std::shared_ptr<ApprovalStore> approvals_;
    const std::shared_ptr<LocalAddresses> localAddresses_;
    const std::shared_ptr<ApprovalDialog> approvalDialog_;
    const std::function<bool(bool)> inputPermissionRequest_;
    const std::string computerName_;
    const Uuid computerID_;

    // Server-queue state.
    std::shared_ptr<AdvertisingControl> bluetooth_;
    SessionRegistry registry_;
    DatagramPath datagrams_{clock_, queue_, registry_};
    InputDispatch input_;
    HandshakeGate gate_;
    uint16_t tcpPort_ = 0;
    bool trusted_ = false;
    bool trustChecked_ = false;
    bool warnedAboutInput_ = false;
};

}  // namespace tovelo
