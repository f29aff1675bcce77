// Posts the injector's events to Mutter (GNOME) through its remote-desktop interface on the session bus: one
// bus connection for the whole run holds one remote-desktop session, which Mutter ends when that connection
// closes, and which is made again when Mutter restarts. Motion is relative; finger scrolling is smooth, with
// a finish at the gesture's end; wheel scrolling goes out in steps. Text goes through the user's layout (read
// from the keymap Mutter gives its Wayland clients), because Mutter drops key symbols its layout lacks;
// characters the layout lacks are counted as untyped rather than typed wrong.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "input/events/event_poster.hpp"

struct sd_bus;

namespace tovelo {

class MutterEventPoster final : public EventPoster {
  public:
    static constexpr const char* busName = "org.gnome.Mutter.RemoteDesktop";

    // Talks to the session bus of DBUS_SESSION_BUS_ADDRESS (or the user's); reads the layout from the Wayland
    // display of that name (empty: WAYLAND_DISPLAY or its default).
    explicit MutterEventPoster(std::string waylandDisplay = {});
    ~MutterEventPoster() override;
    MutterEventPoster(const MutterEventPoster&) = delete;
    MutterEventPoster& operator=(const MutterEventPoster&) = delete;

    // Whether Mutter's remote desktop answers on the session bus and takes pointer and keyboard input: asks
    // without opening a session, so it is cheap and shows nothing on the desktop.
    static bool isOffered();

    // Whether a started session of the running Mutter exists (making one again, at most once a second, if
    // not).
    bool isConnected();
    // The remote-desktop session's object path, empty while there is none.
    std::string sessionPath() const;
    // Characters not typed since construction because the active layout has no key for them.
    uint64_t untypedCharacters() const override { return untyped_.load(std::memory_order_relaxed); }

    void postMotion(const PointerMotion& motion) override;
    void postButton(const ButtonEvent& event) override;
    void postScroll(const ScrollEvent& event) override;
    void postKey(const KeyStroke& stroke) override;
    void postGrapheme(const Grapheme& grapheme) override;
    void postMediaKey(MediaKey key) override;

    // A remote-desktop session without a screen stream sees neither the pointer position nor the monitors:
    // motion is relative. Mutter keeps fractions of a pixel, so the exact distance goes out.
    PointerForm pointerForm() override { return {.absolute = false, .step = 0, .pixelsPerPoint = 1}; }
    // Applications count clicks themselves; this only spaces the presses the injector makes up.
    ClickRule clickRule() override { return {}; }

    // A started session of the running Mutter exists and has not been closed.
    bool canPost() override;
    // The session bus: the session's Closed signal and Mutter's name changing owner arrive there.
    int watchedDescriptor() override;
    void readNews() override;

  private:
    struct Session;
    // The started session, if any; reads the bus first at most every half second, or at once with readNow.
    Session* live(bool readNow = false);

    std::string waylandDisplay_;
    sd_bus* bus_ = nullptr;  // one connection for the run: Mutter ends a session when its connection closes
    std::unique_ptr<Session> session_;
    double lastAttempt_ = -1e9;  // seconds of the monotonic clock
    double retryInterval_ = 0;   // seconds from lastAttempt_ to the next attempt
    std::atomic<uint64_t> untyped_{0};
};

}  // namespace tovelo
