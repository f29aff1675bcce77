// What every user of sd-bus writes otherwise by hand: owning handles, opening a bus, calls whose reply goes
// to a closure, the words and names of an error, reading variants and a{sv} property lists, and the bus's
// next time-out as a deadline on the one monotonic clock (platform/dispatch/clock.hpp).
#pragma once

#include <systemd/sd-bus.h>

#include <cerrno>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovelo::sdbus {

// Closes without waiting for anything queued: an event loop's connection must never block. A connection
// on a thread of its own that wants its messages out first flushes before letting go.
struct CloseBus {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, CloseBus>;

struct UnrefSlot {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
// A match, an exported object or a call in flight: dropping it removes it.
using SlotPtr = std::unique_ptr<sd_bus_slot, UnrefSlot>;

struct UnrefMessage {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, UnrefMessage>;

// An sd_bus_error freed on every way out.
class Error {
  public:
    Error() = default;
    ~Error() { sd_bus_error_free(&error_); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;

    sd_bus_error* get() { return &error_; }
    bool isSet() const { return sd_bus_error_is_set(&error_) > 0; }
    // The message when there is one, else the name.
    std::string text() const;

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

enum class BusKind { system, user };

// A new connection of this process's own; null when the bus cannot be reached (the negative errno in
// *problem when asked for).
BusPtr openBus(BusKind kind, int* problem = nullptr);

// Sends a method call. `reply` gets the reply or the error, also when the connection closes first (the
// pending call owns it until then); without it, no reply is asked for. False when it could not be sent.
bool callAsync(sd_bus* bus, sd_bus_message* call, std::function<void(sd_bus_message* reply)> reply);

// Why a call failed, in the words of whoever refused it.
std::string describeError(sd_bus_message* reply);
bool hasErrorName(sd_bus_message* reply, const char* name);
// Sent by the bus daemon itself: it stamps every other message with its sender's unique name.
bool isFromBusDaemon(sd_bus_message* message);

// Reads a variant holding `type` into `out`; a variant of any other type is skipped. False when nothing was
// read.
template <class T>
bool readVariant(sd_bus_message* m, char type, T* out) {
    const char contents[2] = {type, 0};
    if (sd_bus_message_enter_container(m, 'v', contents) > 0) {
        const bool read = sd_bus_message_read_basic(m, type, out) > 0;
        sd_bus_message_exit_container(m);
        return read;
    }
    sd_bus_message_skip(m, "v");
    return false;
}

// Walks an a{sv}: `take(key)` reads the variant itself and returns true, or returns false to have it
// skipped. Negative errno when the message is not one.
template <class Take>
int forEachProperty(sd_bus_message* m, Take take) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r <= 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read_basic(m, 's', &key) <= 0) return -EBADMSG;
        if (!take(std::string_view(key))) sd_bus_message_skip(m, "v");
        sd_bus_message_exit_container(m);
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// When the bus wants to be processed again without news on its socket (a reply's time-out), as a deadline on
// monotonicSeconds(); nothing when it waits for none.
std::optional<double> nextTimeout(sd_bus* bus);
// The same as poll(2) takes it: milliseconds, or -1 for none.
int pollTimeout(sd_bus* bus);

}  // namespace tovelo::sdbus
