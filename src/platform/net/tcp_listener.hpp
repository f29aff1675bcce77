// The TCP listener of the Wi-Fi transport: bound and listening once made, it reports its state and
// hands over every accepted connection on the queue whose io_context it was made on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/net/tcp_connection.hpp"

namespace tovelo {

class TcpListener {
  public:
    enum class State { ready, waiting, failed, cancelled };
    using StateHandler = std::function<void(State state, const std::optional<NetworkError>& error)>;
    using ConnectionHandler = std::function<void(std::shared_ptr<TcpConnection> connection)>;

    virtual ~TcpListener() = default;

    // Starts accepting; `ready` follows asynchronously. Handlers are released after `cancelled`.
    virtual void start(StateHandler stateHandler, ConnectionHandler connectionHandler) = 0;
    // Stops accepting and closes the listening socket; accepted connections are not touched.
    virtual void cancel() = 0;
    // The bound port, 0 when there is none.
    virtual uint16_t port() const = 0;
};

struct TcpListenerResult {
    std::shared_ptr<TcpListener> listener;
    std::optional<NetworkError> error;  // set when the listener could not be made
};

// Listens on every local address, IPv6 and IPv4 alike (one dual-stack socket, or IPv4 alone where the
// system has no IPv6), on `port` (0: the system chooses). Sockets allow local address reuse, turn
// Nagle's algorithm off and carry the interactive-voice service class. Fails with the system's error,
// for instance "address in use" when another socket holds the port.
TcpListenerResult makeTcpListener(asio::io_context& context, uint16_t port);

}  // namespace tovelo
