// Posts the injector's events to a wlroots compositor (sway, Hyprland, river, labwc, Wayfire) through a
// virtual pointer and a virtual keyboard. Motion is relative and the compositor clamps it; scroll gestures go
// out as finger scrolling in pixels with a stop at their end, wheel scrolling as whole steps; text is typed
// through a keymap of our own in which every character has a key. The devices live as long as the connection,
// and a compositor that goes away and comes back gets new ones.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "input/events/event_poster.hpp"

namespace tovelo {

class WlrootsEventPoster final : public EventPoster {
  public:
    // Connects and makes the devices. An empty name means WAYLAND_DISPLAY (or its default).
    explicit WlrootsEventPoster(std::string displayName = {});
    ~WlrootsEventPoster() override;
    WlrootsEventPoster(const WlrootsEventPoster&) = delete;
    WlrootsEventPoster& operator=(const WlrootsEventPoster&) = delete;

    // Whether a compositor offering these globals lets this backend post: it offers both device managers.
    static bool isOffered(const std::vector<std::string>& globals);

    // Whether the devices exist on a live connection (connecting again, at most once a second, if not).
    bool isConnected();

    void postMotion(const PointerMotion& motion) override;
    void postButton(const ButtonEvent& event) override;
    void postScroll(const ScrollEvent& event) override;
    void postKey(const KeyStroke& stroke) override;
    void postGrapheme(const Grapheme& grapheme) override;
    void postMediaKey(MediaKey key) override;

    // A Wayland client sees neither the pointer position nor the output layout: motion is relative. Fixed
    // point carries 1/256 pixel; the rest waits in the injector for the next motion, so slow motion stays
    // exact.
    PointerForm pointerForm() override { return {.absolute = false, .step = 1.0 / 256, .pixelsPerPoint = 1}; }
    // Applications count clicks themselves; this only spaces the presses the injector makes up.
    ClickRule clickRule() override { return {}; }

    // The connection is up and the compositor still offers every global bound on it.
    bool canPost() override;
    int watchedDescriptor() override;
    void readNews() override;

  private:
    struct Connection;
    Connection* live();

    std::string displayName_;
    std::unique_ptr<Connection> connection_;
    double lastAttempt_ = -1e9;  // seconds of the monotonic clock
};

}  // namespace tovelo
