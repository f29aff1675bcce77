// Avahi's main-loop abstraction served by an Asio io_context, so that every Avahi callback runs on the
// queue that owns that io_context, one at a time with the rest of its work.
#pragma once

#include <avahi-common/watch.h>

namespace asio {
class io_context;
}

namespace tovelo {

class AvahiAsioPoll {
  public:
    explicit AvahiAsioPoll(asio::io_context& context);
    // Every watch and timeout must be freed by then: free the Avahi client first.
    ~AvahiAsioPoll() = default;
    AvahiAsioPoll(const AvahiAsioPoll&) = delete;
    AvahiAsioPoll& operator=(const AvahiAsioPoll&) = delete;

    const AvahiPoll* api() const { return &api_; }
    asio::io_context& context() const { return context_; }

  private:
    asio::io_context& context_;
    AvahiPoll api_{};
};

}  // namespace tovelo
