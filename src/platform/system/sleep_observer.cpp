#include "platform/system/sleep_observer.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/watcher_thread.hpp"

namespace tovelo {

struct LogindSleepObserver::Worker {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    int wakeFd = -1;
    std::atomic<bool> stopped{false};
    std::thread thread;
    WakeHandler handler;

    ~Worker() {
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
        if (wakeFd >= 0) close(wakeFd);
    }

    static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* worker = static_cast<Worker*>(userdata);
        int goingToSleep = 0;
        if (sd_bus_message_read(message, "b", &goingToSleep) < 0) return 0;
        if (!goingToSleep && !worker->stopped) worker->handler();
        return 0;
    }

    // The bus object belongs to this thread alone from start on.
    void run() {
        while (!stopped) {
            int processed = sd_bus_process(bus, nullptr);
            if (processed < 0) return;  // connection lost: nothing more will arrive
            if (processed > 0) continue;
            uint64_t timeoutUsec = UINT64_MAX;
            sd_bus_get_timeout(bus, &timeoutUsec);
            // An absolute CLOCK_MONOTONIC time in microseconds.
            const int timeoutMs =
                timeoutUsec == UINT64_MAX ? -1 : millisecondsUntil(static_cast<double>(timeoutUsec) / 1e6);
            pollfd fds[2] = {{sd_bus_get_fd(bus), short(sd_bus_get_events(bus)), 0}, {wakeFd, POLLIN, 0}};
            if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return;
        }
    }
};

LogindSleepObserver::LogindSleepObserver() = default;

LogindSleepObserver::~LogindSleepObserver() {
    cancel();
}

bool LogindSleepObserver::start(WakeHandler handler) {
    cancel();
    auto worker = std::make_shared<Worker>();
    worker->handler = std::move(handler);
    worker->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (worker->wakeFd < 0) return false;
    if (sd_bus_open_system(&worker->bus) < 0) return false;
    // Adding the match waits for the bus's answer, so a signal sent after start returns is not missed.
    if (sd_bus_match_signal(worker->bus, &worker->slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", &Worker::onPrepareForSleep,
                            worker.get()) < 0)
        return false;
    worker->thread = std::thread([worker] { worker->run(); });
    worker_ = std::move(worker);
    return true;
}

void LogindSleepObserver::cancel() {
    auto worker = std::move(worker_);
    if (!worker) return;
    stopWatcherThread(worker->stopped, worker->wakeFd, worker->thread);
}

}  // namespace tovelo
