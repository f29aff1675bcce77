// One TCP connection as the transports and the phone simulator see it: it reports ready, failed or
// cancelled once each, reads chunks on request and writes whole buffers. Every callback arrives on
// the queue whose io_context the connection was made on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/bytes.hpp"

namespace asio {
class io_context;
}

namespace tovelo {

// A failure of the operating system's network facility, with its own wording for the user.
struct NetworkError {
    std::error_code code;
    std::string description() const { return code.message(); }
};

class TcpConnection {
  public:
    enum class State { ready, failed, cancelled };
    using StateHandler = std::function<void(State state, const std::optional<NetworkError>& error)>;
    // content may be empty; isComplete says the peer ended its side of the stream.
    using ReceiveHandler =
        std::function<void(ByteView content, bool isComplete, const std::optional<NetworkError>& error)>;

    virtual ~TcpConnection() = default;

    // Installs the state handler and starts the connection; `ready` follows asynchronously. The
    // handler is released after the final state, so it may hold the connection itself.
    virtual void start(StateHandler handler) = 0;
    // One read of at least `minimum` and at most `maximum` bytes (fewer only together with the end
    // of the stream or an error). One read at a time.
    virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) = 0;
    // Queues the bytes as they are; failures are not reported (the read side notices a dead peer).
    virtual void send(ByteView bytes) = 0;
    // Closes the connection; the state handler hears `cancelled` once, asynchronously.
    virtual void cancel() = 0;
    // The peer's address without the port, IPv4 in dotted form also when it came over an IPv6 socket;
    // empty when unknown.
    virtual std::string remoteAddress() const { return {}; }
};

// Outgoing connection for the phone side: resolves host (name or numeric address) and connects,
// trying each address in turn, waiting at most timeoutSeconds in all. Blocks the calling thread,
// which must not be the io_context's own.
struct TcpConnectResult {
    std::shared_ptr<TcpConnection> connection;
    std::optional<NetworkError> error;
};
TcpConnectResult connectTcp(asio::io_context& context, const std::string& host, uint16_t port,
                            double timeoutSeconds);

}  // namespace tovelo
