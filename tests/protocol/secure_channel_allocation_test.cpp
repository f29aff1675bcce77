// The pointer-motion path opens every message; it must not touch the heap (OpenSSL included, as far
// as operator new sees: the channel's own buffers, results and the decoded message).
#include <gtest/gtest.h>

#include "protocol/secure_channel.hpp"
#include "support/heap_counter.hpp"

namespace tovelo {
namespace {

TEST(SecureChannelAllocation, OpeningMotionAllocatesNothing) {
    auto phone = *SecureChannel::make(SecureChannel::Role::initiator);
    auto receiver = *SecureChannel::make(SecureChannel::Role::responder);
    const auto hello = phone->makeClientHello(Uuid(), "phone");
    receiver->receiveClientHello(hello.version, hello.clientID, hello.publicKey, hello.nameBytes);
    phone->receiveServerCommit(receiver->makeServerCommit().commitment);
    receiver->receiveClientNonce(phone->makeClientNonce().nonce);
    const auto reveal = receiver->makeServerReveal(Uuid(), false);
    ASSERT_TRUE(reveal);
    ASSERT_TRUE(phone->receiveServerReveal(reveal->publicKey, reveal->nonce, reveal->computerID, false));

    const MouseMessage motion{MouseMessage::Motion{10, -20, 1234, 1250}};
    const auto stream = *phone->encrypt(motion);
    const auto datagram = *phone->sealDatagram(motion);
    const auto replayed = *phone->encrypt(motion);

    const long before = heapAllocations.load();
    const auto opened = receiver->decrypt(stream.seq, stream.ciphertext);
    const auto openedDatagram = receiver->openDatagram(datagram.seq, datagram.ciphertext);
    const auto accepted = receiver->decrypt(replayed.seq, replayed.ciphertext);
    const auto refused = receiver->decrypt(replayed.seq, replayed.ciphertext);
    const long during = heapAllocations.load() - before;

    ASSERT_TRUE(opened && openedDatagram && accepted);
    EXPECT_EQ(**opened, motion);
    EXPECT_EQ(**openedDatagram, motion);
    EXPECT_FALSE(refused);
    EXPECT_EQ(during, 0);
}

}  // namespace
}  // namespace tovelo
