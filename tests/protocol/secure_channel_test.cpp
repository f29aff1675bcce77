// SecureChannel in both roles: the handshake as it travels on the wire, key agreement, the
// authentication tags and code, and the sealing rules (counters, replay, markers, sizes).
#include "protocol/secure_channel.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "platform/crypto/crypto.hpp"
#include "secure_channel_test_access.hpp"

namespace tovelo {
namespace {

using ChannelError = SecureChannel::ChannelError;
using Role = SecureChannel::Role;
using PathKind = SecureChannelTestAccess::PathKind;

const Uuid phoneID = *Uuid::parse("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1");
const Uuid computerID = *Uuid::parse("11223344-5566-4788-99AA-BBCCDDEEFF00");

std::shared_ptr<SecureChannel> makeChannel(Role role) {
    auto made = SecureChannel::make(role);
    EXPECT_TRUE(made);
    return made ? *made : nullptr;
}

// Sends a frame across the wire: the peer sees only what decodes from the encoded bytes.
template <class Case>
Case relay(const Case& sent) {
    const auto decoded = Frame::decode(Frame{sent}.encode());
    EXPECT_TRUE(decoded);
    return std::get<Case>(decoded->value);
}

Bytes bytesOf(ByteView v) {
    return Bytes(v.begin(), v.end());
}

// The six handshake steps between a phone and a receiver, with every frame crossing the wire.
struct Handshake {
    std::shared_ptr<SecureChannel> phone = makeChannel(Role::initiator);
    std::shared_ptr<SecureChannel> receiver = makeChannel(Role::responder);
    Bytes wire;  // every handshake frame body as sent, in order

    Frame::ClientHello hello(std::string_view name = "Anna’s iPhone") {
        const auto sent = phone->makeClientHello(phoneID, name);
        appendBytes(wire, Frame{sent}.encode());
        const auto got = relay(sent);
        receiver->receiveClientHello(got.version, got.clientID, got.publicKey, got.nameBytes);
        return got;
    }
    void commitAndNonce() {
        const auto commit = receiver->makeServerCommit();
        appendBytes(wire, Frame{commit}.encode());
        phone->receiveServerCommit(relay(commit).commitment);
        const auto nonce = phone->makeClientNonce();
        appendBytes(wire, Frame{nonce}.encode());
        receiver->receiveClientNonce(relay(nonce).nonce);
    }
    Frame::ServerReveal reveal(bool knownClient = true) {
        auto made = receiver->makeServerReveal(computerID, knownClient);
        EXPECT_TRUE(made);
        appendBytes(wire, Frame{*made}.encode());
        return relay(*made);
    }
    void run(std::string_view name = "Anna’s iPhone") {
        hello(name);
        commitAndNonce();
        const auto r = reveal();
        const auto accepted = phone->receiveServerReveal(r.publicKey, r.nonce, r.computerID, r.knownClient);
        EXPECT_TRUE(accepted);
    }
};

Bytes labelBytes(std::string_view label) {
    return Bytes(label.begin(), label.end());
}

TEST(SecureChannel, HandshakeGivesBothSidesTheSameTranscriptKeysCodeAndTags) {
    Handshake h;
    h.run();
    SecureChannel& phone = *h.phone;
    SecureChannel& receiver = *h.receiver;
    ASSERT_TRUE(phone.isEstablished() && receiver.isEstablished());

    // Both transcripts are exactly the four frames as they were sent, in order.
    EXPECT_EQ(bytesOf(phone.transcript()), h.wire);
    EXPECT_EQ(bytesOf(receiver.transcript()), h.wire);

    ASSERT_TRUE(phone.sendKey() && phone.receiveKey() && receiver.sendKey() && receiver.receiveKey());
    EXPECT_EQ(*phone.sendKey(), *receiver.receiveKey());
    EXPECT_EQ(*phone.receiveKey(), *receiver.sendKey());
    EXPECT_NE(*phone.sendKey(), *phone.receiveKey());

    EXPECT_EQ(phone.sasCode(), receiver.sasCode());
    EXPECT_TRUE(std::regex_match(receiver.sasCode(), std::regex("[0-9]{3} [0-9]{3}")));
    EXPECT_EQ(phone.pairingKeyData().size(), 32u);
    EXPECT_EQ(bytesOf(phone.pairingKeyData()), bytesOf(receiver.pairingKeyData()));
    EXPECT_EQ(phone.remoteNonce(), bytesOf(receiver.localNonce()));
    EXPECT_EQ(receiver.remoteNonce(), bytesOf(phone.localNonce()));
    EXPECT_EQ(phone.commitment(), receiver.commitment());

    // Tags: each proves only its own label, key and transcript.
    const Bytes pairingKey = bytesOf(receiver.pairingKeyData());
    const Bytes secret(16, 0x42);
    const Bytes otherKey(32, 0x01);
    EXPECT_TRUE(receiver.verifyClientAuth(phone.makeClientAuth(pairingKey).tag, pairingKey));
    EXPECT_TRUE(phone.verifyServerAuth(receiver.makeServerAuth(pairingKey).tag, pairingKey));
    EXPECT_TRUE(receiver.verifyClientLinkAuth(phone.makeClientLinkAuth(secret).tag, secret));
    EXPECT_TRUE(phone.verifyServerLinkAuth(receiver.makeServerLinkAuth(secret).tag, secret));
    EXPECT_FALSE(receiver.verifyClientAuth(phone.makeClientAuth(otherKey).tag, pairingKey));
    EXPECT_FALSE(receiver.verifyClientAuth(receiver.makeServerAuth(pairingKey).tag, pairingKey))
        << "a reflected server tag must not pass as the phone's";
    EXPECT_FALSE(receiver.verifyClientLinkAuth(phone.makeClientAuth(secret).tag, secret));
    Bytes truncated = phone.makeClientAuth(pairingKey).tag;
    truncated.pop_back();
    EXPECT_FALSE(receiver.verifyClientAuth(truncated, pairingKey));

    // A tag from another connection's transcript does not verify here.
    Handshake other;
    other.run();
    EXPECT_FALSE(receiver.verifyClientAuth(other.phone->makeClientAuth(pairingKey).tag, pairingKey));
}

// The derivation binds the salt to the transcript ending with the reveal and each output to its label,
// as the phone computes them.
TEST(SecureChannel, KeysComeFromTheTranscriptHashAndTheirLabels) {
    Handshake h;
    h.run();
    const auto phonePublic = crypto::P256PublicKey::fromX963(h.phone->localPublicKey());
    ASSERT_TRUE(phonePublic);
    const auto shared = SecureChannelTestAccess::privateKey(*h.receiver).agree(*phonePublic);
    ASSERT_TRUE(shared);
    const crypto::Digest salt = crypto::sha256(h.wire);
    auto derive = [&](std::string_view label) {
        SecureChannel::Key out{};
        EXPECT_TRUE(crypto::hkdfSha256(*shared, salt, labelBytes(label), out));
        return out;
    };
    EXPECT_EQ(*h.phone->sendKey(), derive("i2r key"));
    EXPECT_EQ(*h.receiver->sendKey(), derive("r2i key"));
    EXPECT_EQ(bytesOf(h.receiver->sasKey()), bytesOf(derive("sas code")));
    EXPECT_EQ(bytesOf(h.receiver->pairingKeyData()), bytesOf(derive("pairing key")));

    const Bytes pairingKey(32, 9);
    Bytes message = labelBytes("client auth");
    const crypto::Digest transcriptHash = crypto::sha256(h.wire);
    appendBytes(message, transcriptHash);
    EXPECT_EQ(h.phone->makeClientAuth(pairingKey).tag, bytesOf(crypto::hmacSha256(pairingKey, message)));
}

TEST(SecureChannel, CommitmentIsTheHashOfTheRevealedKeyAndNonce) {
    Handshake h;
    h.hello();
    h.commitAndNonce();
    const auto r = h.reveal();
    EXPECT_EQ(*h.receiver->commitment(), bytesOf(crypto::sha256(r.publicKey, r.nonce)));
}

TEST(SecureChannel, RevealNotMatchingTheCommitmentIsRefused) {
    struct Case {
        const char* what;
        bool flipKey;
        bool flipNonce;
        bool skipCommit;
    };
    const Case cases[] = {
        {"public key differs in one byte", true, false, false},
        {"nonce differs in one byte", false, true, false},
        {"no commitment received", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Handshake h;
        h.hello();
        if (c.skipCommit) {
            const auto commit = h.receiver->makeServerCommit();  // made, but never reaches the phone
            (void)commit;
            h.receiver->receiveClientNonce(h.phone->makeClientNonce().nonce);
        } else {
            h.commitAndNonce();
        }
        auto r = h.reveal();
        if (c.flipKey) r.publicKey[40] ^= 0x01;
        if (c.flipNonce) r.nonce[31] ^= 0x80;
        const Bytes transcriptBefore = bytesOf(h.phone->transcript());
        const auto accepted = h.phone->receiveServerReveal(r.publicKey, r.nonce, r.computerID, r.knownClient);
        ASSERT_FALSE(accepted);
        EXPECT_EQ(accepted.error(), ChannelError::badCommitment);
        // Left as it was: nothing recorded, no keys.
        EXPECT_FALSE(h.phone->isEstablished());
        EXPECT_FALSE(h.phone->remotePublicKey());
        EXPECT_EQ(bytesOf(h.phone->transcript()), transcriptBefore);
        EXPECT_EQ(h.phone->encrypt({MouseMessage::Ping{1}}).error(), ChannelError::invalidState);
    }
}

TEST(SecureChannel, DerivationWithoutAValidPeerKeyFailsAsBadPublicKey) {
    const auto good = makeChannel(Role::initiator)->localPublicKey();
    Bytes offCurve(good.begin(), good.end());
    offCurve[64] ^= 0x01;
    struct Case {
        const char* what;
        std::optional<Bytes> peerKey;  // nothing: no hello at all
    };
    const Case cases[] = {
        {"no hello received", std::nullopt},
        {"65 bytes but not on the curve", offCurve},
        {"64 bytes", Bytes(good.begin(), good.end() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto receiver = makeChannel(Role::responder);
        if (c.peerKey) receiver->receiveClientHello(2, phoneID, *c.peerKey, {});
        (void)receiver->makeServerCommit();
        receiver->receiveClientNonce(Bytes(32, 3));
        const std::size_t before = receiver->transcript().size();
        const auto reveal = receiver->makeServerReveal(computerID, false);
        ASSERT_FALSE(reveal);
        EXPECT_EQ(reveal.error(), ChannelError::badPublicKey);
        EXPECT_FALSE(receiver->isEstablished());
        EXPECT_EQ(receiver->transcript().size(), before + 115) << "the reveal is appended before deriving";
        EXPECT_EQ(receiver->sasCode(), "");
        EXPECT_TRUE(receiver->pairingKeyData().empty());
    }
}

TEST(SecureChannel, EstablishedChannelIsNeverRekeyed) {
    Handshake h;
    h.hello();
    h.commitAndNonce();
    const auto r = h.reveal();
    ASSERT_TRUE(h.phone->receiveServerReveal(r.publicKey, r.nonce, r.computerID, r.knownClient));
    const auto receiverKey = *h.receiver->sendKey();
    const auto phoneKey = *h.phone->sendKey();

    h.receiver->receiveClientNonce(Bytes(32, 1));  // a stray second nonce
    const auto again = h.receiver->makeServerReveal(computerID, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), ChannelError::invalidState);
    EXPECT_EQ(*h.receiver->sendKey(), receiverKey);

    const auto twice = h.phone->receiveServerReveal(r.publicKey, r.nonce, r.computerID, r.knownClient);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), ChannelError::invalidState);
    EXPECT_EQ(*h.phone->sendKey(), phoneKey);
}

TEST(SecureChannel, NothingIsSealedOrOpenedBeforeKeys) {
    for (Role role : {Role::initiator, Role::responder}) {
        auto channel = makeChannel(role);
        const MouseMessage ping{MouseMessage::Ping{7}};
        const Bytes sealed(29, 0);
        EXPECT_EQ(channel->encrypt(ping).error(), ChannelError::invalidState);
        EXPECT_EQ(channel->sealDatagram(ping).error(), ChannelError::invalidState);
        EXPECT_EQ(channel->decrypt(0, sealed).error(), ChannelError::invalidState);
        EXPECT_EQ(channel->openDatagram(0, sealed).error(), ChannelError::invalidState);
        EXPECT_EQ(channel->sendSeq(), 0u) << "a refused seal uses no number";
    }
}

TEST(SecureChannel, MessagesTravelBothWaysOnBothPaths) {
    Handshake h;
    h.run();
    const MouseMessage motion{MouseMessage::Motion{-3, 12, 1000, 1016}};
    const MouseMessage ack{MouseMessage::MotionAck{41}};

    const auto up = h.phone->encrypt(motion);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->seq, 0u);
    EXPECT_EQ(up->ciphertext.size(), 13u + 16u);
    EXPECT_EQ(Frame{*up}.framed().size(), 35u) << "a motion message costs 35 bytes on the stream";
    const auto opened = h.receiver->decrypt(up->seq, up->ciphertext);
    ASSERT_TRUE(opened && *opened);
    EXPECT_EQ(**opened, motion);

    const auto down = h.receiver->sealDatagram(ack);
    ASSERT_TRUE(down);
    const auto openedDown = h.phone->openDatagram(down->seq, down->ciphertext);
    ASSERT_TRUE(openedDown && *openedDown);
    EXPECT_EQ(**openedDown, ack);

    const auto upDatagram = h.phone->sealDatagram(motion);
    ASSERT_TRUE(upDatagram);
    EXPECT_EQ(**h.receiver->openDatagram(upDatagram->seq, upDatagram->ciphertext), motion);
    const auto downStream = h.receiver->encrypt(ack);
    ASSERT_TRUE(downStream);
    EXPECT_EQ(**h.phone->decrypt(downStream->seq, downStream->ciphertext), ack);
    EXPECT_EQ(h.phone->sendSeq(), 1u);
    EXPECT_EQ(h.phone->datagramSendSeq(), 1u);
}

TEST(SecureChannel, SequenceNumbersMustRiseOnEachPath) {
    Handshake h;
    h.run();
    std::vector<Frame::Encrypted> sealed;
    for (int i = 0; i < 10; ++i) sealed.push_back(*h.phone->encrypt({MouseMessage::Ping{uint32_t(i)}}));

    struct Step {
        uint32_t seq;
        std::optional<ChannelError> error;
    };
    // 5 first (any first number is fine), then a repeat and an older one, then a gap.
    const Step steps[] = {{5, {}},
                          {5, ChannelError::replayed},
                          {4, ChannelError::replayed},
                          {9, {}},
                          {8, ChannelError::replayed}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.seq);
        const auto result = h.receiver->decrypt(sealed[s.seq].seq, sealed[s.seq].ciphertext);
        if (s.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *s.error);
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(**result, (MouseMessage{MouseMessage::Ping{s.seq}}));
            EXPECT_EQ(h.receiver->lastReceivedSeq(), s.seq);
        }
    }

    // The first number accepted may be 0; and stream numbers do not bind the datagram path.
    Handshake fresh;
    fresh.run();
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(fresh.phone->encrypt({MouseMessage::Ping{0}}));
    const auto seven = *fresh.phone->encrypt({MouseMessage::Ping{7}});
    std::vector<Frame::Encrypted> datagrams;
    for (int i = 0; i < 4; ++i) datagrams.push_back(*fresh.phone->sealDatagram({MouseMessage::Ping{0}}));
    ASSERT_EQ(seven.seq, 8u);
    EXPECT_TRUE(fresh.receiver->openDatagram(datagrams[0].seq, datagrams[0].ciphertext));
    EXPECT_EQ(fresh.receiver->lastDatagramSeq(), 0u);
    EXPECT_TRUE(fresh.receiver->decrypt(seven.seq, seven.ciphertext));
    EXPECT_TRUE(fresh.receiver->openDatagram(datagrams[3].seq, datagrams[3].ciphertext));
    EXPECT_EQ(fresh.receiver->openDatagram(datagrams[2].seq, datagrams[2].ciphertext).error(),
              ChannelError::replayed)
        << "a datagram overtaken by a later one is dropped";
}

TEST(SecureChannel, TamperedMessagesAreRefusedWithoutUsingUpTheirNumber) {
    Handshake h;
    h.run();
    const MouseMessage motion{MouseMessage::Motion{1, 2, 3, 4}};
    const auto frame = *h.phone->encrypt(motion);
    const Bytes good = frame.ciphertext.toBytes();
    auto flipped = [&](std::size_t i) {
        Bytes b = good;
        b[i] ^= 0x01;
        return b;
    };
    struct Case {
        const char* what;
        uint32_t seq;
        Bytes ciphertext;
    };
    const Case cases[] = {
        {"15 bytes", frame.seq, Bytes(good.begin(), good.begin() + 15)},
        {"empty", frame.seq, {}},
        {"tag changed", frame.seq, flipped(good.size() - 1)},
        {"ciphertext changed", frame.seq, flipped(0)},
        {"tag missing its last byte", frame.seq, Bytes(good.begin(), good.end() - 1)},
        {"sequence number changed", frame.seq + 1, good},
        {"longer than any frame carries", frame.seq, Bytes(300, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = h.receiver->decrypt(c.seq, c.ciphertext);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), ChannelError::decryptFailed);
        EXPECT_FALSE(h.receiver->lastReceivedSeq());
    }
    const auto genuine = h.receiver->decrypt(frame.seq, good);
    ASSERT_TRUE(genuine);
    EXPECT_EQ(**genuine, motion);
}

TEST(SecureChannel, AuthenticButUndecodableMessageStillUsesUpItsNumber) {
    Handshake h;
    h.run();
    const Bytes unassignedTag{0x07, 1, 2, 3, 4};
    const auto frame = SecureChannelTestAccess::sealRaw(*h.phone, PathKind::stream, unassignedTag);
    ASSERT_TRUE(frame);
    const auto opened = h.receiver->decrypt(frame->seq, frame->ciphertext);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(*opened);
    EXPECT_EQ(h.receiver->lastReceivedSeq(), frame->seq);
    EXPECT_EQ(h.receiver->decrypt(frame->seq, frame->ciphertext).error(), ChannelError::replayed);
}

// Each end and each path seals under its own nonce marker, so nothing opens anywhere but where it
// was meant to: not on the other path, and not reflected back to its sender.
TEST(SecureChannel, MarkersKeepPathsAndDirectionsApart) {
    Handshake h;
    h.run();
    const MouseMessage ping{MouseMessage::Ping{5}};
    const auto stream = *h.phone->encrypt(ping);
    const auto datagram = *h.phone->sealDatagram(ping);
    const auto fromReceiver = *h.receiver->encrypt(ping);
    const auto datagramFromReceiver = *h.receiver->sealDatagram(ping);

    EXPECT_EQ(h.receiver->openDatagram(stream.seq, stream.ciphertext).error(), ChannelError::decryptFailed);
    EXPECT_EQ(h.receiver->decrypt(datagram.seq, datagram.ciphertext).error(), ChannelError::decryptFailed);
    EXPECT_EQ(h.phone->decrypt(stream.seq, stream.ciphertext).error(), ChannelError::decryptFailed)
        << "own message reflected";
    EXPECT_EQ(h.receiver->decrypt(fromReceiver.seq, fromReceiver.ciphertext).error(),
              ChannelError::decryptFailed);
    EXPECT_EQ(h.phone->decrypt(datagramFromReceiver.seq, datagramFromReceiver.ciphertext).error(),
              ChannelError::decryptFailed);
    // The failures above left every path open for the genuine messages.
    EXPECT_TRUE(h.receiver->decrypt(stream.seq, stream.ciphertext));
    EXPECT_TRUE(h.receiver->openDatagram(datagram.seq, datagram.ciphertext));
    EXPECT_TRUE(h.phone->decrypt(fromReceiver.seq, fromReceiver.ciphertext));
}

TEST(SecureChannel, EncryptedFramesStayWithinTheOneByteLength) {
    Handshake h;
    h.run();
    const auto longest = h.phone->encrypt({MouseMessage::Text{std::string(200, 'x')}});
    ASSERT_TRUE(longest);
    EXPECT_EQ(Frame{*longest}.encode().size(), 222u);

    struct Case {
        std::size_t plaintextSize;
        bool fits;
    };
    // Tag byte + 4-byte number + plaintext + 16-byte tag must stay at or under 255.
    for (const Case c : {Case{234, true}, Case{235, false}}) {
        SCOPED_TRACE(c.plaintextSize);
        const uint64_t before = h.phone->sendSeq();
        const auto frame =
            SecureChannelTestAccess::sealRaw(*h.phone, PathKind::stream, Bytes(c.plaintextSize, 0x0B));
        EXPECT_EQ(h.phone->sendSeq(), before + 1) << "the number is used up either way";
        if (c.fits) {
            ASSERT_TRUE(frame);
            EXPECT_EQ(Frame{*frame}.encode().size(), 255u);
        } else {
            ASSERT_FALSE(frame);
            EXPECT_EQ(frame.error(), ChannelError::tooLarge);
        }
    }
}

TEST(SecureChannel, ExhaustedCounterSealsNothingMoreOnItsPath) {
    for (PathKind kind : {PathKind::stream, PathKind::datagram}) {
        SCOPED_TRACE(kind == PathKind::stream ? "stream" : "datagram");
        Handshake h;
        h.run();
        const bool stream = kind == PathKind::stream;
        auto seal = [&](SecureChannel& c) {
            const MouseMessage ping{MouseMessage::Ping{1}};
            return stream ? c.encrypt(ping) : c.sealDatagram(ping);
        };
        SecureChannelTestAccess::setNextSendSeq(*h.phone, kind, 0xFFFFFFFEu);
        const auto beforeLast = seal(*h.phone);
        const auto last = seal(*h.phone);
        ASSERT_TRUE(beforeLast && last);
        EXPECT_EQ(last->seq, 0xFFFFFFFFu);
        for (int i = 0; i < 2; ++i) {
            const auto refused = seal(*h.phone);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), ChannelError::counterExhausted);
        }
        auto open = [&](const Frame::Encrypted& f) {
            return stream ? h.receiver->decrypt(f.seq, f.ciphertext)
                          : h.receiver->openDatagram(f.seq, f.ciphertext);
        };
        EXPECT_TRUE(open(*beforeLast));
        EXPECT_TRUE(open(*last)) << "the last number itself is usable";
        // The other path keeps its own counter.
        const MouseMessage ping{MouseMessage::Ping{2}};
        EXPECT_TRUE(stream ? h.phone->sealDatagram(ping) : h.phone->encrypt(ping));
    }
}

TEST(SecureChannel, SasCodeIsSixZeroPaddedDigits) {
    struct Case {
        Bytes sasKeyStart;
        const char* code;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x03, 0xE8}, "001 000"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "967 295"},
        {{0x00, 0x00, 0x00, 0x07}, "000 007"},
        {{0x00, 0x0F, 0x42, 0x40}, "000 000"},  // exactly 1,000,000
        {{0x00, 0x00, 0x03}, ""},               // fewer than four bytes
    };
    auto channel = makeChannel(Role::responder);
    EXPECT_EQ(channel->sasCode(), "") << "no code before keys";
    for (const auto& c : cases) {
        Bytes key = c.sasKeyStart;
        if (key.size() == 4) key.resize(32, 0xAB);  // only the first four bytes count
        SecureChannelTestAccess::setSasKey(*channel, key);
        EXPECT_EQ(channel->sasCode(), c.code);
    }
}

// A phone may cut its name by bytes, inside a character; the receiver must hash the bytes it got,
// not a re-encoding of the decoded text (which would carry U+FFFD and break every tag).
TEST(SecureChannel, TranscriptKeepsANameCutInsideACharacter) {
    auto receiver = makeChannel(Role::responder);
    auto phone = makeChannel(Role::initiator);
    std::string name(99, 'a');
    name += "é";  // two bytes: the 100-byte cut falls between them
    const auto pk = phone->localPublicKey();
    Frame::ClientHello sent{2, phoneID, Bytes(pk.begin(), pk.end()), Bytes(name.begin(), name.begin() + 100)};
    const Bytes sentBody = Frame{sent}.encode();

    const auto got = relay(sent);
    EXPECT_EQ(got.name(), std::string(99, 'a') + "\uFFFD") << "the text no longer re-encodes to the bytes";
    receiver->receiveClientHello(got.version, got.clientID, got.publicKey, got.nameBytes);
    EXPECT_EQ(bytesOf(receiver->transcript()), sentBody);

    // Our own phone cuts at a character boundary, and both ends agree on a long name too.
    Handshake h;
    const auto hello = h.hello(std::string(98, 'b') + "€€");
    EXPECT_EQ(hello.nameBytes.size(), 98u);
    h.commitAndNonce();
    const auto r = h.reveal();
    ASSERT_TRUE(h.phone->receiveServerReveal(r.publicKey, r.nonce, r.computerID, r.knownClient));
    EXPECT_EQ(bytesOf(h.phone->transcript()), bytesOf(h.receiver->transcript()));
}

TEST(SecureChannel, FailedRandomSourceGivesNoChannel) {
    crypto::setRandomFunctionForTesting([](std::span<uint8_t>) { return false; });
    const auto made = SecureChannel::make(Role::responder);
    crypto::setRandomFunctionForTesting(nullptr);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), ChannelError::randomFailed);
    EXPECT_TRUE(SecureChannel::make(Role::responder)) << "the system source is back";
}

TEST(SecureChannel, EveryChannelHasItsOwnKeyAndNonce) {
    auto a = makeChannel(Role::responder);
    auto b = makeChannel(Role::responder);
    EXPECT_NE(a->localPublicKey(), b->localPublicKey());
    EXPECT_NE(bytesOf(a->localNonce()), bytesOf(b->localNonce()));
    EXPECT_EQ(a->localNonce().size(), 32u);
}

}  // namespace
}  // namespace tovelo
