// Arbitrary bytes offered to an established responder never crash it and are never accepted: they
// cannot carry the tag of a key made in this process. A failed open leaves its path's counter as it
// was. Mode 2 instead offers the bytes as a phone's public key to a fresh handshake.
#include <cstdlib>
#include <memory>

#include "protocol/secure_channel.hpp"

using tovelo::ByteView;
using tovelo::SecureChannel;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::shared_ptr<SecureChannel> establishedResponder() {
    auto phone = *SecureChannel::make(SecureChannel::Role::initiator);
    auto receiver = *SecureChannel::make(SecureChannel::Role::responder);
    const auto hello = phone->makeClientHello(tovelo::Uuid(), "fuzz");
    receiver->receiveClientHello(hello.version, hello.clientID, hello.publicKey, hello.nameBytes);
    phone->receiveServerCommit(receiver->makeServerCommit().commitment);
    receiver->receiveClientNonce(phone->makeClientNonce().nonce);
    check(receiver->makeServerReveal(tovelo::Uuid(), false).hasValue());
    return receiver;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::shared_ptr<SecureChannel> receiver = establishedResponder();
    if (size < 5) return 0;
    const uint8_t mode = data[0] % 3;
    const uint32_t seq =
        uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
    const ByteView rest(data + 5, size - 5);

    if (mode == 2) {
        auto fresh = *SecureChannel::make(SecureChannel::Role::responder);
        fresh->receiveClientHello(2, tovelo::Uuid(), rest, {});
        (void)fresh->makeServerCommit();
        fresh->receiveClientNonce(ByteView(data, 5));
        const auto reveal = fresh->makeServerReveal(tovelo::Uuid(), false);
        check(reveal.hasValue() == fresh->isEstablished());
        if (!reveal) check(reveal.error() == SecureChannel::ChannelError::badPublicKey);
        return 0;
    }
    const bool stream = mode == 0;
    const auto before = stream ? receiver->lastReceivedSeq() : receiver->lastDatagramSeq();
    const auto opened = stream ? receiver->decrypt(seq, rest) : receiver->openDatagram(seq, rest);
    check(!opened.hasValue());
    check(before == (stream ? receiver->lastReceivedSeq() : receiver->lastDatagramSeq()));
    return 0;
}
