#include "platform/dnssd/avahi_poll.hpp"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <asio.hpp>
#include <asio/system_timer.hpp>
#include <chrono>
#include <memory>

namespace {

// One watched descriptor. It waits on its own duplicate of the descriptor: D-Bus watches the same
// socket twice (readable, writable), and an epoll set takes each descriptor number only once.
struct WatchState {
    WatchState(asio::io_context& context, int duplicate, int fd) : descriptor(context, duplicate), fd(fd) {}
    asio::posix::stream_descriptor descriptor;
    const int fd;
    AvahiWatchEvent wanted = AvahiWatchEvent(0);
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    AvahiWatch* handle = nullptr;
    bool alive = true;
    bool readArmed = false;
    bool writeArmed = false;
};

struct TimeoutState {
    explicit TimeoutState(asio::io_context& context) : timer(context) {}
    asio::system_timer timer;  // Avahi gives deadlines on the wall clock (gettimeofday)
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    AvahiTimeout* handle = nullptr;
    bool alive = true;
    uint64_t generation = 0;
};

}  // namespace

// Avahi declares these types opaque; this file gives them their body.
struct AvahiWatch {
    std::shared_ptr<WatchState> state;
};
struct AvahiTimeout {
    std::shared_ptr<TimeoutState> state;
};

namespace tovelo {

namespace {

asio::io_context& contextOf(const AvahiPoll* api) {
    return static_cast<AvahiAsioPoll*>(api->userdata)->context();
}

void fire(const std::shared_ptr<WatchState>& state, AvahiWatchEvent event) {
    state->happened = event;
    state->callback(state->handle, state->fd, event, state->userdata);
    state->happened = AvahiWatchEvent(0);
}

void arm(const std::shared_ptr<WatchState>& state);

void armOne(const std::shared_ptr<WatchState>& state, bool& armed,
            asio::posix::descriptor_base::wait_type type, AvahiWatchEvent event) {
    if (armed || !(state->wanted & event)) return;
    armed = true;
    state->descriptor.async_wait(type, [state, &armed, event](std::error_code ec) {
        armed = false;
        if (!state->alive || ec) return;
        // The wish may have changed while the wait was pending.
        if (state->wanted & event) fire(state, event);
        if (state->alive) arm(state);
    });
}

void arm(const std::shared_ptr<WatchState>& state) {
    armOne(state, state->readArmed, asio::posix::descriptor_base::wait_read, AVAHI_WATCH_IN);
    armOne(state, state->writeArmed, asio::posix::descriptor_base::wait_write, AVAHI_WATCH_OUT);
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                     void* userdata) {
    const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) return nullptr;
    std::shared_ptr<WatchState> state;
    try {
        state = std::make_shared<WatchState>(contextOf(api), duplicate, fd);
    } catch (const std::exception&) {
        ::close(duplicate);
        return nullptr;
    }
    state->wanted = event;
    state->callback = callback;
    state->userdata = userdata;
    auto* watch = new AvahiWatch{state};
    state->handle = watch;
    arm(state);
    return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
    watch->state->wanted = event;
    arm(watch->state);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) {
    return watch->state->happened;
}

void watchFree(AvahiWatch* watch) {
    watch->state->alive = false;
    std::error_code ignored;
    watch->state->descriptor.close(ignored);  // our duplicate; pending waits end as aborted
    delete watch;
}

void schedule(const std::shared_ptr<TimeoutState>& state, const struct timeval* tv) {
    const uint64_t generation = ++state->generation;
    if (tv == nullptr) {
        state->timer.cancel();
        return;
    }
    const auto deadline =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec)));
    state->timer.expires_at(deadline);
    state->timer.async_wait([state, generation](std::error_code ec) {
        if (ec || !state->alive || generation != state->generation) return;
        state->callback(state->handle, state->userdata);
    });
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto state = std::make_shared<TimeoutState>(contextOf(api));
    state->callback = callback;
    state->userdata = userdata;
    auto* timeout = new AvahiTimeout{state};
    state->handle = timeout;
    schedule(state, tv);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* tv) {
    schedule(timeout->state, tv);
}

void timeoutFree(AvahiTimeout* timeout) {
    timeout->state->alive = false;
    timeout->state->timer.cancel();
    delete timeout;
}

}  // namespace

AvahiAsioPoll::AvahiAsioPoll(asio::io_context& context) : context_(context) {
    api_.userdata = this;
    api_.watch_new = watchNew;
    api_.watch_update = watchUpdate;
    api_.watch_get_events = watchGetEvents;
    api_.watch_free = watchFree;
    api_.timeout_new = timeoutNew;
    api_.timeout_update = timeoutUpdate;
    api_.timeout_free = timeoutFree;
}

}  // namespace tovelo
