#include "platform/system/sleep_observer.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/bus/sd_bus_helpers.hpp"
#include "platform/dispatch/watcher_thread.hpp"

namespace tovelo {

struct LogindSleepObserver::Worker {
    sdbus::BusPtr bus;
    sdbus::SlotPtr slot;  // released before the bus
    int wakeFd = -1;
    std::atomic<bool> stopped{false};
    std::thread thread;
    WakeHandler handler;

    ~Worker() {
        slot.reset();
        // Its own thread's connection, joined by now: what it queued may go out first.
        if (bus) sd_bus_flush(bus.get());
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
            int processed = sd_bus_process(bus.get(), nullptr);
            if (processed < 0) return;  // connection lost: nothing more will arrive
            if (processed > 0) continue;
            pollfd fds[2] = {{sd_bus_get_fd(bus.get()), short(sd_bus_get_events(bus.get())), 0},
                             {wakeFd, POLLIN, 0}};
            if (poll(fds, 2, sdbus::pollTimeout(bus.get())) < 0 && errno != EINTR) return;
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
    worker->bus = sdbus::openBus(sdbus::BusKind::system);
    if (!worker->bus) return false;
    // Adding the match waits for the bus's answer, so a signal sent after start returns is not missed.
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(worker->bus.get(), &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", &Worker::onPrepareForSleep,
                            worker.get()) < 0)
        return false;
    worker->slot.reset(slot);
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
