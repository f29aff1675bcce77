#include "input/chosen_event_poster.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "platform/dispatch/queue.hpp"
#include "platform/dispatch/watcher_thread.hpp"

namespace tovelo {

// The thread that waits for news. It polls a copy of the backend's descriptor, so that the poster may close
// its own at any time; a descriptor that became readable is dropped until the posting queue has read the
// news and armed the watch again, so unread news does not wake the thread twice.
struct ChosenEventPoster::Watcher {
    // Weakly: blocks waiting on the queue hold the watcher, which must not keep the queue in turn.
    std::weak_ptr<Queue> queue;
    int wake = -1;
    int folders = -1;
    std::atomic<bool> stopped{false};
    std::thread thread;

    std::mutex mutex;  // the hand-over below
    int pending = -1;
    bool hasPending = false;

    std::mutex ownerMutex;  // held while the owner runs a block of the watcher, and while it goes away
    ChosenEventPoster* owner = nullptr;

    ~Watcher() {
        if (wake >= 0) close(wake);
        if (folders >= 0) close(folders);
        if (pending >= 0) close(pending);
    }

    // The posting queue: watches this descriptor from now on (-1: none).
    void arm(int fd) {
        const int copy = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        {
            std::lock_guard lock(mutex);
            if (pending >= 0) close(pending);
            pending = copy;
            hasPending = true;
        }
        const uint64_t one = 1;
        [[maybe_unused]] auto ignored = write(wake, &one, sizeof one);
    }

    static void drain(int fd) {
        std::array<char, 4096> buffer;
        while (read(fd, buffer.data(), buffer.size()) > 0) {
        }
    }

    void tell(std::shared_ptr<Watcher> self, bool folderChanged) {
        const auto live = queue.lock();
        if (!live) return;
        live->async([self, folderChanged] {
            std::lock_guard lock(self->ownerMutex);
            if (self->owner) self->owner->update(folderChanged);
        });
    }

    void run(std::shared_ptr<Watcher> self) {
        int armed = -1;
        while (!stopped) {
            std::array<pollfd, 3> fds{{{wake, POLLIN, 0}, {folders, POLLIN, 0}, {armed, POLLIN, 0}}};
            if (poll(fds.data(), armed >= 0 ? 3 : 2, -1) < 0) continue;
            if (stopped) break;
            if (fds[0].revents & POLLIN) {
                drain(wake);
                std::lock_guard lock(mutex);
                if (hasPending) {
                    if (armed >= 0) close(armed);
                    armed = std::exchange(pending, -1);
                    hasPending = false;
                    continue;  // the new descriptor may already be readable: poll it first
                }
            }
            if (folders >= 0 && (fds[1].revents & POLLIN)) {
                drain(folders);
                tell(self, true);
            }
            if (armed >= 0 && fds[2].revents) {
                close(armed);
                armed = -1;
                tell(self, false);
            }
        }
        if (armed >= 0) close(armed);
    }
};

ChosenEventPoster::ChosenEventPoster(const EventBackend* backend) : backend_(nullptr) {
    make(backend);
    canPost_ = canPost();
}

ChosenEventPoster::~ChosenEventPoster() {
    // A typing thread of the poster may still count while it ends: the count then belongs to nobody.
    ++generation_;
    poster_.reset();
    if (!watcher_) return;
    {
        std::lock_guard lock(watcher_->ownerMutex);
        watcher_->owner = nullptr;
    }
    stopWatcherThread(watcher_->stopped, watcher_->wake, watcher_->thread);
}

void ChosenEventPoster::make(const EventBackend* backend) {
    // What a poster given up counts while it ends is lost: it typed nothing.
    ++generation_;
    poster_.reset();
    untypedBefore_ = untypedTotal_.load();
    poster_ = backend ? backend->make() : nullptr;
    if (poster_) {
        poster_->onUntypedCharacters([this, poster = poster_.get(), generation = generation_.load()] {
            if (generation != generation_.load()) return;
            untypedTotal_ = untypedBefore_.load() + poster->untypedCharacters();
            untypedCharactersChanged();
        });
        poster_->onPointerFormChanged([this, generation = generation_.load()] {
            if (generation == generation_.load()) pointerFormChanged();
        });
    }
    backend_.store(backend);
    // Another backend takes motion its own way.
    pointerFormChanged();
}

void ChosenEventPoster::use(const EventBackend* backend) {
    if (backend == backend_.load()) return;
    make(backend);
    publish();
    arm();
}

void ChosenEventPoster::watch(std::shared_ptr<Queue> queue, Chooser choose,
                              std::vector<std::filesystem::path> folders, StateHandler onState) {
    choose_ = std::move(choose);
    onState_ = std::move(onState);
    auto watcher = std::make_shared<Watcher>();
    watcher->queue = queue;
    watcher->owner = this;
    watcher->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watcher->folders = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watcher->folders >= 0) {
        for (const auto& folder : folders)
            inotify_add_watch(
                watcher->folders, folder.c_str(),
                IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_ATTRIB);
    }
    watcher_ = watcher;
    watcher->thread = std::thread([watcher] { watcher->run(watcher); });
    publish();
    arm();
}

bool ChosenEventPoster::recheck() {
    update(false);
    return canPost_.load();
}

void ChosenEventPoster::update(bool folderChanged, bool settled) {
    if (poster_ && !folderChanged) poster_->readNews();
    bool remade = false;
    // Only a backend that cannot post is given up: while one can, the session is the one it was chosen for.
    if (!canPost() && choose_) {
        make(choose_());
        remade = true;
    }
    publish();
    if (!folderChanged || remade) arm();
    // What a new file stands for may be ready a moment after the file (a compositor that has made its
    // socket, KWin reading a new desktop entry): one more look once it has settled, not a timer.
    const auto queue = watcher_ ? watcher_->queue.lock() : nullptr;
    if (folderChanged && !settled && remade && !canPost() && !settleLookPending_ && queue) {
        settleLookPending_ = true;
        queue->asyncAfter(settleLookDelay, [watcher = watcher_] {
            std::lock_guard lock(watcher->ownerMutex);
            if (!watcher->owner) return;
            watcher->owner->settleLookPending_ = false;
            watcher->owner->update(true, true);
        });
    }
}

void ChosenEventPoster::publish() {
    const bool can = canPost();
    canPost_ = can;
    const EventBackend* backend = backend_.load();
    if (published_ && can == publishedCanPost_ && backend == publishedBackend_) return;
    published_ = true;
    publishedCanPost_ = can;
    publishedBackend_ = backend;
    if (onState_) onState_(backend, can);
}

void ChosenEventPoster::arm() {
    if (watcher_) watcher_->arm(poster_ ? poster_->watchedDescriptor() : -1);
}

}  // namespace tovelo
