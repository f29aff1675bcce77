// An approved phone's stream messages: opened, pings answered, the rest handed to input dispatch; input
// without the permission asks for it once.
#include "protocol/secure_channel.hpp"
#include "server/mouse_server.hpp"

namespace tovelo {

void MouseServer::encryptedStep(ClientSession& session, const Frame::Encrypted& frame) {
    auto opened = session.channel->decrypt(frame.seq, frame.ciphertext);
    if (!opened || !*opened) return;  // replayed, unauthentic or undecodable: dropped, the session stays
    handleMessage(**opened, session, false);
}

void MouseServer::handleMessage(const MouseMessage& message, ClientSession& session, bool viaDatagram) {
    // A ping is answered on the path it came on; everything else is input.
    if (const auto* ping = std::get_if<MouseMessage::Ping>(&message.value)) {
        const MouseMessage pong{MouseMessage::Pong{ping->stamp}};
        if (viaDatagram) {
            datagrams_.send(session, pong);
        } else {
            session.send(pong);
        }
        return;
    }
    input_.handle(message, session.totals, viaDatagram);
}

void MouseServer::checkPermission() {
    if (trusted_ || warnedAboutInput_) return;
    warnedAboutInput_ = true;
    requestInputPermission(true);
}

}  // namespace tovelo
