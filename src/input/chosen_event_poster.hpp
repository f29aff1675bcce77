// The event poster the injector holds: it forwards to the backend chosen for the session, drops input while
// there is none, and moves to another backend when the session changes (a compositor that appears after the
// receiver started, a desktop that went from X11 to Wayland).
#pragma once

#include <atomic>
#include <memory>

#include "input/event_backends.hpp"

namespace tovelo {

class ChosenEventPoster final : public EventPoster {
  public:
    // Makes the backend's poster; nothing means no backend.
    explicit ChosenEventPoster(const EventBackend* backend);

    // Any thread: the backend in use.
    const EventBackend* backend() const { return backend_.load(); }
    // The thread that posts (the server queue): uses this backend from now on.
    void use(const EventBackend* backend);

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
    bool readsPositions() const override { return poster_ && poster_->readsPositions(); }
    std::size_t activeDisplays(std::span<Rect> out) override {
        return poster_ ? poster_->activeDisplays(out) : 0;
    }
    std::optional<Point> pointerLocation() override {
        return poster_ ? poster_->pointerLocation() : std::nullopt;
    }
    ClickRule clickRule() override { return poster_ ? poster_->clickRule() : ClickRule{}; }
    double pixelsPerPoint() override { return poster_ ? poster_->pixelsPerPoint() : 1.0; }
    // The thread that posts: every backend's of this run, the ones given up included.
    uint64_t untypedCharacters() const override {
        return untypedBefore_ + (poster_ ? poster_->untypedCharacters() : 0);
    }

  private:
    std::atomic<const EventBackend*> backend_;
    std::shared_ptr<EventPoster> poster_;
    uint64_t untypedBefore_ = 0;  // of the backends used before this one
};

}  // namespace tovelo
