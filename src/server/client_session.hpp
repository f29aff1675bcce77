// One phone connection as the server sees it: its place in the approval flow, its secure channel and
// stream parser, and the per-connection state of the motion and datagram paths. Touched only on the
// server queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/uuid.hpp"
#include "protocol/frame.hpp"
#include "protocol/frame_parser.hpp"

namespace tovelo {

class SecureChannel;
class DatagramConnection;
struct MouseMessage;

// A session's part of the datagram path: its token, the flow replies go to, and the acknowledgement and
// keepalive timing. Only the datagram path reads or changes it.
class SessionDatagrams {
  private:
    friend class DatagramPath;
    std::optional<uint32_t> token_;
    std::shared_ptr<DatagramConnection> connection_;
    uint32_t ackSeq_ = 0;
    bool ackScheduled_ = false;
    double lastAckAt_ = 0;       // seconds of uptime
    double lastReceivedAt_ = 0;  // seconds of uptime
    double lastSentAt_ = 0;      // seconds of uptime
};

// The last running totals a session's phone sent, per kind of motion: the next message moves by the
// difference. Only input dispatch reads or changes them.
class SessionTotals {
  private:
    friend class InputDispatch;
    struct Pair {
        uint16_t x = 0;
        uint16_t y = 0;
    };
    Pair motion_;
    Pair scroll_;
    Pair precise_;
};

// A session's standing with the handshake gate. Only the gate changes it.
class SessionHandshake {
  public:
    // The store held a pairing key for this phone's clientID when the reveal went out.
    bool knownClient() const { return knownClient_; }
    // The reveal went out: the phone is proving a key or a secret, or about to ask, within its deadline.
    bool revealed() const { return revealed_; }
    // The handshake may end only in a proof, never in a question.
    bool proofOnly() const { return proofOnly_; }

  private:
    friend class HandshakeGate;
    bool knownClient_ = false;
    // The handshake may end only in a proof: no question is put to the user (the phone is within its
    // refusal period, or was revealed while the budget of unfinished handshakes was spent).
    bool proofOnly_ = false;
    // An attempt of the budget of unfinished handshakes is set aside for this session.
    bool budgetReserved_ = false;
    bool revealed_ = false;
};

class ClientSession : public std::enable_shared_from_this<ClientSession> {
  public:
    enum class State { handshake, pending, approved };
    enum class Transport { wifi, bluetooth };
    using SendHandler = std::function<void(ByteView bytes)>;
    using CloseHandler = std::function<void()>;
    using TimePoint = std::chrono::system_clock::time_point;

    // Nothing when the secure random source fails. sendHandler writes bytes to the phone as they are;
    // closeHandler closes the connection. `source` names the network the connection comes from (see
    // MouseServer::makeSession), empty when the transport has nothing to name.
    static std::shared_ptr<ClientSession> create(Transport transport, SendHandler sendHandler,
                                                 CloseHandler closeHandler, TimePoint createdAt,
                                                 std::string source = {});

    // Seals the message for the stream and writes it; dropped when it cannot be sealed.
    void send(const MouseMessage& message);
    // Calls closeHandler once; from then on the server ignores whatever the phone still sends on this
    // connection, although the transport may deliver bytes it had already read.
    void close();
    bool isClosed() const { return closed_; }

    const Uuid id;
    const Transport transport;
    const std::string source;
    std::string name = "Phone";
    std::optional<Uuid> clientID;
    State state = State::handshake;
    SessionHandshake handshake;
    TimePoint lastActivity;
    // Made when the phone says hello, so a connection that never does costs no key pair; none before.
    std::shared_ptr<SecureChannel> channel;
    FrameParser parser;
    // Handshake cryptography of this session is running on the handshake queue: the channel belongs to
    // that work until its result is back, and frames that arrive meanwhile wait here, in order.
    bool cryptoInFlight = false;
    std::deque<Frame> heldFrames;
    // Set once the session is closed or leaves the registry; handshake work not yet started for it
    // reads this from the handshake queue and skips.
    const std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
    SessionDatagrams datagrams;
    SessionTotals totals;
    const SendHandler sendHandler;
    const CloseHandler closeHandler;

    ClientSession(Uuid id, Transport transport, SendHandler sendHandler, CloseHandler closeHandler,
                  TimePoint createdAt, std::string source = {});

  private:
    bool closed_ = false;
};

}  // namespace tovelo
