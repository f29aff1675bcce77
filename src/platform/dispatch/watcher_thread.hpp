// Ending a watcher thread that polls its descriptors together with an eventfd used only to wake it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace tovelo {

// Flags the watcher as stopped, wakes it and waits for it. Called from the watcher itself (a handler that
// cancels its own watcher) the thread is detached instead: it sees the flag and ends on its own.
inline void stopWatcherThread(std::atomic<bool>& stopped, int wakeFd, std::thread& thread) {
    stopped = true;
    const uint64_t one = 1;
    [[maybe_unused]] auto ignored = write(wakeFd, &one, sizeof one);
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

}  // namespace tovelo
