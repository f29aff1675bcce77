// How many handshakes may end unfinished. Every handshake that got this receiver's reveal lets the peer
// work out the six-digit code of that connection; one that then simply closes costs an attacker in the
// middle nothing and shows the user nothing, so retrying until the code matches the one on the phone
// would take minutes. Each such handshake spends one attempt of this budget; a proof or an answer from
// the user spends none.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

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

// A bucket per source network (see sourcePrefix): each holds up to `capacity` units and gets one back
// every `refillSeconds`. A use may cost more than one unit and take the bucket below zero, so that a
// costly event (a refused question, say) delays that source's next ones. Sources with an empty key are
// not counted. Buckets that have filled up again are forgotten, so sources come and go without the table
// growing.
class SourceAllowance {
  public:
    SourceAllowance(double capacity, double refillSeconds)
        : capacity_(capacity), refillSeconds_(refillSeconds) {}

    // Whether `source` has a whole unit left at `now` (seconds of uptime).
    bool available(const std::string& source, double now);
    // Takes `cost` units from `source`, whatever is left.
    void take(const std::string& source, double now, double cost = 1);
    // Takes one unit when there is one; false when not.
    bool tryTake(const std::string& source, double now);

    std::size_t trackedSources() const { return buckets_.size(); }

  private:
    struct Bucket {
        double units;
        double at;
    };
    double unitsAt(const Bucket& bucket, double now) const;
    void forgetFull(double now);

    const double capacity_;
    const double refillSeconds_;
    std::unordered_map<std::string, Bucket> buckets_;
    std::size_t forgetAbove_ = 64;
};

}  // namespace tovelo
