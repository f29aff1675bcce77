// WiFiServer: listener lifecycle and restarts, DNS-SD advertising, one session per TCP connection and
// the read loop that feeds it, and the datagram socket.
#include "transport/wifi_server.hpp"

#include <algorithm>
#include <system_error>

#include "base/utf8.hpp"
#include "platform/dispatch/queue.hpp"
#include "protocol/tovelo_service.hpp"
#include "server/client_session.hpp"
#include "server/datagram_connection.hpp"
#include "server/mouse_server.hpp"

namespace tovelo {

namespace {

// A UDP flow as the server sees it: the way back for acknowledgements and pongs.
class WiFiDatagramConnection final : public DatagramConnection {
  public:
    explicit WiFiDatagramConnection(std::shared_ptr<UdpFlow> flow) : flow_(std::move(flow)) {}
    void send(ByteView datagram) override { flow_->send(datagram); }
    bool sameFlow(const DatagramConnection& other) const override {
        const auto* connection = dynamic_cast<const WiFiDatagramConnection*>(&other);
        return connection != nullptr && flow_->sameEndpoint(*connection->flow_);
    }

  private:
    const std::shared_ptr<UdpFlow> flow_;
};

bool isAddressInUse(const std::optional<NetworkError>& error) {
    return error && error->code == std::errc::address_in_use;
}

std::string describe(const std::optional<NetworkError>& error) {
    return error ? error->description() : "";
}

}  // namespace

WiFiServer::Platform WiFiServer::systemPlatform(asio::io_context& context) {
    return Platform{
        .makeTcpListener = [&context](uint16_t port) { return makeTcpListener(context, port); },
        .makeUdpSocket = [&context] { return makeUdpSocket(context, 0); },
        .makePublisher = [&context] { return makeAvahiPublisher(context); },
    };
}

std::shared_ptr<WiFiServer> WiFiServer::create(const std::shared_ptr<MouseServer>& server, Platform platform,
                                               std::shared_ptr<TransportStatus> status) {
    return std::shared_ptr<WiFiServer>(new WiFiServer(server, std::move(platform), std::move(status)));
}

WiFiServer::WiFiServer(const std::shared_ptr<MouseServer>& server, Platform platform,
                       std::shared_ptr<TransportStatus> status)
    : server_(server), queue_(server->queue()), platform_(std::move(platform)), status_(std::move(status)) {}

WiFiServer::~WiFiServer() {
    // Quietly: the handlers hold this object weakly and stay silent once it is gone.
    if (listener_) listener_->cancel();
    if (datagramListener_) datagramListener_->cancel();
    if (publisher_) publisher_->withdraw();
}

void WiFiServer::post(const WifiStatus& status) const {
    status_->postWifi(status);
}

void WiFiServer::post(WifiStatus::State state, std::string detail) const {
    post(WifiStatus{state, peerToPeer_, std::move(detail)});
}

void WiFiServer::start(const std::string& name, bool peerToPeer, bool useAnyPort) {
    stop();
    peerToPeer_ = peerToPeer;
    const WifiStatus ready{WifiStatus::State::ready, peerToPeer, {}};

    const uint16_t port = useAnyPort ? 0 : ToveloService::defaultPort;
    TcpListenerResult made = platform_.makeTcpListener(port);
    if (!made.listener) {
        if (!useAnyPort) {
            // 47321 is taken (or unusable): any port will do; phones find it by DNS-SD or the QR code.
            start(name, peerToPeer, true);
        } else {
            post(WifiStatus::State::couldNotStart, describe(made.error));
        }
        return;
    }

    listener_ = made.listener;
    const std::weak_ptr<WiFiServer> weak = weak_from_this();
    const std::weak_ptr<TcpListener> weakListener = listener_;
    listener_->start(
        [weak, weakListener, ready, useAnyPort, name, peerToPeer](TcpListener::State state,
                                                                  const std::optional<NetworkError>& error) {
            if (auto self = weak.lock()) {
                self->listenerStateChanged(weakListener, state, error, ready, useAnyPort, name, peerToPeer);
            }
        },
        [weak](std::shared_ptr<TcpConnection> connection) {
            if (auto self = weak.lock()) {
                self->accept(connection);
            } else {
                connection->cancel();
            }
        });
    advertise(name, listener_->port(), ready);
    startDatagrams();
}

void WiFiServer::stop() {
    ++run_;
    nextPublishRetryDelay_ = publishRetryDelay;
    if (listener_) {
        listener_->cancel();
        listener_.reset();
    }
    if (datagramListener_) {
        datagramListener_->cancel();
        datagramListener_.reset();
    }
    if (publisher_) publisher_->withdraw();
    lastFlow_.reset();
    lastConnection_.reset();
}

uint16_t WiFiServer::tcpPort() const {
    return listener_ ? listener_->port() : 0;
}

uint16_t WiFiServer::datagramPort() const {
    return datagramListener_ ? datagramListener_->port() : 0;
}

void WiFiServer::listenerStateChanged(const std::weak_ptr<TcpListener>& weakListener,
                                      TcpListener::State state, const std::optional<NetworkError>& error,
                                      const WifiStatus& ready, bool useAnyPort, const std::string& name,
                                      bool peerToPeer) {
    switch (state) {
        case TcpListener::State::ready: {
            // Listening but not yet visible: say why rather than claiming phones can see this computer.
            if (advertisingProblem_) {
                post(WifiStatus::State::daemonUnreachable, *advertisingProblem_);
            } else {
                post(ready);
            }
            const auto listener = weakListener.lock();
            if (auto server = server_.lock()) server->setTcpPort(listener ? listener->port() : 0);
            break;
        }
        case TcpListener::State::waiting:
            post(WifiStatus::State::listenerWaiting, describe(error));
            break;
        case TcpListener::State::failed: {
            const std::weak_ptr<WiFiServer> weak = weak_from_this();
            if (!useAnyPort && isAddressInUse(error)) {
                queue_->async([weak, name, peerToPeer] {
                    if (auto self = weak.lock()) self->start(name, peerToPeer, true);
                });
                break;
            }
            post(WifiStatus::State::listenerFailed, describe(error));
            // Back to the preferred port, with whatever peer-to-peer setting is current by then.
            queue_->asyncAfter(restartDelay, [weak, name] {
                if (auto self = weak.lock()) self->start(name, self->peerToPeer_, false);
            });
            break;
        }
        case TcpListener::State::cancelled:
            post(WifiStatus::State::stopped);
            break;
    }
}

void WiFiServer::advertise(const std::string& name, uint16_t port, const WifiStatus& ready) {
    if (!platform_.makePublisher) return;
    if (!publisher_) publisher_ = platform_.makePublisher();
    if (!publisher_) return;
    const auto server = server_.lock();
    const std::string id = server ? server->computerID().text() : std::string();
    const std::weak_ptr<WiFiServer> weak = weak_from_this();
    ServiceAdvert advert{
        // A longer name is refused by the daemon; the cut never splits a character.
        .name = std::string(utf8::prefixAtBoundary(name, instanceNameLimit)),
        .type = std::string(ToveloService::serviceType),
        .port = port,
        // Exactly these two keys; "name" follows the instance name if a collision renamed it.
        .txtFor =
            [id](const std::string& instanceName) {
                return TxtRecord{{"id", id}, {"name", instanceName}};
            },
    };
    ServicePublisher::Handlers handlers{
        .added =
            [weak, ready](const std::string&) {
                if (auto self = weak.lock()) {
                    self->nextPublishRetryDelay_ = publishRetryDelay;
                    self->advertisingProblem_.reset();
                    self->post(ready);
                }
            },
        .waiting =
            [weak](const std::string& reason) {
                if (auto self = weak.lock()) {
                    self->advertisingProblem_ = reason;
                    self->post(WifiStatus::State::daemonUnreachable, reason);
                }
            },
        .failed =
            [weak, name, port, ready](const std::string& reason) {
                if (auto self = weak.lock()) self->publicationFailed(reason, name, port, ready);
            },
    };
    publisher_->publish(std::move(advert), std::move(handlers));
}

void WiFiServer::publicationFailed(const std::string& reason, const std::string& name, uint16_t port,
                                   const WifiStatus& ready) {
    // Phones can still connect by address, but nobody finds this computer. Only the publication is tried
    // again: the listeners stay, and with them the ports that connected phones and pairing links use.
    post(WifiStatus::State::advertisingRefused, reason);
    const double delay = nextPublishRetryDelay_;
    nextPublishRetryDelay_ = std::min(delay * 2, publishRetryLongestDelay);
    queue_->asyncAfter(delay, [weak = weak_from_this(), run = run_, name, port, ready] {
        auto self = weak.lock();
        if (!self || self->run_ != run || !self->listener_) return;
        self->advertise(name, port, ready);
    });
}

void WiFiServer::accept(const std::shared_ptr<TcpConnection>& connection) {
    const auto server = server_.lock();
    if (!server) {
        connection->cancel();
        return;
    }
    // Both closures hold the connection: the session is how the server reaches it.
    auto session = server->makeSession(
        ClientSession::Transport::wifi, [connection](ByteView bytes) { connection->send(bytes); },
        [connection] { connection->cancel(); }, connection->remoteAddress());
    if (!session) {  // no secure randomness: refuse rather than run a predictable channel
        connection->cancel();
        return;
    }
    const std::weak_ptr<WiFiServer> weak = weak_from_this();
    connection->start(
        [weak, session, connection](TcpConnection::State state, const std::optional<NetworkError>&) {
            auto self = weak.lock();
            if (!self) return;
            auto server = self->server_.lock();
            if (!server) return;
            switch (state) {
                case TcpConnection::State::ready:
                    server->addSession(session);
                    // Turned away by the caps: closed already, nothing to read.
                    if (!session->isClosed()) self->readNext(connection, session);
                    break;
                case TcpConnection::State::failed:
                case TcpConnection::State::cancelled:
                    server->removeSession(session);
                    break;
            }
        });
}

void WiFiServer::readNext(const std::shared_ptr<TcpConnection>& connection,
                          const std::shared_ptr<ClientSession>& session) {
    const std::weak_ptr<WiFiServer> weak = weak_from_this();
    connection->receive(1, readSize,
                        [weak, connection, session](ByteView content, bool isComplete,
                                                    const std::optional<NetworkError>& error) {
                            auto self = weak.lock();
                            if (!self) return;
                            // Bytes that came with the end of the stream or an error still count.
                            if (!content.empty()) {
                                if (auto server = self->server_.lock())
                                    server->receiveBytes(content, session);
                            }
                            if (error || isComplete) {
                                connection->cancel();  // its state handler then removes the session
                                return;
                            }
                            self->readNext(connection, session);
                        });
}

void WiFiServer::startDatagrams() {
    if (!platform_.makeUdpSocket) return;
    UdpSocketResult made = platform_.makeUdpSocket();
    if (!made.socket) return;  // the datagram path is optional: phones keep the stream
    datagramListener_ = made.socket;
    const std::weak_ptr<WiFiServer> weak = weak_from_this();
    const std::weak_ptr<UdpSocket> weakSocket = datagramListener_;
    datagramListener_->start(
        [weak, weakSocket](UdpSocket::State state, const std::optional<NetworkError>&) {
            if (state != UdpSocket::State::ready) return;
            auto self = weak.lock();
            auto socket = weakSocket.lock();
            if (!self || !socket || socket->port() == 0) return;
            if (auto server = self->server_.lock()) server->setDatagramPort(socket->port());
        },
        [weak](ByteView payload, const std::shared_ptr<UdpFlow>& flow) {
            if (auto self = weak.lock()) self->handleDatagram(payload, flow);
        });
}

void WiFiServer::handleDatagram(ByteView payload, const std::shared_ptr<UdpFlow>& flow) {
    if (payload.empty()) return;
    auto server = server_.lock();
    if (!server) return;
    if (flow != lastFlow_) {
        lastFlow_ = flow;
        lastConnection_ = std::make_shared<WiFiDatagramConnection>(flow);
    }
    server->handleDatagram(payload, lastConnection_);
}

}  // namespace tovelo
