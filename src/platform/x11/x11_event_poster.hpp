// Posts the injector's events on an X display through the XTEST extension: absolute pointer
// motion, buttons, wheel steps, keys with their modifiers, text through the keymap (or spare
// keycodes lent to characters it lacks) and media keys. Without a display, or without XTEST,
// posting does nothing.
#pragma once

#include <memory>
#include <string>

#include "platform/events/event_poster.hpp"

namespace tovelo {

struct X11EventPosterOptions {
    // Seconds a spare keycode keeps its character after its last use before it may take another:
    // a client that has not yet read the key would otherwise see the new character. Every binding
    // makes each client reload its keymap, so a client can lag behind a burst by a good fraction of
    // a second on a busy machine.
    double rebindSettle = 0.5;
    // Seconds without typing after which spare keycodes are given back their empty mapping (never
    // less than rebindSettle).
    double restoreDelay = 1.0;
};

class X11EventPoster final : public EventPoster {
  public:
    // An empty name means the DISPLAY environment variable.
    explicit X11EventPoster(const std::string& displayName = {}, X11EventPosterOptions options = {});
    ~X11EventPoster() override;
    X11EventPoster(const X11EventPoster&) = delete;
    X11EventPoster& operator=(const X11EventPoster&) = delete;

    // Whether events reach a display (it opened, has XTEST and has not gone away).
    bool isConnected() const;

    void postMotion(const PointerMotion& motion) override;
    void postButton(const ButtonEvent& event) override;
    void postScroll(const ScrollEvent& event) override;
    void postKey(const KeyStroke& stroke) override;
    void postGrapheme(const Grapheme& grapheme) override;
    void postMediaKey(MediaKeyKind key) override;

    bool readsPositions() const override { return true; }
    std::size_t activeDisplays(std::span<Rect> out) override;
    std::optional<Point> pointerLocation() override;
    // The desktop's Net/DoubleClickTime from XSETTINGS, else 0.4 seconds.
    double doubleClickInterval() override;

    // Gives spare keycodes lent for typing back to the keymap at once.
    void restoreKeymap();

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tovelo
