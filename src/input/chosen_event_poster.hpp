// The event poster the injector holds: it forwards to the backend chosen for the session, drops input while
// there is none, and moves to another backend when the session changes (a compositor that appears after the
// receiver started, a desktop that went from X11 to Wayland, a display that went away).
//
// Whether input can be posted is the chosen backend's own live state, watched by events: a thread that
// sleeps in poll() on the backend's connection (its end, a global withdrawn, Mutter's session closed or its
// bus name losing its owner) and on the folders where displays and desktop entries appear. Nothing runs while
// nothing changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "input/event_backends.hpp"

namespace tovelo {

class Queue;

class ChosenEventPoster final : public EventPoster {
  public:
    // The backend for the session as it is now; nothing when none can post.
    using Chooser = std::function<const EventBackend*()>;
    // Whether input can be posted, and through which backend; on the posting queue.
    using StateHandler = std::function<void(const EventBackend* backend, bool canPost)>;

    // Makes the backend's poster; nothing means no backend.
    explicit ChosenEventPoster(const EventBackend* backend);
    ~ChosenEventPoster() override;
    ChosenEventPoster(const ChosenEventPoster&) = delete;
    ChosenEventPoster& operator=(const ChosenEventPoster&) = delete;

    // Once, on the thread that made it, before posting starts: watches the backend's state from now on, with
    // the blocks it needs run on `queue` (the thread that posts). When the backend can no longer post, or
    // something changes in one of `folders` while none can, the backend is chosen again with `choose`.
    // onState hears every change of the state.
    void watch(std::shared_ptr<Queue> queue, Chooser choose, std::vector<std::filesystem::path> folders,
               StateHandler onState);

    // Any thread: the backend in use, and whether it can post as last seen.
    const EventBackend* backend() const { return backend_.load(); }
    bool canPostNow() const { return canPost_.load(); }
    // The thread that posts (the server queue): uses this backend from now on.
    void use(const EventBackend* backend);
    // The thread that posts: reads the backend's news and, when it cannot post, chooses again; whether it
    // can post now.
    bool recheck();

    void postMotion(const PointerMotion& motion) override {
        if (poster_) poster_->postMotion(motion);
    }
    void postButton(const ButtonEvent& event) override {
        if (poster_) poster_->postButton(event);
    }
    void postScroll(const ScrollEvent& event) override {
        if (poster_) poster_->postScroll(event);
    }
    void postKey(const KeyStroke& stroke) override {
        if (poster_) poster_->postKey(stroke);
    }
    void postGrapheme(const Grapheme& grapheme) override {
        if (poster_) poster_->postGrapheme(grapheme);
    }
    void postMediaKey(MediaKey key) override {
        if (poster_) poster_->postMediaKey(key);
    }
    PointerForm pointerForm() override { return poster_ ? poster_->pointerForm() : PointerForm{}; }
    std::optional<Point> pointerLocation() override {
        return poster_ ? poster_->pointerLocation() : std::nullopt;
    }
    ClickRule clickRule() override { return poster_ ? poster_->clickRule() : ClickRule{}; }
    // Any thread: every backend's of this run, the ones given up included.
    uint64_t untypedCharacters() const override { return untypedTotal_.load(); }
    bool canPost() override { return poster_ && poster_->canPost(); }

  private:
    struct Watcher;
    void make(const EventBackend* backend);
    // The thread that posts: after news or a change in the folders (settled: the one look after that).
    void update(bool folderChanged, bool settled = false);
    void publish();
    void arm();

    std::atomic<const EventBackend*> backend_;
    std::shared_ptr<EventPoster> poster_;
    // Every backend tells each character it skips, so the total is kept as they tell it.
    std::atomic<uint64_t> untypedBefore_{0};  // of the backends used before this one
    std::atomic<uint64_t> untypedTotal_{0};
    std::atomic<uint64_t> generation_{0};  // which poster's count is current

    // The thread that posts.
    Chooser choose_;
    StateHandler onState_;
    std::atomic<bool> canPost_{false};
    bool published_ = false;
    bool publishedCanPost_ = false;
    const EventBackend* publishedBackend_ = nullptr;
    std::shared_ptr<Watcher> watcher_;
    static constexpr double settleLookDelay = 2.0;  // seconds after a change in the folders
    bool settleLookPending_ = false;
};

}  // namespace tovelo
