// Posts the injector's events to KWin (KDE Plasma) through its fake input interface: relative pointer motion,
// buttons, scrolling by pixels and Linux key codes. The interface has no keymap of its own, so text is typed
// through the user's active layout, read from the keymap KWin gives every client; characters the layout lacks
// are counted as untyped rather than typed wrong. KWin offers the interface only to programs it trusts (an
// installed desktop entry naming it), so whether it is offered is exactly whether posting works.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/events/event_poster.hpp"

namespace tovelo {

class KwinEventPoster final : public EventPoster {
  public:
    static constexpr const char* interfaceName = "org_kde_kwin_fake_input";

    // An empty name means WAYLAND_DISPLAY (or its default).
    explicit KwinEventPoster(std::string displayName = {});
    ~KwinEventPoster() override;
    KwinEventPoster(const KwinEventPoster&) = delete;
    KwinEventPoster& operator=(const KwinEventPoster&) = delete;

    // Whether a compositor offering these globals lets this backend post: it offers fake input to us.
    static bool isOffered(const std::vector<std::string>& globals);
    // Whether the globals are KWin's, offered or not: the permission help then names its desktop entry.
    static bool isKwin(const std::vector<std::string>& globals);

    // Whether the fake input device exists on a live connection (connecting again, at most once a second, if
    // not).
    bool isConnected();
    // Characters not typed since construction because the active layout has no key for them.
    uint64_t untypedCharacters() const override { return untyped_.load(std::memory_order_relaxed); }

    void postMotion(const PointerMotion& motion) override;
    void postButton(const ButtonEvent& event) override;
    void postScroll(const ScrollEvent& event) override;
    void postKey(const KeyStroke& stroke) override;
    void postGrapheme(const Grapheme& grapheme) override;
    void postMediaKey(MediaKey key) override;

    // A Wayland client sees neither the pointer position nor the output layout: motion is relative. KWin
    // rounds each motion to whole pixels, so only whole pixels go out and the injector keeps the fraction.
    PointerForm pointerForm() override { return {.absolute = false, .step = 1, .pixelsPerPoint = 1}; }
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
    std::atomic<uint64_t> untyped_{0};
};

}  // namespace tovelo
