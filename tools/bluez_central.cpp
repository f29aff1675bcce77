#include "bluez_central.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace tovelo {

namespace {

constexpr const char* mockInterface = "org.bluez.Mock";

int openBus(const std::string& address, sd_bus** bus) {
    if (address.empty()) return sd_bus_open_system(bus);
    int r = sd_bus_new(bus);
    if (r < 0) return r;
    sd_bus_set_address(*bus, address.c_str());
    sd_bus_set_bus_client(*bus, 1);
    r = sd_bus_start(*bus);
    if (r < 0) {
        sd_bus_unref(*bus);
        *bus = nullptr;
    }
    return r;
}

std::string describe(const sd_bus_error& error, int r) {
    if (error.message) return error.message;
    if (error.name) return error.name;
    return std::strerror(-r);
}

}  // namespace

struct BluezCentral::Impl {
    std::mutex mutex;  // the calls' connection, used by whichever thread writes
    sd_bus* calls = nullptr;
    sd_bus* signals = nullptr;  // owned by the watcher thread once it runs
    sd_bus_slot* match = nullptr;
    int wakeFd = -1;
    std::atomic<bool> stopped{false};
    std::thread watcher;
    std::string device;
    uint16_t mtu = 23;
    NotificationHandler handler;
    bool connected = false;

    ~Impl() {
        stopped = true;
        if (watcher.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] auto ignored = ::write(wakeFd, &one, sizeof one);
            watcher.join();
        }
        sd_bus_slot_unref(match);
        sd_bus_flush_close_unref(signals);
        sd_bus_flush_close_unref(calls);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    static int onNotified(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const char* path = nullptr;
        if (sd_bus_message_read_basic(m, 'o', &path) <= 0 || self->device != path) return 0;
        const void* data = nullptr;
        size_t size = 0;
        if (sd_bus_message_read_array(m, 'y', &data, &size) < 0) return 0;
        if (!self->stopped && self->handler) self->handler(ByteView(static_cast<const uint8_t*>(data), size));
        return 0;
    }

    void run() {
        while (!stopped) {
            const int processed = sd_bus_process(signals, nullptr);
            if (processed < 0) return;
            if (processed > 0) continue;
            pollfd fds[2] = {{sd_bus_get_fd(signals), short(sd_bus_get_events(signals)), 0},
                             {wakeFd, POLLIN, 0}};
            if (poll(fds, 2, 1000) < 0 && errno != EINTR) return;
        }
    }

    // A blocking call to the stand-in's Mock interface.
    template <class... Args>
    int call(const char* member, sd_bus_message** reply, std::string* error, const char* types,
             Args... args) {
        std::lock_guard lock(mutex);
        sd_bus_error e = SD_BUS_ERROR_NULL;
        const int r =
            sd_bus_call_method(calls, "org.bluez", "/", mockInterface, member, &e, reply, types, args...);
        if (r < 0 && error) *error = describe(e, r);
        sd_bus_error_free(&e);
        return r;
    }
};

std::unique_ptr<BluezCentral> BluezCentral::connect(const std::string& busAddress, const std::string& adapter,
                                                    const std::string& address, uint16_t mtu,
                                                    NotificationHandler onNotification, std::string* error) {
    auto impl = std::make_unique<Impl>();
    impl->mtu = mtu;
    impl->handler = std::move(onNotification);
    impl->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int r = openBus(busAddress, &impl->calls);
    if (r >= 0) r = openBus(busAddress, &impl->signals);
    if (r < 0) {
        if (error) *error = "cannot open the bus: " + std::string(std::strerror(-r));
        return nullptr;
    }
    // Listening before connecting: nothing sent to this device can be missed.
    r = sd_bus_match_signal(impl->signals, &impl->match, "org.bluez", "/", mockInterface, "Notified",
                            &Impl::onNotified, impl.get());
    if (r < 0) {
        if (error) *error = "cannot listen for notifications: " + std::string(std::strerror(-r));
        return nullptr;
    }
    sd_bus_message* reply = nullptr;
    if (impl->call("ConnectCentral", &reply, error, "ss", adapter.c_str(), address.c_str()) < 0)
        return nullptr;
    const char* path = nullptr;
    sd_bus_message_read_basic(reply, 'o', &path);
    impl->device = path ? path : "";
    sd_bus_message_unref(reply);
    impl->connected = true;
    if (impl->call("Subscribe", nullptr, error, "o", impl->device.c_str()) < 0) return nullptr;
    Impl* raw = impl.get();
    impl->watcher = std::thread([raw] { raw->run(); });
    return std::unique_ptr<BluezCentral>(new BluezCentral(std::move(impl)));
}

BluezCentral::BluezCentral(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BluezCentral::~BluezCentral() {
    disconnect();
}

std::optional<std::string> BluezCentral::write(ByteView value, bool withResponse) {
    std::lock_guard lock(impl_->mutex);
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(impl_->calls, &m, "org.bluez", "/", mockInterface, "Write");
    if (r >= 0) r = sd_bus_message_append(m, "o", impl_->device.c_str());
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', value.data(), value.size());
    if (r >= 0) r = sd_bus_message_append(m, "qs", impl_->mtu, withResponse ? "request" : "command");
    if (r < 0) {
        sd_bus_message_unref(m);
        return std::string(std::strerror(-r));
    }
    sd_bus_error e = SD_BUS_ERROR_NULL;
    r = sd_bus_call(impl_->calls, m, 0, &e, nullptr);
    sd_bus_message_unref(m);
    std::optional<std::string> result;
    if (r < 0) result = describe(e, r);
    sd_bus_error_free(&e);
    return result;
}

void BluezCentral::disconnect() {
    if (!impl_->connected) return;
    impl_->connected = false;
    impl_->call("DisconnectCentral", nullptr, nullptr, "o", impl_->device.c_str());
}

const std::string& BluezCentral::devicePath() const {
    return impl_->device;
}

uint16_t BluezCentral::mtu() const {
    return impl_->mtu;
}

}  // namespace tovelo
