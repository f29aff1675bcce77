// The datagram motion path: the token table that finds a phone's session from its datagrams, the UDP port
// announced to approved Wi-Fi phones, the motion acknowledgements (at most one per 10 ms, always naming
// the newest motion) and the keepalive that keeps an active phone's network path open. Server queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "base/bytes.hpp"
#include "protocol/mouse_message.hpp"
#include "server/client_session.hpp"

namespace tovelo {

class Clock;
class Queue;
class TimerSource;
class DatagramConnection;
class SessionRegistry;

class DatagramPath {
  public:
    static constexpr double keepaliveInterval = 0.05;       // seconds
    static constexpr double keepaliveLeeway = 0.005;        // seconds
    static constexpr double ackInterval = 0.01;             // seconds between motion acknowledgements
    static constexpr double datagramActiveSeconds = 0.12;   // a phone counts as sending datagrams this long
    static constexpr double keepaliveQuietSeconds = 0.045;  // keepalive only after this long without sending

    // A datagram that passed every check: its session, sequence number and message.
    struct Received {
        std::shared_ptr<ClientSession> session;
        uint32_t seq = 0;
        MouseMessage message;
    };

    // `sessions` is read by the keepalive; it and this path belong to one owner.
    DatagramPath(std::shared_ptr<Clock> clock, std::shared_ptr<Queue> queue, const SessionRegistry& sessions);
    ~DatagramPath();
    DatagramPath(const DatagramPath&) = delete;
    DatagramPath& operator=(const DatagramPath&) = delete;

    // Work scheduled for later runs only while `owner` lives, and holds it while it runs.
    void setOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

    // 0 while no port is bound.
    uint16_t port() const { return port_; }
    void setPort(uint16_t port) { port_ = port; }
    // Gives an approved Wi-Fi session its token (drawn once per session) and tells the phone it and the
    // port; nothing while no port is bound.
    void announce(const std::shared_ptr<ClientSession>& session);
    // The session left the registry: its token no longer finds it.
    void forget(const std::shared_ptr<ClientSession>& session);

    // Finds the session of an enveloped datagram and opens it; nothing for whatever fails a check. A valid
    // datagram counts as the session's activity, and replies follow the flow it came on.
    std::optional<Received> receive(ByteView bytes, const std::shared_ptr<DatagramConnection>& connection);
    // A motion datagram was handled: acknowledges the newest sequence number, at most once per ackInterval.
    void noteMotion(uint32_t seq, ClientSession& session);
    // Seals the message for the session's datagram flow and sends it; dropped when there is no flow.
    void send(ClientSession& session, const MouseMessage& message);

    // Runs the keepalive while `wanted` (a phone is in use over Wi-Fi), stops it otherwise.
    void keepalive(bool wanted);
    bool keepaliveRunning() const { return keepaliveTimer_ != nullptr; }

  private:
    void sendAck(ClientSession& session, double now);
    void keepaliveTick();

    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<Queue> queue_;
    const SessionRegistry& sessions_;
    std::weak_ptr<void> owner_;
    std::unordered_map<uint32_t, std::shared_ptr<ClientSession>> tokens_;
    uint16_t port_ = 0;
    std::shared_ptr<TimerSource> keepaliveTimer_;
};

}  // namespace tovelo
