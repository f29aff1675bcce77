// The host name watcher on avahi-client, driven by the queue's io_context.
#include "platform/dnssd/avahi_host_name.hpp"

#include <avahi-client/client.h>

#include <asio.hpp>
#include <mutex>

#include "platform/dnssd/avahi_poll.hpp"

namespace tovelo {

namespace {

// Seconds between attempts while the D-Bus system bus itself cannot be reached. (With the bus up,
// Avahi watches for the daemon by itself.)
constexpr auto busRetryInterval = std::chrono::seconds(2);

class AvahiHostName final : public MulticastHostName, public std::enable_shared_from_this<AvahiHostName> {
  public:
    explicit AvahiHostName(asio::io_context& context) : poll_(context), retry_(context) {}
    ~AvahiHostName() override { disconnect(); }

    void connect() {
        int error = 0;
        // NO_FAIL: without a daemon the client waits in the connecting state for one to appear.
        client_ =
            avahi_client_new(poll_.api(), AVAHI_CLIENT_NO_FAIL, &AvahiHostName::clientEvent, this, &error);
        if (client_ != nullptr) return;
        retry_.expires_after(busRetryInterval);
        retry_.async_wait([weak = weak_from_this(), generation = generation_](std::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || generation != self->generation_) return;
            self->connect();
        });
    }

    std::optional<std::string> current() const override {
        std::lock_guard lock(mutex_);
        return name_;
    }

  private:
    void disconnect() {
        ++generation_;
        retry_.cancel();
        if (client_ != nullptr) avahi_client_free(client_);
        client_ = nullptr;
        set(std::nullopt);
    }

    void set(std::optional<std::string> name) {
        std::lock_guard lock(mutex_);
        name_ = std::move(name);
    }

    static void clientEvent(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<AvahiHostName*>(userdata);
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING: {
                // Asked afresh each time the daemon runs again: a collision may have renamed it meanwhile.
                const char* fqdn = avahi_client_get_host_name_fqdn(client);
                self->set(fqdn != nullptr && *fqdn != '\0' ? std::optional<std::string>(fqdn) : std::nullopt);
                break;
            }
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
            case AVAHI_CLIENT_CONNECTING:
                // Nobody answers for a name right now.
                self->set(std::nullopt);
                break;
            case AVAHI_CLIENT_FAILURE:
                // The daemon went away (or the bus did). The client cannot be freed from inside its own
                // callback: start afresh on the next turn.
                self->set(std::nullopt);
                asio::post(self->poll_.context(),
                           [weak = self->weak_from_this(), generation = self->generation_] {
                               auto live = weak.lock();
                               if (!live || generation != live->generation_) return;
                               live->disconnect();
                               live->connect();
                           });
                break;
        }
    }

    AvahiAsioPoll poll_;
    asio::steady_timer retry_;
    AvahiClient* client_ = nullptr;
    uint64_t generation_ = 0;
    mutable std::mutex mutex_;
    std::optional<std::string> name_;
};

}  // namespace

std::shared_ptr<MulticastHostName> makeAvahiHostName(asio::io_context& context) {
    auto watcher = std::make_shared<AvahiHostName>(context);
    watcher->connect();
    return watcher;
}

}  // namespace tovelo
