#include "protocol/phone_handshake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace tovelo {
namespace {

using Proof = PhoneHandshake::Proof;
using Outcome = PhoneHandshake::Outcome;
using Phase = PhoneHandshake::Phase;
using Log = std::vector<std::string>;

const Uuid phoneID = *Uuid::parse("0A0B0C0D-0E0F-4011-8213-141516171819");
const Uuid computerID = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Bytes storedKey(32, 0x42);
const Bytes otherKey(32, 0x17);
const Bytes secret(16, 0x5A);

std::string outcomeText(Outcome outcome) {
    switch (outcome) {
        case Outcome::approved:
            return "approved";
        case Outcome::pairingRequired:
            return "pairingRequired";
        case Outcome::denied:
            return "denied";
        case Outcome::consentNeeded:
            return "consentNeeded";
        case Outcome::failed:
            return "failed";
    }
    return "?";
}

std::string sentText(const Frame& frame) {
    if (std::holds_alternative<Frame::ClientHello>(frame.value)) return "hello";
    if (std::holds_alternative<Frame::ClientNonce>(frame.value)) return "nonce";
    if (std::holds_alternative<Frame::ClientAuth>(frame.value)) return "clientAuth";
    if (std::holds_alternative<Frame::ClientLinkAuth>(frame.value)) return "clientLinkAuth";
    if (std::holds_alternative<Frame::ClientNeedsPairing>(frame.value)) return "needsPairing";
    return "other";
}

// How the receiver end answers: honestly, or in one of the ways a phone must not accept.
enum class Answer {
    honest,
    denyAfterNonce,       // denied(busy) instead of the reveal
    revealOffCommitment,  // a reveal whose nonce is not the committed one
    authWithOtherKey,     // answers clientAuth with a tag made with another key
    linkAuthForKey,       // answers clientAuth with a pairing-secret tag
    welcomeWithoutProof,  // lets a clientAuth in without proving the key
};

// The receiver's role, on a real responder channel. It holds `key` for the phone (or none) and knows the
// pairing secret; its user allows every request.
struct Receiver {
    std::shared_ptr<SecureChannel> channel = SecureChannel::make(SecureChannel::Role::responder).value();
    std::optional<Bytes> key;
    Answer answer = Answer::honest;

    std::vector<Frame> take(const Frame& frame) {
        std::vector<Frame> out;
        if (const auto* hello = std::get_if<Frame::ClientHello>(&frame.value)) {
            channel->receiveClientHello(hello->version, hello->clientID, hello->publicKey, hello->nameBytes);
            out.push_back(Frame{channel->makeServerCommit()});
        } else if (const auto* nonce = std::get_if<Frame::ClientNonce>(&frame.value)) {
            if (answer == Answer::denyAfterNonce) return {Frame{Frame::Denied{DenyReason::busy}}};
            channel->receiveClientNonce(nonce->nonce);
            auto reveal = channel->makeServerReveal(computerID, key.has_value()).value();
            if (answer == Answer::revealOffCommitment) reveal.nonce[0] ^= 1;
            out.push_back(Frame{reveal});
        } else if (const auto* auth = std::get_if<Frame::ClientAuth>(&frame.value)) {
            if (answer == Answer::authWithOtherKey) {
                out.push_back(Frame{channel->makeServerAuth(otherKey)});
            } else if (answer == Answer::linkAuthForKey) {
                out.push_back(Frame{channel->makeServerLinkAuth(*key)});
            } else if (answer == Answer::welcomeWithoutProof) {
            } else if (key && channel->verifyClientAuth(auth->tag, *key)) {
                out.push_back(Frame{channel->makeServerAuth(*key)});
            } else {
                return {Frame{Frame::PairingRequired{}}};
            }
            out.push_back(welcome());
        } else if (const auto* link = std::get_if<Frame::ClientLinkAuth>(&frame.value)) {
            if (!channel->verifyClientLinkAuth(link->tag, secret)) return {Frame{Frame::PairingRequired{}}};
            out.push_back(Frame{channel->makeServerLinkAuth(secret)});
            out.push_back(welcome());
        } else if (std::holds_alternative<Frame::ClientNeedsPairing>(frame.value)) {
            out.push_back(Frame{Frame::PairingRequired{}});
        }
        return out;
    }

    Frame welcome() { return Frame{channel->encrypt(MouseMessage{MouseMessage::Welcome{"Studio"}}).value()}; }
};

struct Played {
    Log log;
    std::string codeAtPairingRequired;
};

// Plays the whole exchange: every frame the phone sends reaches the receiver, every answer the phone. When
// pairing is required the receiver's user allows it (the welcome follows).
Played play(PhoneHandshake& phone, Receiver& receiver, bool userConsents) {
    Played run;
    std::deque<Frame> toReceiver{phone.hello()};
    std::deque<Frame> toPhone;
    const auto note = [&](const PhoneHandshake::Step& step) {
        if (step.outcome) {
            run.log.push_back(outcomeText(*step.outcome));
            if (*step.outcome == Outcome::pairingRequired) {
                run.codeAtPairingRequired = phone.code();
                toPhone.push_back(receiver.welcome());  // the receiver's user allows
            }
        }
        if (step.send) toReceiver.push_back(*step.send);
    };
    while (!toReceiver.empty() || !toPhone.empty()) {
        if (!toReceiver.empty()) {
            const Frame frame = toReceiver.front();
            toReceiver.pop_front();
            run.log.push_back(sentText(frame));
            for (auto& answer : receiver.take(frame)) toPhone.push_back(std::move(answer));
            continue;
        }
        const Frame frame = toPhone.front();
        toPhone.pop_front();
        const auto step = phone.receive(frame);
        note(step);
        if (step.outcome == Outcome::consentNeeded) {
            EXPECT_EQ(phone.code(), "") << "no code before the user agrees";
            if (userConsents) note(phone.consent());
        }
    }
    return run;
}

TEST(PhoneHandshake, AgainstTheReceiversRoleReachesTheVerdictEachProofCalls) {
    struct Case {
        std::string name;
        Proof proof;
        std::optional<Bytes> receiverKey;
        Answer answer;
        bool userConsents;
        Log expected;
        std::optional<Bytes> keyToKeep;  // empty Bytes: that connection's new pairing key
        std::optional<DenyReason> denied;
    };
    const Bytes fresh;
    const std::vector<Case> cases = {
        {"stored key accepted",
         Proof::storedKey(storedKey),
         storedKey,
         Answer::honest,
         false,
         {"hello", "nonce", "clientAuth", "approved"},
         storedKey,
         {}},
        {"pairing secret accepted",
         Proof::linkSecret(secret),
         {},
         Answer::honest,
         false,
         {"hello", "nonce", "clientLinkAuth", "approved"},
         fresh,
         {}},
        {"code asked for",
         Proof::none(),
         {},
         Answer::honest,
         false,
         {"hello", "nonce", "needsPairing", "pairingRequired", "approved"},
         fresh,
         {}},
        {"unknown secret falls to the code",
         Proof::linkSecret(Bytes(16, 1)),
         {},
         Answer::honest,
         false,
         {"hello", "nonce", "clientLinkAuth", "pairingRequired", "approved"},
         fresh,
         {}},
        {"key held but not recognised: asks, user agrees",
         Proof::storedKey(storedKey),
         {},
         Answer::honest,
         true,
         {"hello", "nonce", "consentNeeded", "needsPairing", "pairingRequired", "approved"},
         fresh,
         {}},
        {"key held but not recognised: user refuses",
         Proof::storedKey(storedKey),
         {},
         Answer::honest,
         false,
         {"hello", "nonce", "consentNeeded"},
         {},
         {}},
        {"stored key refused: asks, user agrees",
         Proof::storedKey(storedKey),
         otherKey,
         Answer::honest,
         true,
         {"hello", "nonce", "clientAuth", "consentNeeded", "pairingRequired", "approved"},
         fresh,
         {}},
        {"stored key refused: user refuses",
         Proof::storedKey(storedKey),
         otherKey,
         Answer::honest,
         false,
         {"hello", "nonce", "clientAuth", "consentNeeded"},
         {},
         {}},
        {"denied instead of the reveal",
         Proof::none(),
         {},
         Answer::denyAfterNonce,
         false,
         {"hello", "nonce", "denied"},
         {},
         DenyReason::busy},
        {"reveal off its commitment",
         Proof::none(),
         {},
         Answer::revealOffCommitment,
         false,
         {"hello", "nonce", "failed"},
         {},
         {}},
        {"receiver proves another key",
         Proof::storedKey(storedKey),
         storedKey,
         Answer::authWithOtherKey,
         false,
         {"hello", "nonce", "clientAuth", "failed"},
         {},
         {}},
        {"receiver answers a key with a secret's tag",
         Proof::storedKey(storedKey),
         storedKey,
         Answer::linkAuthForKey,
         false,
         {"hello", "nonce", "clientAuth", "failed"},
         {},
         {}},
        {"welcome without the receiver's proof",
         Proof::storedKey(storedKey),
         storedKey,
         Answer::welcomeWithoutProof,
         false,
         {"hello", "nonce", "clientAuth", "failed"},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto phone = PhoneHandshake::make(phoneID, "Pixel", c.proof);
        ASSERT_TRUE(phone);
        Receiver receiver;
        receiver.key = c.receiverKey;
        receiver.answer = c.answer;
        const Played run = play(*phone, receiver, c.userConsents);
        EXPECT_EQ(run.log, c.expected);
        EXPECT_EQ(phone->deniedReason(), c.denied);

        const bool approved = !c.expected.empty() && c.expected.back() == "approved";
        EXPECT_EQ(phone->phase() == Phase::approved, approved);
        if (approved) {
            EXPECT_EQ(phone->computerID(), computerID);
            EXPECT_EQ(phone->channel()->sasCode(), receiver.channel->sasCode());
        }
        const bool byCode =
            std::find(c.expected.begin(), c.expected.end(), "pairingRequired") != c.expected.end();
        EXPECT_EQ(run.codeAtPairingRequired, byCode ? receiver.channel->sasCode() : "");
        EXPECT_EQ(phone->code().empty(), !byCode);

        if (!c.keyToKeep) {
            EXPECT_EQ(phone->keyToKeep(), std::nullopt);
        } else if (c.keyToKeep->empty()) {
            const ByteView agreed = receiver.channel->pairingKeyData();
            EXPECT_EQ(phone->keyToKeep(), Bytes(agreed.begin(), agreed.end()));
        } else {
            EXPECT_EQ(phone->keyToKeep(), c.keyToKeep);
        }
    }
}

TEST(PhoneHandshake, FramesOutOfTurnChangeNothing) {
    auto phone = PhoneHandshake::make(phoneID, "Pixel", Proof::storedKey(storedKey));
    ASSERT_TRUE(phone);
    Receiver receiver;
    receiver.key = storedKey;
    const auto ignored = [&](const Frame& frame) {
        const Phase before = phone->phase();
        const auto step = phone->receive(frame);
        EXPECT_FALSE(step.send);
        EXPECT_FALSE(step.outcome);
        EXPECT_FALSE(step.message);
        EXPECT_EQ(phone->phase(), before);
    };
    Receiver decoy;
    decoy.channel->receiveClientHello(2, phoneID, Bytes(65, 4), {});
    const Frame decoyCommit{decoy.channel->makeServerCommit()};

    ignored(decoyCommit);  // before the hello
    const auto commit = receiver.take(phone->hello());
    ASSERT_EQ(commit.size(), 1u);
    ignored(Frame{Frame::PairingRequired{}});
    ignored(Frame{Frame::ServerAuth{Bytes(32, 0)}});
    ignored(Frame{Frame::ClientNeedsPairing{}});  // the phone's own kind

    auto nonce = phone->receive(commit[0]);
    ASSERT_TRUE(nonce.send);
    ignored(decoyCommit);                // a second commitment
    ignored(Frame{Frame::Encrypted{}});  // sealed before any keys exist
    const auto reveal = receiver.take(*nonce.send);
    ASSERT_EQ(reveal.size(), 1u);
    const auto proof = phone->receive(reveal[0]);
    ASSERT_TRUE(proof.send);
    ignored(reveal[0]);  // the reveal again

    PhoneHandshake::Step last;
    for (const auto& answer : receiver.take(*proof.send)) last = phone->receive(answer);
    EXPECT_EQ(last.outcome, Outcome::approved);
    ignored(Frame{Frame::Denied{DenyReason::declined}});  // nothing takes an approval back
    ignored(Frame{Frame::PairingRequired{}});
    EXPECT_EQ(phone->keyToKeep(), storedKey);
}

TEST(PhoneHandshake, SendsWhatItIsToldOutOfTurnAndChecksTheAnswerAgainstIt) {
    // A phone that proves nothing of its own accord (as test phones do) and then sends the stored key.
    auto phone = PhoneHandshake::make(phoneID, "Pixel", Proof::none());
    ASSERT_TRUE(phone);
    Receiver receiver;
    receiver.key = storedKey;
    const auto commit = receiver.take(phone->hello());
    (void)phone->receive(commit[0]);
    const auto reveal = receiver.take(phone->takeNonce());
    const auto automatic = phone->receive(reveal[0]);
    ASSERT_TRUE(automatic.send);
    EXPECT_EQ(sentText(*automatic.send), "needsPairing");

    PhoneHandshake::Step last;
    for (const auto& answer : receiver.take(phone->prove(Proof::storedKey(storedKey))))
        last = phone->receive(answer);
    EXPECT_EQ(last.outcome, Outcome::approved);
    EXPECT_EQ(phone->keyToKeep(), storedKey);
    // The nonce was taken once; another is a fresh one out of turn.
    EXPECT_EQ(sentText(phone->takeNonce()), "nonce");
}

}  // namespace
}  // namespace tovelo
