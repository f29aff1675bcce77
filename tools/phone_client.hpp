// A phone in software: the phone's handshake (PhoneHandshake) and channel over a real TCP connection and UDP
// socket, or over Bluetooth as a central of the bluetoothd stand-in (see bluez_central.hpp). This class is
// the sockets and the waiting around them. It admits itself with a stored pairing key, a pairing secret or
// interactive approval, sends
// input over the stream and as datagrams, and records everything it receives. All protocol work runs
// on the phone's own queue; the public operations may be called from any other thread and wait there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bytes.hpp"
#include "base/uuid.hpp"
#include "platform/net/tcp_connection.hpp"
#include "protocol/frame.hpp"
#include "protocol/frame_parser.hpp"
#include "protocol/mouse_message.hpp"
#include "protocol/phone_handshake.hpp"

namespace tovelo {

class BluezCentral;
class SecureChannel;
class SerialQueue;
class UdpSocket;
class UdpFlow;

class PhoneClient : public std::enable_shared_from_this<PhoneClient> {
  public:
    enum class Admission { storedKey, pairingSecret, interactive };
    // consentNeeded: this phone holds a key the receiver did not take (or knownClient was 0); the code is
    // shown only after consentToPairing().
    enum class Outcome { approved, pending, denied, closed, failed, timedOut, consentNeeded };

    struct Event {
        enum class Kind { frame, message, closed };
        Kind kind = Kind::frame;
        std::string frameKind;  // for frames: "serverCommit", "denied", "encrypted"...
        std::optional<DenyReason> deniedReason;
        std::optional<MouseMessage> message;  // for messages
        bool viaDatagram = false;
        double at = 0;  // seconds on the phone's steady clock
    };

    explicit PhoneClient(Uuid clientID, std::string name = "Test Phone");
    ~PhoneClient();
    PhoneClient(const PhoneClient&) = delete;
    PhoneClient& operator=(const PhoneClient&) = delete;

    static std::shared_ptr<PhoneClient> make(Uuid clientID, std::string name = "Test Phone") {
        return std::make_shared<PhoneClient>(clientID, std::move(name));
    }
    static Uuid randomID();

    const Uuid& clientID() const { return clientID_; }

    // Opens the stream; nothing is sent yet.
    std::optional<NetworkError> connect(const std::string& host, uint16_t port, double timeoutSeconds = 5);
    // The same over Bluetooth: connects as device `address` to `adapter` of the stand-in on the bus at
    // `busAddress` (the system bus when empty), with a link of this ATT MTU. Nothing, or why not.
    std::optional<std::string> connectBluetooth(const std::string& busAddress, const std::string& adapter,
                                                const std::string& address, uint16_t mtu);
    // Runs the handshake. `proof` is the stored pairing key or the pairing secret (ignored when
    // interactive). Returns at approval, at `pending` (the code is then known), at refusal or close.
    Outcome handshake(Admission admission, ByteView proof = {}, double timeoutSeconds = 5);
    // After `pending`: waits for the user's answer on the receiver.
    Outcome waitForApproval(double timeoutSeconds);
    // After `consentNeeded`: the user agreed to pair by code. Returns as handshake() does.
    Outcome consentToPairing(double timeoutSeconds = 5);
    // Only the hello, for tests of what the receiver does with it.
    void sendHello(uint8_t version);

    std::string sasCode() const;
    std::optional<Uuid> computerID() const;
    // The key to keep for the next connection, once approved: the stored key after proving it, otherwise
    // the connection's pairing key.
    std::optional<Bytes> pairingKey() const;
    bool waitForDatagramPath(double timeoutSeconds);
    std::optional<MouseMessage::DatagramInfo> datagramInfo() const;

    // Encrypted over the stream. False before the channel has keys.
    bool send(const MouseMessage& message);
    // Sealed as a datagram with the announced token; the sequence number used and the phone's clock
    // as it left, or nothing when the datagram path is not announced yet.
    struct SentDatagram {
        uint32_t seq = 0;
        double at = 0;
    };
    std::optional<SentDatagram> sendDatagram(const MouseMessage& message);
    // Raw bytes, for hostile-input tests.
    void sendRaw(ByteView bytes);
    // To the announced datagram port, or to `port` on the receiver's host when given.
    void sendRawDatagram(ByteView payload, std::optional<uint16_t> port = {});
    // A datagram exactly as sendDatagram would build it, without sending it (for replay tests).
    // `token` replaces the announced one (for datagrams of a phone that has none).
    std::optional<Bytes> sealDatagramPayload(const MouseMessage& message, std::optional<uint32_t> token = {});

    // Relative pointer motion, sent as the running totals the protocol carries.
    void moveBy(int dx, int dy, bool viaDatagram);
    void preciseMoveBy(int dx, int dy, bool viaDatagram);
    void scrollBy(int dx, int dy, bool viaDatagram);

    // Round trips, in seconds: a motion datagram until the acknowledgement naming it; a ping on the
    // stream until its pong. Nothing on time-out.
    std::optional<double> datagramRoundTrip(double timeoutSeconds = 1);
    std::optional<double> pingRoundTrip(double timeoutSeconds = 1);

    // Everything received so far, in order.
    std::vector<Event> events() const;
    void clearEvents();
    // Waits until an event (already received or arriving) matches.
    std::optional<Event> waitFor(const std::function<bool(const Event&)>& match, double timeoutSeconds);
    bool isClosed() const;
    // Cancels the connection and the datagram socket, and returns once their last handlers have run.
    // Afterwards no handler holds the client, so whoever lets go of it last does so on their own
    // thread, and the client's queue thread is joined rather than left running past the process's end.
    void close();

    // Phone-side milliseconds for the motion timestamps.
    uint32_t nowMs() const;
    // Seconds on the clock that stamps events (Event::at).
    double clockSeconds() const { return now(); }

  private:
    // Queue side.
    bool linked() const { return connection_ || central_; }
    void writeStream(ByteView bytes);
    void dropLink();
    void readNext();
    void receiveStream(ByteView bytes);
    void handleFrame(const Frame& frame);
    void handleDatagram(ByteView payload);
    // Sends, records and settles what the handshake said about a frame (or the user's consent).
    void apply(PhoneHandshake::Step step, bool fromEncrypted);
    Outcome waitForOutcome(double timeoutSeconds);
    void sendFrame(const Frame& frame);
    void record(Event event);
    void finish(Outcome outcome);
    // Encrypted onto the stream; false before the channel has keys or without a connection.
    bool sendOnQueue(const MouseMessage& message);
    // The token, little-endian, then one sealed frame: a datagram as phones send it.
    struct SealedDatagram {
        Bytes payload;
        uint32_t seq = 0;
    };
    std::optional<SealedDatagram> sealDatagramOnQueue(const MouseMessage& message, uint32_t token);
    std::optional<uint32_t> sendDatagramOnQueue(const MouseMessage& message);
    void sendEitherWayOnQueue(const MouseMessage& message, bool viaDatagram);

    double now() const;
    template <class T>
    T onQueue(std::function<T()> work);

    const Uuid clientID_;
    const std::string name_;
    const std::chrono::steady_clock::time_point started_;
    std::shared_ptr<SerialQueue> queue_;

    // Queue state.
    std::shared_ptr<TcpConnection> connection_;
    std::shared_ptr<BluezCentral> central_;
    std::shared_ptr<UdpSocket> udp_;
    std::shared_ptr<UdpFlow> datagramFlow_;
    std::string host_;
    std::optional<PhoneHandshake> handshake_;
    std::shared_ptr<SecureChannel> channel_;  // the handshake's, for sealing and opening
    FrameParser parser_;
    std::optional<MouseMessage::DatagramInfo> datagramInfo_;
    int16_t motionX_ = 0, motionY_ = 0, preciseX_ = 0, preciseY_ = 0, scrollX_ = 0, scrollY_ = 0;
    uint32_t nextPingStamp_ = 1;

    // Shared with waiting threads.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::optional<Outcome> outcome_;
    std::optional<Uuid> computerID_;
    std::string sasCode_;
    std::optional<Bytes> pairingKey_;
    bool closed_ = false;
};

const char* frameKindName(const Frame& frame);
const char* messageKindName(const MouseMessage& message);

}  // namespace tovelo
