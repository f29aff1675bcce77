// A phone connection: construction with a fresh responder channel, sealed sends and closing.
#include "server/client_session.hpp"

#include "platform/crypto/crypto.hpp"
#include "protocol/mouse_message.hpp"
#include "protocol/secure_channel.hpp"

namespace tovelo {

std::shared_ptr<ClientSession> ClientSession::create(Transport transport, SendHandler sendHandler,
                                                     CloseHandler closeHandler, TimePoint createdAt) {
    auto channel = SecureChannel::make(SecureChannel::Role::responder);
    if (!channel) return nullptr;
    auto id = crypto::randomUuid();
    if (!id) return nullptr;
    return std::make_shared<ClientSession>(*id, transport, std::move(*channel), std::move(sendHandler),
                                           std::move(closeHandler), createdAt);
}

ClientSession::ClientSession(Uuid id, Transport transport, std::shared_ptr<SecureChannel> channel,
                             SendHandler sendHandler, CloseHandler closeHandler, TimePoint createdAt)
    : id(id),
      transport(transport),
      lastActivity(createdAt),
      channel(std::move(channel)),
      sendHandler(std::move(sendHandler)),
      closeHandler(std::move(closeHandler)) {}

void ClientSession::send(const MouseMessage& message) {
    auto frame = channel->encrypt(message);
    if (!frame) return;  // no keys yet, or too large: dropped
    sendHandler(Frame{std::move(*frame)}.framed());
}

void ClientSession::close() {
    if (closed_) return;
    closed_ = true;
    if (closeHandler) closeHandler();
}

}  // namespace tovelo
