#include "platform/bus/sd_bus_helpers.hpp"

#include <cstdint>
#include <cstring>

#include "platform/dispatch/clock.hpp"

namespace tovelo::sdbus {

namespace {

// The closure of a call in flight, owned by its floating slot: freed once the reply has been handled or the
// connection has closed, whichever comes first.
struct PendingCall {
    std::function<void(sd_bus_message* reply)> reply;
};

int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    static_cast<PendingCall*>(userdata)->reply(reply);
    return 0;
}

void freePendingCall(void* userdata) {
    delete static_cast<PendingCall*>(userdata);
}

}  // namespace

std::string Error::text() const {
    if (error_.message && *error_.message) return error_.message;
    return error_.name ? error_.name : "unknown error";
}

BusPtr openBus(BusKind kind, int* problem) {
    sd_bus* opened = nullptr;
    const int r = kind == BusKind::system ? sd_bus_open_system(&opened) : sd_bus_open_user(&opened);
    if (problem) *problem = r < 0 ? r : 0;
    return BusPtr(r < 0 ? nullptr : opened);
}

bool callAsync(sd_bus* bus, sd_bus_message* call, std::function<void(sd_bus_message* reply)> reply) {
    if (!reply) {
        sd_bus_message_set_expect_reply(call, 0);
        return sd_bus_send(bus, call, nullptr) >= 0;
    }
    auto* pending = new PendingCall{std::move(reply)};
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(bus, &slot, call, &onReply, pending, 0) < 0) {
        delete pending;
        return false;
    }
    sd_bus_slot_set_destroy_callback(slot, &freePendingCall);
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    return true;
}

std::string describeError(sd_bus_message* reply) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (!error) return "unknown error";
    if (error->message && *error->message) return error->message;
    return error->name ? error->name : "unknown error";
}

bool hasErrorName(sd_bus_message* reply, const char* name) {
    return sd_bus_message_is_method_error(reply, name) > 0;
}

bool isFromBusDaemon(sd_bus_message* message) {
    const char* sender = sd_bus_message_get_sender(message);
    return sender && std::strcmp(sender, "org.freedesktop.DBus") == 0;
}

std::optional<double> nextTimeout(sd_bus* bus) {
    uint64_t deadline = UINT64_MAX;  // an absolute CLOCK_MONOTONIC time in microseconds
    if (sd_bus_get_timeout(bus, &deadline) < 0 || deadline == UINT64_MAX) return std::nullopt;
    return static_cast<double>(deadline) / 1e6;
}

int pollTimeout(sd_bus* bus) {
    const auto deadline = nextTimeout(bus);
    return deadline ? millisecondsUntil(*deadline) : -1;
}

}  // namespace tovelo::sdbus
