// The DNS-SD browser on avahi-client, driven by the queue's io_context.
#include "platform/dnssd/avahi_browser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <asio.hpp>
#include <set>

#include "platform/dnssd/avahi_poll.hpp"

namespace tovelo {

namespace {

class AvahiBrowser final : public ServiceBrowser, public std::enable_shared_from_this<AvahiBrowser> {
  public:
    explicit AvahiBrowser(asio::io_context& context) : poll_(context) {}
    ~AvahiBrowser() override { disconnect(); }

    void browse(std::string type, Handlers handlers) override {
        stop();
        type_ = std::move(type);
        handlers_ = std::move(handlers);
        active_ = true;
        connect();
    }

    void stop() override {
        active_ = false;
        handlers_ = {};
        disconnect();
    }

  private:
    void disconnect() {
        ++generation_;
        for (AvahiServiceResolver* resolver : resolvers_) avahi_service_resolver_free(resolver);
        resolvers_.clear();
        if (client_ != nullptr) avahi_client_free(client_);  // frees the browser with it
        client_ = nullptr;
        browser_ = nullptr;
    }

    void connect() {
        int error = 0;
        client_ =
            avahi_client_new(poll_.api(), AVAHI_CLIENT_NO_FAIL, &AvahiBrowser::clientEvent, this, &error);
        if (client_ == nullptr) problem(avahi_strerror(error));
    }

    void reconnectSoon() {
        asio::post(poll_.context(), [weak = weak_from_this(), generation = generation_] {
            auto self = weak.lock();
            if (!self || generation != self->generation_ || !self->active_) return;
            self->disconnect();
            self->connect();
        });
    }

    static void clientEvent(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<AvahiBrowser*>(userdata);
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                if (self->browser_ == nullptr) {
                    self->browser_ = avahi_service_browser_new(
                        client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, self->type_.c_str(), nullptr,
                        AvahiLookupFlags(0), &AvahiBrowser::browseEvent, self);
                    if (self->browser_ == nullptr) self->problem(avahi_strerror(avahi_client_errno(client)));
                }
                break;
            case AVAHI_CLIENT_CONNECTING:
                self->problem(avahi_strerror(AVAHI_ERR_NO_DAEMON));
                break;
            case AVAHI_CLIENT_FAILURE:
                self->problem(avahi_strerror(avahi_client_errno(client)));
                self->reconnectSoon();
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                break;
        }
    }

    static void browseEvent(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                            AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                            AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiBrowser*>(userdata);
        AvahiClient* client = avahi_service_browser_get_client(browser);
        switch (event) {
            case AVAHI_BROWSER_NEW: {
                AvahiServiceResolver* resolver = avahi_service_resolver_new(
                    client, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
                    &AvahiBrowser::resolveEvent, self);
                if (resolver != nullptr) self->resolvers_.insert(resolver);
                break;
            }
            case AVAHI_BROWSER_REMOVE:
                self->notify([removed = std::string(name)](const Handlers& handlers) {
                    if (handlers.removed) handlers.removed(removed);
                });
                break;
            case AVAHI_BROWSER_FAILURE:
                self->problem(avahi_strerror(avahi_client_errno(client)));
                break;
            case AVAHI_BROWSER_ALL_FOR_NOW:
            case AVAHI_BROWSER_CACHE_EXHAUSTED:
                break;
        }
    }

    static void resolveEvent(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                             AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                             const char* hostName, const AvahiAddress* address, uint16_t port,
                             AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiBrowser*>(userdata);
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
            FoundService found;
            found.name = name;
            found.type = type;
            found.domain = domain;
            found.hostName = hostName != nullptr ? hostName : "";
            char text[AVAHI_ADDRESS_STR_MAX];
            found.address = avahi_address_snprint(text, sizeof text, address);
            found.port = port;
            for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
                char* key = nullptr;
                char* value = nullptr;
                size_t size = 0;
                if (avahi_string_list_get_pair(item, &key, &value, &size) < 0) continue;
                found.txt.emplace_back(key, value != nullptr ? std::string(value, size) : std::string());
                avahi_free(key);
                avahi_free(value);
            }
            self->notify([found = std::move(found)](const Handlers& handlers) {
                if (handlers.found) handlers.found(found);
            });
        }
        self->resolvers_.erase(resolver);
        avahi_service_resolver_free(resolver);
    }

    // Handlers run on a later turn of the loop, never inside Avahi's own dispatch, so they are free
    // to stop or drop the browser.
    void notify(std::function<void(const Handlers&)> call) {
        asio::post(poll_.context(),
                   [weak = weak_from_this(), generation = generation_, call = std::move(call)] {
                       auto self = weak.lock();
                       if (self && generation == self->generation_) call(self->handlers_);
                   });
    }

    void problem(const std::string& reason) {
        notify([reason](const Handlers& handlers) {
            if (handlers.problem) handlers.problem(reason);
        });
    }

    AvahiAsioPoll poll_;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    std::set<AvahiServiceResolver*> resolvers_;
    std::string type_;
    Handlers handlers_;
    bool active_ = false;
    uint64_t generation_ = 0;
};

}  // namespace

std::shared_ptr<ServiceBrowser> makeAvahiBrowser(asio::io_context& context) {
    return std::make_shared<AvahiBrowser>(context);
}

}  // namespace tovelo
