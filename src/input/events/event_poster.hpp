// Where the input injector's events go, and the few facts about the desktop it reads back. Each backend
// (X11, Wayland, ...) translates the receiver's own vocabulary into its window system's protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "input/events/click_run.hpp"
#include "input/events/event_vocabulary.hpp"

namespace tovelo {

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
    virtual void postMediaKey(MediaKey key) = 0;          // press and release

    // Whether this backend can read the pointer position and the display layout (X11 can, Wayland cannot).
    virtual bool readsPositions() const = 0;
    // Fills out with the bounds of the active displays, in the system's order, and returns how many it wrote
    // (at most out.size()); 0 when positions cannot be read. Called on every motion, so it must be cheap.
    virtual std::size_t activeDisplays(std::span<Rect> out) = 0;
    // The system pointer position; nothing when it cannot be read.
    virtual std::optional<Point> pointerLocation() = 0;
    // How this desktop's applications tell a double click.
    virtual ClickRule clickRule() = 0;

    // Desktop pixels per point of phone motion: 2 on a desktop scaled to 200 %. Called on every motion, so it
    // must be cheap.
    virtual double pixelsPerPoint() { return 1.0; }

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

  private:
    std::function<void()> untypedChanged_;
};

}  // namespace tovelo
