// One UDP socket: the receiver's datagram listener, or the phone simulator's socket. Each datagram is
// handed over with the flow (remote address and port) it came from, so an answer can go back on it.
// The socket keeps nothing per remote flow, so datagrams from any number of senders cost no memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/tcp_connection.hpp"

namespace tovelo {

// The way back to one remote address and port.
class UdpFlow {
  public:
    virtual ~UdpFlow() = default;
    // Sends one whole datagram; failures are not reported.
    virtual void send(ByteView datagram) = 0;
    virtual bool sameEndpoint(const UdpFlow& other) const = 0;
    virtual std::string endpointText() const = 0;  // "address:port", for diagnostics output
};

class UdpSocket {
  public:
    enum class State { ready, failed, cancelled };
    using StateHandler = std::function<void(State state, const std::optional<NetworkError>& error)>;
    // The payload may be empty (a zero-length datagram); the flow object is shared between datagrams
    // of the same sender only while no other sender came in between.
    using DatagramHandler = std::function<void(ByteView payload, const std::shared_ptr<UdpFlow>& flow)>;

    virtual ~UdpSocket() = default;

    // Starts receiving; `ready` follows asynchronously. Handlers are released after `cancelled`.
    virtual void start(StateHandler stateHandler, DatagramHandler datagramHandler) = 0;
    virtual void cancel() = 0;
    virtual uint16_t port() const = 0;
    // A flow to the given numeric address or host name and port; nothing when it does not resolve.
    virtual std::shared_ptr<UdpFlow> flowTo(const std::string& host, uint16_t port) = 0;
};

struct UdpSocketResult {
    std::shared_ptr<UdpSocket> socket;
    std::optional<NetworkError> error;
};

// Bound on every local address, IPv6 and IPv4 alike, on `port` (0: the system chooses), with the
// interactive-voice service class.
UdpSocketResult makeUdpSocket(asio::io_context& context, uint16_t port = 0);

}  // namespace tovelo
