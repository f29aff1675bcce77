// How many handshakes may end unfinished. Every handshake that got this receiver's reveal lets the peer
// work out the six-digit code of that connection; one that then simply closes costs an attacker in the
// middle nothing and shows the user nothing, so retrying until the code matches the one on the phone
// would take minutes. Each such handshake spends one attempt of this budget; a proof or an answer from
// the user spends none.
#pragma once

#include <cstddef>

namespace tovelo {

class HandshakeBudget {
  public:
    // A handful in a row: enough for a user who cancels or retries a pairing now and then.
    static constexpr double capacity = 5;
    // One more attempt every 12 s, so at best 5 a minute: matching a code then takes 10^6 attempts, about
    // 140 days; with the back-off below it takes decades.
    static constexpr double refillSeconds = 12;
    // While attempts keep being refused the refill slows down, doubling once per refill period up to
    // this; it is back at refillSeconds once the budget is full again.
    static constexpr double longestRefillSeconds = 900;

    // `now` and every time below are seconds of uptime.
    explicit HandshakeBudget(double now) : lastUpdate_(now) {}

    // Sets an attempt aside for a handshake about to be revealed; false when none is left (the refusal
    // slows the refill down).
    bool reserve(double now);
    // The handshake of a reserved attempt ended with a proof or an answer from the user: nothing spent.
    void release();
    // The handshake of a reserved attempt ended unfinished: the attempt is spent.
    void spend(double now);

    // Whether a new handshake could be revealed now.
    bool available(double now);
    // Seconds until one could; 0 when it can now.
    double secondsUntilAvailable(double now);

    double refillInterval() const { return refillInterval_; }
    std::size_t reserved() const { return reserved_; }

  private:
    void refill(double now);

    double attempts_ = capacity;
    double lastUpdate_;
    double refillInterval_ = refillSeconds;
    double lastSlowdown_ = -1e300;
    std::size_t reserved_ = 0;
};

}  // namespace tovelo
