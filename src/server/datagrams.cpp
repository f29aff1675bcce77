// What the server does with the datagram motion path (DatagramPath): announcing it to approved Wi-Fi
// phones once the port is bound, and handing what arrives on it to input.
#include "server/mouse_server.hpp"

namespace tovelo {

namespace {
bool isMotion(const MouseMessage& message) {
    return std::holds_alternative<MouseMessage::Motion>(message.value) ||
           std::holds_alternative<MouseMessage::ScrollMotion>(message.value) ||
           std::holds_alternative<MouseMessage::PreciseMotion>(message.value);
}
}  // namespace

void MouseServer::setDatagramPort(uint16_t port) {
    datagrams_.setPort(port);
    if (port == 0) return;
    const auto sessions = liveSessions();  // a send may end a session
    for (const auto& session : sessions) {
        if (session->state == ClientSession::State::approved &&
            session->transport == ClientSession::Transport::wifi) {
            datagrams_.announce(session);
        }
    }
}

void MouseServer::handleDatagram(ByteView bytes, const std::shared_ptr<DatagramConnection>& connection) {
    auto received = datagrams_.receive(bytes, connection);
    if (!received) return;
    handleMessage(received->message, *received->session, true);
    if (isMotion(received->message)) datagrams_.noteMotion(received->seq, *received->session);
}

}  // namespace tovelo
