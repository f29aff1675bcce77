#include "input/kwin/kwin_event_poster.hpp"

#include <unicode/utf8.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "fake-input-client-protocol.h"
#include "input/events/key_codes.hpp"
#include "input/events/wheel_steps.hpp"
#include "input/keymap/seat_keymap.hpp"
#include "input/wayland/wayland_connection.hpp"
#include "platform/dispatch/clock.hpp"

namespace tovelo {
namespace {

constexpr double reconnectInterval = 1.0;  // seconds between attempts while the compositor is away
constexpr double eventReadInterval = 0.5;  // seconds; keymap changes and errors are read this often
constexpr double wheelStepValue = 15;      // axis distance of one wheel step, as mice report it
constexpr uint32_t fakeInputVersion = 4;   // keyboard_key came with version 4
constexpr uint32_t seatVersion = 5;
constexpr double fixedLimit = 8388607;  // the largest whole value a 24.8 fixed-point number holds
constexpr const char* applicationName = "Tovelo Receiver";
constexpr const char* reason = "Lets your phone move the pointer, click, scroll and type.";

enum : uint32_t { released = 0, pressed = 1 };
enum : uint32_t { verticalAxis = 0, horizontalAxis = 1 };

wl_fixed_t fixedOf(double value) {
    return wl_fixed_from_double(std::clamp(value, -fixedLimit, fixedLimit));
}

}  // namespace

struct KwinEventPoster::Connection {
    WaylandConnection wayland;
    wl_seat* seat = nullptr;
    org_kde_kwin_fake_input* fakeInput = nullptr;
    std::unique_ptr<SeatKeymap> keymap;

    WheelSteps wheelSteps;
    double lastRead = 0;

    ~Connection() {
        keymap.reset();
        if (fakeInput) org_kde_kwin_fake_input_destroy(fakeInput);
        if (seat) wl_seat_destroy(seat);
    }

    explicit Connection(const std::string& displayName)
        : wayland(displayName, [this](uint32_t name, const char* interface, uint32_t version) {
              global(name, interface, version);
          }) {}

    void global(uint32_t name, const char* interface, uint32_t version) {
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat) {
            seat = static_cast<wl_seat*>(wayland.bind(name, &wl_seat_interface, version, seatVersion));
        } else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && !fakeInput &&
                   version >= fakeInputVersion) {
            fakeInput = static_cast<org_kde_kwin_fake_input*>(
                wayland.bind(name, &org_kde_kwin_fake_input_interface, version, fakeInputVersion));
        }
    }

    static std::unique_ptr<Connection> open(const std::string& displayName) {
        auto c = std::make_unique<Connection>(displayName);
        if (!c->wayland.roundtrip()) return nullptr;
        if (!c->fakeInput) return nullptr;
        // KWin ignores a device's requests until it has said who it is.
        org_kde_kwin_fake_input_authenticate(c->fakeInput, applicationName, reason);
        if (c->seat) c->keymap = std::make_unique<SeatKeymap>(c->seat);
        // One round trip for the seat's capabilities, one for the keymap of its keyboard.
        if (!c->wayland.roundtrip() || !c->wayland.roundtrip()) return nullptr;
        c->lastRead = monotonicSeconds();
        return c;
    }

    // Sends what is queued; a compositor that stays unwritable or has gone marks the connection lost.
    void flush() { wayland.flush(); }

    // Reads what the compositor sent (keymap changes, errors) without waiting, at most every
    // eventReadInterval.
    void readEvents(double now) {
        if (now - lastRead < eventReadInterval) return;
        lastRead = now;
        wayland.read();
    }

    void key(uint32_t code, uint32_t state) { org_kde_kwin_fake_input_keyboard_key(fakeInput, code, state); }

    void button(uint32_t code, bool isDown) {
        org_kde_kwin_fake_input_button(fakeInput, code, isDown ? pressed : released);
    }
};

KwinEventPoster::KwinEventPoster(std::string displayName) : displayName_(std::move(displayName)) {
    live();
}

KwinEventPoster::~KwinEventPoster() = default;

bool KwinEventPoster::isOffered(const std::vector<std::string>& globals) {
    return std::find(globals.begin(), globals.end(), interfaceName) != globals.end();
}

bool KwinEventPoster::isKwin(const std::vector<std::string>& globals) {
    // Interfaces only KWin offers, whoever asks.
    return std::any_of(globals.begin(), globals.end(), [](const std::string& name) {
        return name == interfaceName || name == "org_kde_kwin_server_decoration_manager" ||
               name == "org_kde_plasma_shell" || name == "kde_output_device_v2";
    });
}

bool KwinEventPoster::isConnected() {
    return live() != nullptr;
}

KwinEventPoster::Connection* KwinEventPoster::live() {
    if (connection_ && connection_->wayland.isLost()) connection_.reset();
    if (!connection_) {
        const double now = monotonicSeconds();
        if (now - lastAttempt_ < reconnectInterval) return nullptr;
        lastAttempt_ = now;
        connection_ = Connection::open(displayName_);
    }
    return connection_.get();
}

bool KwinEventPoster::canPost() {
    return connection_ && !connection_->wayland.isLost() && !connection_->wayland.boundGlobalRemoved();
}

int KwinEventPoster::watchedDescriptor() {
    return connection_ ? connection_->wayland.descriptor() : -1;
}

void KwinEventPoster::readNews() {
    if (connection_) connection_->wayland.read();
}

void KwinEventPoster::postMotion(const PointerMotion& motion) {
    Connection* c = live();
    if (!c) return;
    // Whole pixels, as pointerForm() asks.
    if (motion.delta.x == 0 && motion.delta.y == 0) return;
    org_kde_kwin_fake_input_pointer_motion(c->fakeInput, fixedOf(motion.delta.x), fixedOf(motion.delta.y));
    c->flush();
    c->readEvents(monotonicSeconds());
}

void KwinEventPoster::postButton(const ButtonEvent& event) {
    Connection* c = live();
    if (!c) return;
    const uint32_t code = linuxButton(event.button);
    c->button(code, event.isDown);
    c->flush();
}

void KwinEventPoster::postScroll(const ScrollEvent& event) {
    Connection* c = live();
    if (!c) return;
    // Fake input has neither axis sources nor a stop: a finger gesture goes out as its pixel distances and
    // its end sends nothing; a wheel goes out in whole steps of a mouse wheel's distance.
    double vertical = event.dy, horizontal = event.dx;
    if (!event.phase) {
        const WheelSteps::Steps steps = c->wheelSteps.add(event.dx, event.dy);
        vertical = static_cast<double>(steps.down) * wheelStepValue;
        horizontal = static_cast<double>(steps.right) * wheelStepValue;
    }
    if (vertical != 0) org_kde_kwin_fake_input_axis(c->fakeInput, verticalAxis, fixedOf(vertical));
    if (horizontal != 0) org_kde_kwin_fake_input_axis(c->fakeInput, horizontalAxis, fixedOf(horizontal));
    c->flush();
}

void KwinEventPoster::postKey(const KeyStroke& stroke) {
    Connection* c = live();
    if (!c) return;
    const LinuxModifierKeys modifiers = linuxModifierKeys(stroke.modifiers);
    for (int i = 0; i < modifiers.count; ++i) c->key(modifiers.codes[i], pressed);
    c->key(linuxKey(stroke.key), pressed);
    c->key(linuxKey(stroke.key), released);
    for (int i = modifiers.count - 1; i >= 0; --i) c->key(modifiers.codes[i], released);
    c->flush();
}

void KwinEventPoster::postGrapheme(const Grapheme& grapheme) {
    Connection* c = live();
    // Without the compositor nothing is typed at all, keys included; only what its layout lacks is untyped.
    if (!c) return;
    c->readEvents(monotonicSeconds());  // a layout switched since the last read applies to this character
    const std::string& text = grapheme.utf8;
    // Only a character of one code point can have a key; a cluster of several (a letter with a combining mark
    // the layout has no precomposed key for, an emoji sequence) has no exact key route.
    int32_t offset = 0;
    UChar32 codePoint = 0;
    U8_NEXT(text.data(), offset, static_cast<int32_t>(text.size()), codePoint);
    const LayoutKeys* keys = c->keymap ? c->keymap->keys() : nullptr;
    const LayoutKey* key = (codePoint >= 0 && static_cast<std::size_t>(offset) == text.size() && keys)
                               ? keys->find(codePoint)
                               : nullptr;
    if (!key) {
        ++untyped_;
        untypedCharactersChanged();
        return;
    }
    for (uint32_t modifier : key->modifierKeys) c->key(modifier, pressed);
    c->key(key->keyCode, pressed);
    c->key(key->keyCode, released);
    for (auto m = key->modifierKeys.rbegin(); m != key->modifierKeys.rend(); ++m) c->key(*m, released);
    c->flush();
}

void KwinEventPoster::postMediaKey(MediaKey key) {
    Connection* c = live();
    if (!c) return;
    c->key(linuxKey(key), pressed);
    c->key(linuxKey(key), released);
    c->flush();
}

}  // namespace tovelo
