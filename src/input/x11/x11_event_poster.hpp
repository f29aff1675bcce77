// Posts the injector's events on an X display through the XTEST extension: absolute pointer motion (placed
// and clamped to the monitors here, the only backend that reads positions), buttons, wheel steps, and
// (through the typist, on a thread of its own) keys with their modifiers, text and media keys. Without a
// display, or without XTEST, posting does nothing; a display that goes away is reached again by reconnect().
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "input/events/event_poster.hpp"
#include "input/x11/x11_typist.hpp"

namespace tovelo {

struct X11EventPosterOptions {
    X11TypingOptions typing;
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
    // Opens the display again when the connection was lost or never made; whether events reach it now (the
    // typist's connection follows a moment later).
    bool reconnect();

    void postMotion(const PointerMotion& motion) override;
    void postButton(const ButtonEvent& event) override;
    void postScroll(const ScrollEvent& event) override;
    void postKey(const KeyStroke& stroke) override;
    void postGrapheme(const Grapheme& grapheme) override;
    void postMediaKey(MediaKey key) override;

    // Absolute, any fraction, at the desktop's resolution over 96 dpi: Xft/DPI from XSETTINGS, else Xft.dpi
    // from the resource database, read when the display opens and again now and then as motion comes.
    PointerForm pointerForm() override;
    std::optional<Point> pointerLocation() override;
    // The desktop's Net/DoubleClickTime from XSETTINGS, else 0.4 seconds.
    ClickRule clickRule() override;
    // Fills out with the bounds of the RandR monitors, in the server's order, and returns how many it wrote.
    std::size_t activeDisplays(std::span<Rect> out);
    uint64_t untypedCharacters() const override;

    // The display opened with XTEST and has not gone away.
    bool canPost() override;
    // The pointer connection's socket: RandR news arrives there, and its end when the server goes.
    int watchedDescriptor() override;
    void readNews() override;

    // Returns once every key, character and media key posted before has been typed.
    void waitUntilTyped();
    // Gives spare keycodes lent for typing back to the keymap at once.
    void restoreKeymap();

  private:
    struct Pointer;
    const std::string displayName_;
    mutable std::mutex mutex_;  // the pointer connection, used from the poster's callers and reconnect()
    std::unique_ptr<Pointer> pointer_;
    std::unique_ptr<X11Typist> typist_;
};

}  // namespace tovelo
