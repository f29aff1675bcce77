// A phone connection: construction, sealed sends and closing.
#include "server/client_session.hpp"

#include "platform/crypto/crypto.hpp"
#include "protocol/mouse_message.hpp"
#include "protocol/secure_channel.hpp"

namespace tovelo {

std::shared_ptr<ClientSession> ClientSession::create(Transport transport, SendHandler sendHandler,
                                                     CloseHandler closeHandler, TimePoint createdAt,
                                                     std::string source) {
    auto id = crypto::randomUuid();
    if (!id) return nullptr;
    return std::make_shared<ClientSession>(*id, transport, std::move(sendHandler), std::move(closeHandler),
                                           createdAt, std::move(source));
}

ClientSession::ClientSession(Uuid id, Transport transport, SendHandler sendHandler, CloseHandler closeHandler,
                             TimePoint createdAt, std::string source)
    : id(id),
      transport(transport),
      source(std::move(source)),
      lastActivity(createdAt),
      sendHandler(std::move(sendHandler)),
      closeHandler(std::move(closeHandler)) {}

void ClientSession::send(const MouseMessage& message) {
    if (!channel) return;  // no keys yet: dropped
    auto frame = channel->encrypt(message);
    if (!frame) return;  // no keys yet, or too large: dropped
    sendHandler(Frame{std::move(*frame)}.framed());
}

void ClientSession::close() {
    if (closed_) return;
    closed_ = true;
    abandoned->store(true);
    if (closeHandler) closeHandler();
}

}  // namespace tovelo
