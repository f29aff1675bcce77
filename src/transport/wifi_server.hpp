// WiFiServer: how phones on the local network reach the receiver. A TCP listener advertised over
// DNS-SD carries one ClientSession per connection; a UDP socket on a system-chosen port carries the
// motion datagrams. It moves bytes between the network and MouseServer and reports its state as a
// WifiStatus. Every operation and callback runs on the server queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dnssd/avahi_publisher.hpp"
#include "platform/net/tcp_listener.hpp"
#include "platform/net/udp_socket.hpp"
#include "transport/transport_status.hpp"

namespace tovelo {

class ClientSession;
class DatagramConnection;
class MouseServer;
class Queue;

class WiFiServer : public std::enable_shared_from_this<WiFiServer> {
  public:
    // How the transport makes its sockets and its DNS-SD publisher: the system's on the server
    // queue's io_context, or a test double.
    struct Platform {
        std::function<TcpListenerResult(uint16_t port)> makeTcpListener;  // port 0: the system chooses
        std::function<UdpSocketResult()> makeUdpSocket;                   // on a system-chosen port
        std::function<std::shared_ptr<ServicePublisher>()> makePublisher;
    };
    static Platform systemPlatform(asio::io_context& serverQueueContext);

    static constexpr double restartDelay = 3.0;  // seconds after a failure before listening again
    // Seconds before publishing again after the DNS-SD daemon refused the service, doubled after each
    // further refusal up to the longest: a refusal that persists (a bad name, a daemon policy) must not
    // keep the daemon busy, and one that passes is retried soon.
    static constexpr double publishRetryDelay = 3.0;
    static constexpr double publishRetryLongestDelay = 60.0;
    static constexpr std::size_t instanceNameLimit = 63;  // bytes: an instance name is one DNS label
    static constexpr std::size_t readSize = 2048;         // most bytes handed to the server per read

    // The server is held weakly: the transport never keeps it alive. Its state goes to status.
    static std::shared_ptr<WiFiServer> create(const std::shared_ptr<MouseServer>& server, Platform platform,
                                              std::shared_ptr<TransportStatus> status);
    ~WiFiServer();
    WiFiServer(const WiFiServer&) = delete;
    WiFiServer& operator=(const WiFiServer&) = delete;

    // Stops whatever runs, then listens (on 47321 unless useAnyPort), advertises `name` and opens the
    // datagram socket. Every outcome is reported through the status and the server's ports.
    void start(const std::string& name, bool peerToPeer, bool useAnyPort = false);
    // Stops listening and advertising; connected phones stay connected.
    void stop();

    bool peerToPeer() const { return peerToPeer_; }
    // The bound ports, 0 while not listening.
    uint16_t tcpPort() const;
    uint16_t datagramPort() const;

  private:
    WiFiServer(const std::shared_ptr<MouseServer>& server, Platform platform,
               std::shared_ptr<TransportStatus> status);

    void listenerStateChanged(const std::weak_ptr<TcpListener>& listener, TcpListener::State state,
                              const std::optional<NetworkError>& error, const WifiStatus& ready,
                              bool useAnyPort, const std::string& name, bool peerToPeer);
    void accept(const std::shared_ptr<TcpConnection>& connection);
    void readNext(const std::shared_ptr<TcpConnection>& connection,
                  const std::shared_ptr<ClientSession>& session);
    void advertise(const std::string& name, uint16_t port, const WifiStatus& ready);
    void publicationFailed(const std::string& reason, const std::string& name, uint16_t port,
                           const WifiStatus& ready);
    void startDatagrams();
    void handleDatagram(ByteView payload, const std::shared_ptr<UdpFlow>& flow);
    void post(WifiStatus::State state, std::string detail = {}) const;
    void post(const WifiStatus& status) const;

    const std::weak_ptr<MouseServer> server_;
    const std::shared_ptr<Queue> queue_;
    const Platform platform_;
    const std::shared_ptr<TransportStatus> status_;
    std::shared_ptr<TcpListener> listener_;
    std::shared_ptr<UdpSocket> datagramListener_;
    std::shared_ptr<ServicePublisher> publisher_;
    bool peerToPeer_ = false;
    // Why DNS-SD cannot advertise right now (daemon absent); a ready listener then says so.
    std::optional<std::string> advertisingProblem_;
    // Each start and stop begins a new run; a publication retry of an earlier run does nothing.
    uint64_t run_ = 0;
    double nextPublishRetryDelay_ = publishRetryDelay;
    // The flow of the latest datagram and its wrapper for the server, reused while the same sender
    // keeps sending so the motion path allocates nothing per datagram.
    std::shared_ptr<UdpFlow> lastFlow_;
    std::shared_ptr<DatagramConnection> lastConnection_;
};

}  // namespace tovelo
