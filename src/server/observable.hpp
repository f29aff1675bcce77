// Observable state of the server that the front ends watch: a value with a subscriber list. Values are
// written only on the main queue and every write is announced there, so neither side needs a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace tovelo {

using SubscriptionToken = uint64_t;

template <class T>
class Observable {
  public:
    using Observer = std::function<void(const T&)>;

    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    // Main queue only.
    const T& get() const { return value_; }

    // Main queue only. Every assignment is announced, also one of an equal value.
    void set(T value) {
        value_ = std::move(value);
        // A copy, so an observer may subscribe or unsubscribe while being told.
        auto observers = observers_;
        for (auto& [token, observer] : observers) observer(value_);
    }

    // Main queue only. The observer is called after every later assignment, on the main queue.
    SubscriptionToken subscribe(Observer observer) {
        SubscriptionToken token = ++lastToken_;
        observers_.emplace_back(token, std::move(observer));
        return token;
    }

    void unsubscribe(SubscriptionToken token) {
        std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
    }

  private:
    T value_{};
    std::vector<std::pair<SubscriptionToken, Observer>> observers_;
    SubscriptionToken lastToken_ = 0;
};

}  // namespace tovelo
