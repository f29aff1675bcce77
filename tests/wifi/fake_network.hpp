// Stand-ins for the sockets and the DNS-SD publisher of the Wi-Fi transport. Each reports its
// state changes through the server queue, as the real ones do through the io_context, and the test
// decides when a connection is ready, what a read returns and how a listener fails.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dnssd/avahi_publisher.hpp"
#include "platform/dispatch/queue.hpp"
#include "platform/net/tcp_listener.hpp"
#include "platform/net/udp_socket.hpp"

namespace tovelo::test {

inline NetworkError errorOf(std::errc code) {
    return NetworkError{std::make_error_code(code)};
}

class FakeConnection final : public TcpConnection, public std::enable_shared_from_this<FakeConnection> {
  public:
    explicit FakeConnection(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

    void start(StateHandler handler) override { stateHandler = std::move(handler); }
    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override {
        ++reads;
        lastMinimum = minimum;
        lastMaximum = maximum;
        pendingRead = std::move(handler);
    }
    void send(ByteView bytes) override { sent.emplace_back(bytes.begin(), bytes.end()); }
    void cancel() override {
        ++cancels;
        if (cancelled) return;
        cancelled = true;
        // As the real one: the pending read ends as aborted, then `cancelled` is reported once.
        queue_->async([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->completeRead({}, false, errorOf(std::errc::operation_canceled));
            self->report(State::cancelled);
        });
    }

    // Handlers are let go after the final state, as the real connection does: they hold the connection.
    void report(State state, std::optional<NetworkError> error = std::nullopt) {
        auto handler = stateHandler;
        if (state != State::ready) stateHandler = nullptr;
        if (handler) handler(state, error);
    }
    // Completes the pending read (the handler is consumed first: it may ask for the next read).
    void completeRead(Bytes content, bool isComplete = false,
                      std::optional<NetworkError> error = std::nullopt) {
        auto handler = std::move(pendingRead);
        pendingRead = nullptr;
        if (handler) handler(content, isComplete, error);
    }

    StateHandler stateHandler;
    ReceiveHandler pendingRead;
    std::vector<Bytes> sent;
    int reads = 0;
    int cancels = 0;
    std::size_t lastMinimum = 0, lastMaximum = 0;
    bool cancelled = false;

  private:
    std::shared_ptr<Queue> queue_;
};

class FakeListener final : public TcpListener, public std::enable_shared_from_this<FakeListener> {
  public:
    FakeListener(std::shared_ptr<Queue> queue, uint16_t port) : queue_(std::move(queue)), port_(port) {}

    void start(StateHandler state, ConnectionHandler connection) override {
        stateHandler = std::move(state);
        connectionHandler = std::move(connection);
        queue_->async([weak = weak_from_this()] {
            auto self = weak.lock();
            if (self && !self->cancelled) self->report(State::ready);
        });
    }
    void cancel() override {
        if (cancelled) return;
        cancelled = true;
        queue_->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->report(State::cancelled);
        });
    }
    uint16_t port() const override { return port_; }

    void report(State state, std::optional<NetworkError> error = std::nullopt) {
        auto handler = stateHandler;
        if (handler) handler(state, error);
    }
    std::shared_ptr<FakeConnection> accept() {
        auto connection = std::make_shared<FakeConnection>(queue_);
        accepted.push_back(connection);
        connectionHandler(connection);
        return connection;
    }
    std::vector<std::shared_ptr<FakeConnection>> accepted;

    StateHandler stateHandler;
    ConnectionHandler connectionHandler;
    bool cancelled = false;

  private:
    std::shared_ptr<Queue> queue_;
    const uint16_t port_;
};

class FakeUdpSocket final : public UdpSocket, public std::enable_shared_from_this<FakeUdpSocket> {
  public:
    FakeUdpSocket(std::shared_ptr<Queue> queue, uint16_t port) : queue_(std::move(queue)), port_(port) {}
    void start(StateHandler state, DatagramHandler datagram) override {
        stateHandler = std::move(state);
        datagramHandler = std::move(datagram);
        queue_->async([weak = weak_from_this()] {
            auto self = weak.lock();
            if (self && !self->cancelled && self->stateHandler)
                self->stateHandler(State::ready, std::nullopt);
        });
    }
    void cancel() override { cancelled = true; }
    uint16_t port() const override { return port_; }
    std::shared_ptr<UdpFlow> flowTo(const std::string&, uint16_t) override { return nullptr; }

    StateHandler stateHandler;
    DatagramHandler datagramHandler;
    bool cancelled = false;

  private:
    std::shared_ptr<Queue> queue_;
    const uint16_t port_;
};

class FakePublisher final : public ServicePublisher {
  public:
    void publish(ServiceAdvert advert, Handlers handlers) override {
        published.push_back(advert);
        current = std::move(advert);
        this->handlers = std::move(handlers);
    }
    void withdraw() override {
        ++withdrawals;
        current.reset();
        handlers = {};
    }
    std::vector<ServiceAdvert> published;
    std::optional<ServiceAdvert> current;
    Handlers handlers;
    int withdrawals = 0;
};

}  // namespace tovelo::test
