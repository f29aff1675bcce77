// The DNS-SD publisher on avahi-client, driven by the queue's io_context.
#include "platform/dnssd/avahi_publisher.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <asio.hpp>
#include <optional>

#include "platform/dnssd/avahi_poll.hpp"

namespace tovelo {

namespace {

// Seconds between attempts while the D-Bus system bus itself cannot be reached. (With the bus up,
// Avahi watches for the daemon by itself and no timer is needed.)
constexpr auto busRetryInterval = std::chrono::seconds(2);

class AvahiPublisher final : public ServicePublisher, public std::enable_shared_from_this<AvahiPublisher> {
  public:
    explicit AvahiPublisher(asio::io_context& context) : poll_(context), retry_(context) {}
    ~AvahiPublisher() override { disconnect(); }

    void publish(ServiceAdvert advert, Handlers handlers) override {
        withdraw();
        advert_ = std::move(advert);
        currentName_ = advert_->name;
        handlers_ = std::move(handlers);
        connect();
    }

    void withdraw() override {
        advert_.reset();
        handlers_ = {};
        disconnect();
    }

  private:
    void disconnect() {
        ++generation_;
        retry_.cancel();
        if (client_ != nullptr) avahi_client_free(client_);  // frees the entry group with it
        client_ = nullptr;
        group_ = nullptr;
    }

    void connect() {
        int error = 0;
        // NO_FAIL: without a daemon the client waits in the connecting state for one to appear.
        AvahiClient* client =
            avahi_client_new(poll_.api(), AVAHI_CLIENT_NO_FAIL, &AvahiPublisher::clientEvent, this, &error);
        if (client == nullptr) {
            waiting(avahi_strerror(error));
            retryLater();
            return;
        }
        client_ = client;
    }

    void retryLater() {
        retry_.expires_after(busRetryInterval);
        retry_.async_wait([weak = weak_from_this(), generation = generation_](std::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || generation != self->generation_ || !self->advert_) return;
            self->connect();
        });
    }

    // The client cannot be freed from inside its own callback: start afresh on the next turn.
    void reconnectSoon() {
        asio::post(poll_.context(), [weak = weak_from_this(), generation = generation_] {
            auto self = weak.lock();
            if (!self || generation != self->generation_ || !self->advert_) return;
            self->disconnect();
            self->connect();
        });
    }

    static void clientEvent(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<AvahiPublisher*>(userdata);
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                self->registerService(client);
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The daemon is (re)establishing its host name; records go out again once it runs.
                if (self->group_ != nullptr) avahi_entry_group_reset(self->group_);
                break;
            case AVAHI_CLIENT_CONNECTING:
                self->waiting(avahi_strerror(AVAHI_ERR_NO_DAEMON));
                break;
            case AVAHI_CLIENT_FAILURE:
                // The daemon went away (or the bus did): its records died with it.
                self->waiting(avahi_strerror(avahi_client_errno(client)));
                self->reconnectSoon();
                break;
        }
    }

    static void groupEvent(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<AvahiPublisher*>(userdata);
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                self->notify([name = self->currentName_](const Handlers& handlers) {
                    if (handlers.added) handlers.added(name);
                });
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                self->renameAndRetry(avahi_entry_group_get_client(group));
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                self->fail(avahi_client_errno(avahi_entry_group_get_client(group)));
                break;
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
                break;
        }
    }

    // Handlers run on a later turn of the loop, never inside Avahi's own dispatch, so they are free
    // to withdraw or drop the publisher.
    void notify(std::function<void(const Handlers&)> call) {
        asio::post(poll_.context(),
                   [weak = weak_from_this(), generation = generation_, call = std::move(call)] {
                       auto self = weak.lock();
                       if (self && generation == self->generation_) call(self->handlers_);
                   });
    }

    void waiting(const std::string& reason) {
        notify([reason](const Handlers& handlers) {
            if (handlers.waiting) handlers.waiting(reason);
        });
    }

    void fail(int error) {
        notify([reason = std::string(avahi_strerror(error))](const Handlers& handlers) {
            if (handlers.failed) handlers.failed(reason);
        });
    }

    void renameAndRetry(AvahiClient* client) {
        char* alternative = avahi_alternative_service_name(currentName_.c_str());
        if (alternative == nullptr) return fail(AVAHI_ERR_NO_MEMORY);
        currentName_ = alternative;
        avahi_free(alternative);
        if (group_ != nullptr) avahi_entry_group_reset(group_);
        registerService(client);
    }

    void registerService(AvahiClient* client) {
        if (!advert_) return;
        if (group_ == nullptr) {
            group_ = avahi_entry_group_new(client, &AvahiPublisher::groupEvent, this);
            if (group_ == nullptr) return fail(avahi_client_errno(client));
        }
        if (!avahi_entry_group_is_empty(group_)) return;

        AvahiStringList* txt = nullptr;
        if (advert_->txtFor) {
            const TxtRecord record = advert_->txtFor(currentName_);
            // Avahi prepends, so add in reverse to keep the record in the given order.
            for (auto it = record.rbegin(); it != record.rend(); ++it) {
                txt = avahi_string_list_add_pair(txt, it->first.c_str(), it->second.c_str());
            }
        }
        int result = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), currentName_.c_str(),
            advert_->type.c_str(), nullptr, nullptr, advert_->port, txt);
        avahi_string_list_free(txt);
        if (result == AVAHI_ERR_COLLISION) return renameAndRetry(client);
        if (result >= 0) result = avahi_entry_group_commit(group_);
        if (result < 0) fail(result);
    }

    AvahiAsioPoll poll_;
    asio::steady_timer retry_;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    std::optional<ServiceAdvert> advert_;
    std::string currentName_;
    Handlers handlers_;
    uint64_t generation_ = 0;
};

}  // namespace

std::shared_ptr<ServicePublisher> makeAvahiPublisher(asio::io_context& context) {
    return std::make_shared<AvahiPublisher>(context);
}

}  // namespace tovelo
