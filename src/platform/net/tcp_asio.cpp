// TCP listener and connections on Asio, living on the io_context of the queue that uses them.
#include <poll.h>
#include <sys/socket.h>
#include <cerrno>

#include <asio.hpp>
#include <chrono>
#include <deque>
#include <vector>

#include "platform/dispatch/clock.hpp"
#include "platform/net/tcp_connection.hpp"
#include "platform/net/tcp_listener.hpp"
#include "platform/net/tcp_service_class.hpp"

namespace tovelo {

namespace {

using asio::ip::tcp;

// How long the listener rests after the system ran short of descriptors or buffers: long enough not to
// spin, short enough that a phone is taken soon after the shortage ends.
constexpr std::chrono::milliseconds acceptPause{50};

// A peer that leaves this much of our output unread is not reading at all; holding more would let it
// grow our memory without bound, so the connection is closed instead.
constexpr std::size_t maxQueuedSendBytes = 256 * 1024;

void configureStreamSocket(tcp::socket& socket) {
    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto endpoint = socket.local_endpoint(ignored);
    applyInteractiveVoice(socket.native_handle(), endpoint.address().is_v6());
}

std::string addressText(const tcp::socket& socket) {
    std::error_code ec;
    auto address = socket.remote_endpoint(ec).address();
    if (ec) return {};
    // One peer is one source whichever socket family it reached us over.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address.to_string(ec);
}

class AsioTcpConnection final : public TcpConnection, public std::enable_shared_from_this<AsioTcpConnection> {
  public:
    explicit AsioTcpConnection(tcp::socket socket)
        : socket_(std::move(socket)), remoteAddress_(addressText(socket_)) {}
    ~AsioTcpConnection() override {
        std::error_code ignored;
        socket_.close(ignored);
    }

    void start(StateHandler handler) override {
        if (started_) return;
        started_ = true;
        stateHandler_ = std::move(handler);
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            if (!self->cancelled_) self->report(State::ready, std::nullopt);
        });
    }

    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override {
        if (cancelled_) {
            asio::post(socket_.get_executor(), [handler = std::move(handler)] {
                handler({}, false, NetworkError{asio::error::operation_aborted});
            });
            return;
        }
        maximum = std::max<std::size_t>(maximum, 1);
        minimum = std::clamp<std::size_t>(minimum, 1, maximum);
        if (readBuffer_.size() < maximum) readBuffer_.resize(maximum);
        asio::async_read(socket_, asio::buffer(readBuffer_.data(), maximum), asio::transfer_at_least(minimum),
                         [self = shared_from_this(), handler = std::move(handler)](std::error_code ec,
                                                                                   std::size_t length) {
                             const ByteView content(self->readBuffer_.data(), length);
                             if (!ec) {
                                 handler(content, false, std::nullopt);
                             } else if (ec == asio::error::eof) {
                                 handler(content, true, std::nullopt);
                             } else {
                                 handler(content, false, NetworkError{ec});
                             }
                         });
    }

    void send(ByteView bytes) override {
        if (cancelled_ || writeFailed_ || bytes.empty()) return;
        if (queuedBytes_ + bytes.size() > maxQueuedSendBytes) {
            cancel();
            return;
        }
        queuedBytes_ += bytes.size();
        waiting_.emplace_back(bytes.begin(), bytes.end());
        if (inFlight_.empty()) writeWaiting();
    }

    void cancel() override {
        if (cancelled_) return;
        cancelled_ = true;
        std::error_code ignored;
        socket_.close(ignored);
        if (started_) {
            asio::post(socket_.get_executor(),
                       [self = shared_from_this()] { self->report(State::cancelled, std::nullopt); });
        }
    }

    std::string remoteAddress() const override { return remoteAddress_; }

  private:
    void report(State state, const std::optional<NetworkError>& error) {
        if (finished_) return;
        auto handler = stateHandler_;
        if (state != State::ready) {
            finished_ = true;
            stateHandler_ = nullptr;  // it may hold this connection: let it go
        }
        if (handler) handler(state, error);
    }

    // Everything queued goes out in one gathered write; Asio tries it at once, so a small frame
    // leaves without waiting for the next turn of the loop.
    void writeWaiting() {
        inFlight_.swap(waiting_);
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(inFlight_.size());
        for (const auto& chunk : inFlight_) buffers.emplace_back(asio::buffer(chunk));
        asio::async_write(socket_, buffers, [self = shared_from_this()](std::error_code ec, std::size_t) {
            for (const auto& chunk : self->inFlight_) self->queuedBytes_ -= chunk.size();
            self->inFlight_.clear();
            if (ec) {
                self->writeFailed_ = true;
                self->waiting_.clear();
                self->queuedBytes_ = 0;
                return;
            }
            if (!self->waiting_.empty() && !self->cancelled_) self->writeWaiting();
        });
    }

    tcp::socket socket_;
    const std::string remoteAddress_;
    StateHandler stateHandler_;
    std::vector<uint8_t> readBuffer_;
    std::deque<Bytes> waiting_;
    std::deque<Bytes> inFlight_;
    std::size_t queuedBytes_ = 0;
    bool started_ = false;
    bool cancelled_ = false;
    bool finished_ = false;
    bool writeFailed_ = false;
};

// Errors that say the listening socket itself is unusable; every other accept error concerns one
// incoming connection or a passing shortage, and the listener keeps its socket and its port.
bool isListenerBroken(const std::error_code& ec) {
    if (ec.category() != std::system_category()) return false;
    switch (ec.value()) {
        case EBADF:
        case EINVAL:
        case ENOTSOCK:
        case EFAULT:
            return true;
        default:
            return false;
    }
}

// Errors of one incoming connection that accept(2) passes on; the next accept may follow at once.
bool isTransientAcceptError(const std::error_code& ec) {
    if (ec.category() != std::system_category()) return false;
    switch (ec.value()) {
        case ECONNABORTED:
        case ECONNRESET:
        case EAGAIN:
        case EINTR:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENETUNREACH:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENONET:
        case EOPNOTSUPP:
            return true;
        default:
            return false;
    }
}

class AsioTcpListener final : public TcpListener, public std::enable_shared_from_this<AsioTcpListener> {
  public:
    AsioTcpListener(tcp::acceptor acceptor, uint16_t port) : acceptor_(std::move(acceptor)), port_(port) {}
    ~AsioTcpListener() override {
        std::error_code ignored;
        acceptor_.close(ignored);
    }

    void start(StateHandler stateHandler, ConnectionHandler connectionHandler) override {
        if (started_ || cancelled_) return;
        started_ = true;
        stateHandler_ = std::move(stateHandler);
        connectionHandler_ = std::move(connectionHandler);
        asio::post(acceptor_.get_executor(), [weak = weak_from_this()] {
            auto self = weak.lock();
            if (self && !self->cancelled_) self->report(State::ready, std::nullopt);
        });
        acceptNext();
    }

    void cancel() override {
        if (cancelled_) return;
        cancelled_ = true;
        std::error_code ignored;
        acceptor_.close(ignored);
        pause_.cancel();
        if (started_) {
            asio::post(acceptor_.get_executor(),
                       [self = shared_from_this()] { self->report(State::cancelled, std::nullopt); });
        }
    }

    uint16_t port() const override { return port_; }

  private:
    void report(State state, const std::optional<NetworkError>& error) {
        if (finished_) return;
        auto handler = stateHandler_;
        if (state == State::cancelled || state == State::failed) {
            finished_ = state == State::cancelled;
            if (finished_) {
                stateHandler_ = nullptr;
                connectionHandler_ = nullptr;
            }
        }
        if (handler) handler(state, error);
    }

    // The pending accept holds the listener weakly: a listener that is simply dropped closes its socket.
    void acceptNext() {
        acceptor_.async_accept([weak = weak_from_this()](std::error_code ec, tcp::socket socket) {
            auto self = weak.lock();
            if (!self || self->cancelled_ || ec == asio::error::operation_aborted) return;
            if (ec) {
                if (isTransientAcceptError(ec)) {
                    self->acceptNext();
                } else if (isListenerBroken(ec)) {
                    self->report(State::failed, NetworkError{ec});
                } else {
                    // Out of descriptors or buffers (EMFILE, ENFILE, ENOBUFS, ENOMEM): the connection
                    // waits in the backlog, and accepting again at once would only spin. Pause briefly.
                    self->acceptAfterPause();
                }
                return;
            }
            configureStreamSocket(socket);
            auto connection = std::make_shared<AsioTcpConnection>(std::move(socket));
            if (self->connectionHandler_) self->connectionHandler_(std::move(connection));
            if (!self->cancelled_) self->acceptNext();
        });
    }

    void acceptAfterPause() {
        pause_.expires_after(acceptPause);
        pause_.async_wait([weak = weak_from_this()](std::error_code ec) {
            auto self = weak.lock();
            if (!self || self->cancelled_ || ec) return;
            self->acceptNext();
        });
    }

    tcp::acceptor acceptor_;
    asio::steady_timer pause_{acceptor_.get_executor()};
    const uint16_t port_;
    StateHandler stateHandler_;
    ConnectionHandler connectionHandler_;
    bool started_ = false;
    bool cancelled_ = false;
    bool finished_ = false;
};

}  // namespace

TcpListenerResult makeTcpListener(asio::io_context& context, uint16_t port) {
    tcp::acceptor acceptor(context);
    std::error_code ec;
    bool isIPv6 = true;
    acceptor.open(tcp::v6(), ec);
    if (ec) {
        isIPv6 = false;
        ec.clear();
        acceptor.open(tcp::v4(), ec);
        if (ec) return {nullptr, NetworkError{ec}};
    }
    std::error_code ignored;
    if (isIPv6) acceptor.set_option(asio::ip::v6_only(false), ignored);
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec) return {nullptr, NetworkError{ec}};
    applyInteractiveVoice(acceptor.native_handle(), isIPv6);
    const auto address = isIPv6 ? asio::ip::address(asio::ip::address_v6::any())
                                : asio::ip::address(asio::ip::address_v4::any());
    acceptor.bind(tcp::endpoint(address, port), ec);
    if (ec) return {nullptr, NetworkError{ec}};
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return {nullptr, NetworkError{ec}};
    const uint16_t bound = acceptor.local_endpoint(ec).port();
    if (ec) return {nullptr, NetworkError{ec}};
    return {std::make_shared<AsioTcpListener>(std::move(acceptor), bound), std::nullopt};
}

TcpConnectResult connectTcp(asio::io_context& context, const std::string& host, uint16_t port,
                            double timeoutSeconds) {
    const double deadline = monotonicSeconds() + std::max(timeoutSeconds, 0.0);
    std::error_code ec;
    tcp::resolver resolver(context);
    const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec) return {nullptr, NetworkError{ec}};
    std::error_code lastError = asio::error::host_not_found;
    for (const auto& entry : results) {
        tcp::socket socket(context);
        socket.open(entry.endpoint().protocol(), ec);
        if (ec) {
            lastError = ec;
            continue;
        }
        // Non-blocking connect and poll, so an unreachable address cannot hold us past the deadline.
        socket.non_blocking(true, ec);
        socket.connect(entry.endpoint(), ec);
        if (ec == asio::error::in_progress || ec == asio::error::would_block) {
            pollfd descriptor{socket.native_handle(), POLLOUT, 0};
            const int ready = ::poll(&descriptor, 1, millisecondsUntil(deadline));
            if (ready <= 0) {
                lastError = asio::error::timed_out;
                continue;
            }
            int soError = 0;
            socklen_t length = sizeof soError;
            ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &soError, &length);
            ec = std::error_code(soError, std::system_category());
        }
        if (ec) {
            lastError = ec;
            continue;
        }
        configureStreamSocket(socket);
        return {std::make_shared<AsioTcpConnection>(std::move(socket)), std::nullopt};
    }
    return {nullptr, NetworkError{lastError}};
}

}  // namespace tovelo
