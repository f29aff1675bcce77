// Where the input injector's events go, and the few facts about the desktop it reads back. Each backend
// (X11, Wayland, ...) translates the receiver's own vocabulary into its window system's protocol.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "input/events/click_run.hpp"
#include "input/events/event_vocabulary.hpp"

namespace tovelo {

// How a backend takes pointer motion. A backend says so when it opens and again when the desktop changes, so
// that the injector builds exactly this form and posts each motion with one call.
struct PointerForm {
    // Whether the backend places the pointer itself: X11 takes absolute positions, so it keeps the position
    // it posted and clamps to the screens. Otherwise motion is relative and the compositor clamps it.
    bool absolute = false;
    // Pixels every posted delta is a whole multiple of, the rest carried to the next motion so that slow
    // motion still travels exactly: 1 for whole pixels, 1/256 for Wayland's fixed point, 0 for any fraction.
    double step = 0;
    double pixelsPerPoint = 1;  // desktop pixels per point of phone motion: 2 on a desktop scaled to 200 %
    friend bool operator==(const PointerForm&, const PointerForm&) = default;
};

// Where synthetic input goes. Posting never reports failure to the caller: events that cannot be delivered
// (no display, no permission) are dropped.
class EventPoster {
  public:
    virtual ~EventPoster() = default;

    virtual void postMotion(const PointerMotion& motion) = 0;
    virtual void postButton(const ButtonEvent& event) = 0;
    virtual void postScroll(const ScrollEvent& event) = 0;
    virtual void postKey(const KeyStroke& stroke) = 0;        // press and release, modifiers held around it
    virtual void postGrapheme(const Grapheme& grapheme) = 0;  // one character typed exactly
    virtual void postMediaKey(MediaKey key) = 0;              // press and release

    // How this backend takes motion. Read by the injector at its first use and after pointerFormGeneration()
    // moved, never per motion.
    virtual PointerForm pointerForm() { return {}; }
    // Moves whenever pointerForm() may have changed (the backend opened, the desktop's scale changed).
    uint64_t pointerFormGeneration() const { return pointerFormGeneration_.load(std::memory_order_acquire); }
    // Before posting starts: called, on the thread that posts, whenever the form changed.
    void onPointerFormChanged(std::function<void()> handler) { pointerFormChanged_ = std::move(handler); }

    // Where a backend that places the pointer has it; read at presses for the double-click distance, nothing
    // where the backend cannot read it.
    virtual std::optional<Point> pointerLocation() { return std::nullopt; }
    // How this desktop's applications tell a double click.
    virtual ClickRule clickRule() = 0;

    // Characters skipped since this poster was made because nothing here types them exactly (the keyboard
    // layout lacks them and the backend has no other exact route). Any thread.
    virtual uint64_t untypedCharacters() const { return 0; }
    // Before posting starts: called, on the thread that counted, whenever untypedCharacters() grew.
    void onUntypedCharacters(std::function<void()> handler) { untypedChanged_ = std::move(handler); }

    // ---- Whether input can be posted (the thread that posts) ----
    // Whether events posted now reach the desktop: the connection is up and still offers what this backend
    // posts with. Known once the poster is made, without waiting for anything.
    virtual bool canPost() { return true; }
    // The descriptor that becomes readable when canPost() may have changed (the connection's socket, whose
    // end or news arrives there); -1 when nothing here changes on its own.
    virtual int watchedDescriptor() { return -1; }
    // Reads, without waiting, what arrived on that descriptor (a global removed, the display gone).
    virtual void readNews() {}

  protected:
    void untypedCharactersChanged() const {
        if (untypedChanged_) untypedChanged_();
    }
    void pointerFormChanged() {
        pointerFormGeneration_.fetch_add(1, std::memory_order_release);
        if (pointerFormChanged_) pointerFormChanged_();
    }

  private:
    std::function<void()> untypedChanged_;
    std::function<void()> pointerFormChanged_;
    std::atomic<uint64_t> pointerFormGeneration_{1};
};

}  // namespace tovelo
