// The handshake gate: which handshakes may go on and how far. It owns the budget of handshakes that end
// unfinished (and the panel's note while new ones are held off), the allowances per source network for
// proof-only reveals and for questions to the user, the refusal period after the user declines a phone,
// and the one-time pairing secrets. Server queue only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/bytes.hpp"
#include "base/uuid.hpp"
#include "server/client_session.hpp"
#include "server/handshake_budget.hpp"

namespace tovelo {

class Clock;
class Queue;

class HandshakeGate {
  public:
    static constexpr double refusalSeconds = 60;   // after the user declines a phone
    static constexpr double secretLifetime = 600;  // seconds a pairing secret lets a phone in
    // Reveals that may only end in a proof (while the budget of unfinished handshakes is spent), per
    // source network: up to 10 at once, one more every 0.2 s. They cannot lead to the question, so the
    // bound is only for the key agreement each costs (well under a millisecond); a phone makes one per
    // connection and never comes near it.
    static constexpr double proofOnlyRevealsPerSource = 10;
    static constexpr double proofOnlyRevealSeconds = 0.2;
    // Approval questions per source network: 4 at once, one more every 15 s, and a question the user
    // refuses costs its source 4 more, so after a refusal that source is not asked again for at least a
    // minute. A household pairing its phones asks a handful in a row; asking more is what pesters the user
    // into a careless "Allow". Over it the phone is told busy instead of being asked about.
    static constexpr double questionsPerSource = 4;
    static constexpr double questionRefillSeconds = 15;
    static constexpr double refusedQuestionCost = 4;
    // While new handshakes are held off, the panel's wait for the question is brought up to date this
    // often (it shows whole minutes).
    static constexpr double holdOffRecheckSeconds = 60;

    // `holdOff` is told the whole seconds until a new phone can be asked about again whenever they change
    // (0: not holding off).
    HandshakeGate(std::shared_ptr<Clock> clock, std::shared_ptr<Queue> queue,
                  std::function<void(double)> holdOff);
    HandshakeGate(const HandshakeGate&) = delete;
    HandshakeGate& operator=(const HandshakeGate&) = delete;

    // Work scheduled for later runs only while `owner` lives, and holds it while it runs.
    void setOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

    // The phone said hello (asked only within the period: whether it has a stored key). False: it is within
    // its refusal period and cannot prove a stored key, so it is turned away. Within the period with a key it
    // may still prove it, but is not asked about again.
    bool admitHello(ClientSession& session, const std::function<bool()>& hasPairingKey);
    // The reveal is about to go out. A reveal that may end in the question costs an attempt of the budget
    // unless it ends in a proof or an answer; without attempts left it may only end in a proof, within its
    // source's allowance. False when over that allowance: the phone is told busy.
    bool admitReveal(ClientSession& session, bool knownClient);
    void revealed(ClientSession& session) { session.handshake.revealed_ = true; }
    // The session's handshake ended: with a proof or an answer (finished), or without.
    void settle(ClientSession& session, bool finished);
    // Whether the session's phone may be asked about now; a source that asked too often lately may not.
    bool mayAsk(const ClientSession& session);
    // The question went to the user.
    void asked(const ClientSession& session);
    // The user declined: the attempt is settled, the phone is not asked about again for refusalSeconds,
    // and its source waits longer before it asks again, whatever clientID it sends next.
    void declined(ClientSession& session, const Uuid& clientID);

    // A one-time pairing secret, valid secretLifetime.
    void addSecret(Bytes secret);
    // The unexpired secret `proves` holds for, taken so that it lets in one phone only; none otherwise.
    std::optional<Bytes> takeSecret(const std::function<bool(ByteView secret)>& proves);
    std::size_t secretCount() const { return secrets_.size(); }

  private:
    // Expiries and refusal periods count uptime: setting the wall clock must neither end nor stretch them.
    struct Secret {
        Bytes secret;
        double expires;
    };

    void dropExpiredSecrets(double now);
    // Publishes the wait for the question when its whole seconds changed.
    void publishHoldingOff(double wait);
    // Brings the panel's note up to date and keeps doing so while new handshakes are held off.
    void checkHoldingOff();

    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<Queue> queue_;
    const std::function<void(double)> holdOff_;
    std::weak_ptr<void> owner_;
    HandshakeBudget budget_;
    SourceAllowance proofOnlyReveals_{proofOnlyRevealsPerSource, proofOnlyRevealSeconds};
    SourceAllowance questions_{questionsPerSource, questionRefillSeconds};
    std::unordered_map<Uuid, double> deniedUntil_;
    std::vector<Secret> secrets_;
    bool holdingOff_ = false;
    double publishedWait_ = 0;
    bool holdOffCheckScheduled_ = false;
};

}  // namespace tovelo
