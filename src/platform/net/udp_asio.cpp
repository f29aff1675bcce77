// The UDP socket on Asio: one receive loop handing every datagram over with its sender's flow.
#include <array>
#include <asio.hpp>

#include "platform/net/tcp_service_class.hpp"
#include "platform/net/udp_socket.hpp"

namespace tovelo {

namespace {

using asio::ip::udp;

// Larger than any datagram of the motion path (token, length byte and a 255-byte frame); a longer
// one arrives cut to this size, and only its first bytes matter anyway.
constexpr std::size_t receiveBufferSize = 2048;

std::string textOf(const udp::endpoint& endpoint) {
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

class AsioUdpSocket;

class AsioUdpFlow final : public UdpFlow {
  public:
    AsioUdpFlow(std::weak_ptr<AsioUdpSocket> socket, udp::endpoint endpoint)
        : socket_(std::move(socket)), endpoint_(endpoint) {}

    void send(ByteView datagram) override;
    bool sameEndpoint(const UdpFlow& other) const override {
        const auto* flow = dynamic_cast<const AsioUdpFlow*>(&other);
        return flow != nullptr && flow->endpoint_ == endpoint_;
    }
    std::string endpointText() const override { return textOf(endpoint_); }
    const udp::endpoint& endpoint() const { return endpoint_; }

  private:
    std::weak_ptr<AsioUdpSocket> socket_;
    const udp::endpoint endpoint_;
};

class AsioUdpSocket final : public UdpSocket, public std::enable_shared_from_this<AsioUdpSocket> {
  public:
    AsioUdpSocket(udp::socket socket, uint16_t port, bool isIPv6)
        : socket_(std::move(socket)), port_(port), isIPv6_(isIPv6) {}
    ~AsioUdpSocket() override {
        std::error_code ignored;
        socket_.close(ignored);
    }

    void start(StateHandler stateHandler, DatagramHandler datagramHandler) override {
        if (started_ || cancelled_) return;
        started_ = true;
        stateHandler_ = std::move(stateHandler);
        datagramHandler_ = std::move(datagramHandler);
        asio::post(socket_.get_executor(), [weak = weak_from_this()] {
            auto self = weak.lock();
            if (self && !self->cancelled_ && self->stateHandler_)
                self->stateHandler_(State::ready, std::nullopt);
        });
        receiveNext();
    }

    void cancel() override {
        if (cancelled_) return;
        cancelled_ = true;
        std::error_code ignored;
        socket_.close(ignored);
        if (!started_) return;
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            auto handler = std::move(self->stateHandler_);
            self->stateHandler_ = nullptr;
            self->datagramHandler_ = nullptr;
            if (handler) handler(State::cancelled, std::nullopt);
        });
    }

    uint16_t port() const override { return port_; }

    std::shared_ptr<UdpFlow> flowTo(const std::string& host, uint16_t port) override {
        std::error_code ec;
        udp::resolver resolver(socket_.get_executor());
        const auto results = resolver.resolve(host, std::to_string(port), udp::resolver::numeric_service, ec);
        if (ec) return nullptr;
        for (const auto& entry : results) {
            auto endpoint = entry.endpoint();
            if (endpoint.address().is_v4() && isIPv6_) {
                endpoint =
                    udp::endpoint(asio::ip::make_address_v6(asio::ip::v4_mapped, endpoint.address().to_v4()),
                                  endpoint.port());
            }
            if (endpoint.address().is_v6() != isIPv6_) continue;
            return std::make_shared<AsioUdpFlow>(weak_from_this(), endpoint);
        }
        return nullptr;
    }

    void sendTo(ByteView datagram, const udp::endpoint& endpoint) {
        if (cancelled_) return;
        std::error_code ignored;  // the socket is non-blocking: a full buffer drops the datagram
        socket_.send_to(asio::buffer(datagram.data(), datagram.size()), endpoint, 0, ignored);
    }

  private:
    // The pending receive holds the socket weakly: a socket that is simply dropped closes.
    void receiveNext() {
        socket_.async_receive_from(
            asio::buffer(buffer_), sender_,
            [weak = weak_from_this()](std::error_code ec, std::size_t length) {
                auto self = weak.lock();
                if (!self || self->cancelled_ || ec == asio::error::operation_aborted ||
                    ec == asio::error::bad_descriptor) {
                    return;
                }
                // Other errors belong to one sender (an ICMP report about an earlier answer): the
                // flows keep no state, so there is nothing to drop but the error itself.
                if (!ec) {
                    if (!self->lastFlow_ || self->lastFlow_->endpoint() != self->sender_) {
                        self->lastFlow_ = std::make_shared<AsioUdpFlow>(weak, self->sender_);
                    }
                    const auto flow = self->lastFlow_;
                    if (self->datagramHandler_)
                        self->datagramHandler_(ByteView(self->buffer_.data(), length), flow);
                }
                if (!self->cancelled_) self->receiveNext();
            });
    }

    udp::socket socket_;
    const uint16_t port_;
    const bool isIPv6_;
    StateHandler stateHandler_;
    DatagramHandler datagramHandler_;
    std::array<uint8_t, receiveBufferSize> buffer_{};
    udp::endpoint sender_;
    std::shared_ptr<AsioUdpFlow> lastFlow_;
    bool started_ = false;
    bool cancelled_ = false;
};

void AsioUdpFlow::send(ByteView datagram) {
    if (auto socket = socket_.lock()) socket->sendTo(datagram, endpoint_);
}

}  // namespace

UdpSocketResult makeUdpSocket(asio::io_context& context, uint16_t port) {
    udp::socket socket(context);
    std::error_code ec;
    bool isIPv6 = true;
    socket.open(udp::v6(), ec);
    if (ec) {
        isIPv6 = false;
        ec.clear();
        socket.open(udp::v4(), ec);
        if (ec) return {nullptr, NetworkError{ec}};
    }
    std::error_code ignored;
    if (isIPv6) socket.set_option(asio::ip::v6_only(false), ignored);
    applyInteractiveVoice(socket.native_handle(), isIPv6);
    const auto address = isIPv6 ? asio::ip::address(asio::ip::address_v6::any())
                                : asio::ip::address(asio::ip::address_v4::any());
    socket.bind(udp::endpoint(address, port), ec);
    if (ec) return {nullptr, NetworkError{ec}};
    socket.non_blocking(true, ec);
    if (ec) return {nullptr, NetworkError{ec}};
    const uint16_t bound = socket.local_endpoint(ec).port();
    if (ec) return {nullptr, NetworkError{ec}};
    return {std::make_shared<AsioUdpSocket>(std::move(socket), bound, isIPv6), std::nullopt};
}

}  // namespace tovelo
