#include "input/wlroots/wlr_event_poster.hpp"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unicode/utf8.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "input/events/key_codes.hpp"
#include "input/events/wheel_steps.hpp"
#include "input/wayland/wayland_connection.hpp"
#include "input/wlroots/typing_keymap.hpp"
#include "platform/dispatch/clock.hpp"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace tovelo {
namespace {

constexpr double reconnectInterval = 1.0;  // seconds between attempts while the compositor is away
constexpr double eventReadInterval = 0.5;  // seconds; the compositor's few events to us are read this often
constexpr double wheelStepValue = 15;      // axis distance of one wheel step, as mice report it
constexpr uint32_t pointerManagerVersion = 2;
constexpr uint32_t keyboardManagerVersion = 1;
constexpr double fixedLimit = 8388607;  // the largest whole value a 24.8 fixed-point number holds

// Event times: milliseconds of one clock, wrapping as the protocol's 32-bit times do.
uint32_t eventTime(double seconds) {
    return static_cast<uint32_t>(static_cast<uint64_t>(seconds * 1000));
}

wl_fixed_t fixedOf(double value) {
    return wl_fixed_from_double(std::clamp(value, -fixedLimit, fixedLimit));
}

}  // namespace

struct WlrootsEventPoster::Connection {
    WaylandConnection wayland;
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    std::unique_ptr<TypingKeymap> keymap;

    WheelSteps wheelSteps;
    bool gestureScrolledVertically = false;
    bool gestureScrolledHorizontally = false;
    double lastRead = 0;
    std::u32string codePoints;
    std::vector<uint32_t> keyCodes;

    ~Connection() {
        if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
        if (pointerManager) zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
        // The keyboard manager has no destructor request: only our proxy goes.
        if (keyboardManager) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keyboardManager));
        if (seat) wl_seat_destroy(seat);
    }

    explicit Connection(const std::string& displayName)
        : wayland(displayName, [this](uint32_t name, const char* interface, uint32_t version) {
              global(name, interface, version);
          }) {}

    void global(uint32_t name, const char* interface, uint32_t version) {
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat) {
            seat = static_cast<wl_seat*>(wayland.bind(name, &wl_seat_interface, version, 1));
        } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0 &&
                   !pointerManager) {
            pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(wayland.bind(
                name, &zwlr_virtual_pointer_manager_v1_interface, version, pointerManagerVersion));
        } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
                   !keyboardManager) {
            keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(wayland.bind(
                name, &zwp_virtual_keyboard_manager_v1_interface, version, keyboardManagerVersion));
        }
    }

    static std::unique_ptr<Connection> open(const std::string& displayName) {
        auto c = std::make_unique<Connection>(displayName);
        if (!c->wayland.roundtrip()) return nullptr;
        if (!c->seat || !c->pointerManager || !c->keyboardManager) return nullptr;
        c->keymap = TypingKeymap::make();
        if (!c->keymap) return nullptr;
        c->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(c->pointerManager, c->seat);
        c->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c->keyboardManager, c->seat);
        if (!c->sendKeymap()) return nullptr;
        zwp_virtual_keyboard_v1_modifiers(c->keyboard, 0, 0, 0, 0);
        // A refusal (a compositor that does not let this client make devices) arrives as a protocol error.
        if (!c->wayland.roundtrip()) return nullptr;
        c->lastRead = monotonicSeconds();
        return c;
    }

    bool sendKeymap() {
        const std::string& text = keymap->text();
        const int fd = memfd_create("tovelo-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0) return false;
        // The terminating NUL is part of the keymap the compositor maps.
        const std::size_t size = text.size() + 1;
        std::size_t written = 0;
        while (written < size) {
            const ssize_t n = write(fd, text.c_str() + written, size - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fd);
                return false;
            }
            written += static_cast<std::size_t>(n);
        }
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
        // The request takes its own copy of the descriptor.
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<uint32_t>(size));
        close(fd);
        return true;
    }

    // Hands what was posted to the compositor. It tells us little (new outputs, seat changes), but unread
    // that would pile up in its buffers, so it is read now and then.
    void flush(double now) {
        if (!wayland.flush()) return;
        if (now - lastRead < eventReadInterval) return;
        lastRead = now;
        wayland.read();
    }

    void tapKey(uint32_t time, uint32_t code) {
        zwp_virtual_keyboard_v1_key(keyboard, time, code, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(keyboard, time, code, WL_KEYBOARD_KEY_STATE_RELEASED);
    }

    void pressButton(uint32_t time, uint32_t button, bool isDown) {
        zwlr_virtual_pointer_v1_button(
            pointer, time, button,
            isDown ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer);
    }
};

bool WlrootsEventPoster::isOffered(const std::vector<std::string>& globals) {
    const auto offers = [&](const char* name) {
        return std::find(globals.begin(), globals.end(), name) != globals.end();
    };
    return offers(zwlr_virtual_pointer_manager_v1_interface.name) &&
           offers(zwp_virtual_keyboard_manager_v1_interface.name);
}

WlrootsEventPoster::WlrootsEventPoster(std::string displayName) : displayName_(std::move(displayName)) {
    // The devices are made at once: until they exist the seat has no pointer or keyboard, and applications
    // bind theirs only when told, so events posted right after making them could be lost.
    live();
}

WlrootsEventPoster::~WlrootsEventPoster() = default;

WlrootsEventPoster::Connection* WlrootsEventPoster::live() {
    if (connection_ && !connection_->wayland.isLost()) return connection_.get();
    connection_.reset();
    const double now = monotonicSeconds();
    if (now - lastAttempt_ < reconnectInterval) return nullptr;
    lastAttempt_ = now;
    connection_ = Connection::open(displayName_);
    return connection_.get();
}

bool WlrootsEventPoster::isConnected() {
    return live() != nullptr;
}

bool WlrootsEventPoster::canPost() {
    return connection_ && !connection_->wayland.isLost() && !connection_->wayland.boundGlobalRemoved();
}

int WlrootsEventPoster::watchedDescriptor() {
    return connection_ ? connection_->wayland.descriptor() : -1;
}

void WlrootsEventPoster::readNews() {
    if (connection_) connection_->wayland.read();
}

void WlrootsEventPoster::postMotion(const PointerMotion& motion) {
    Connection* c = live();
    if (!c) return;
    // Whole 1/256 pixels, as pointerForm() asks.
    const wl_fixed_t fx = fixedOf(motion.delta.x);
    const wl_fixed_t fy = fixedOf(motion.delta.y);
    if (fx == 0 && fy == 0) return;
    const double now = monotonicSeconds();
    zwlr_virtual_pointer_v1_motion(c->pointer, eventTime(now), fx, fy);
    zwlr_virtual_pointer_v1_frame(c->pointer);
    c->flush(now);
}

void WlrootsEventPoster::postButton(const ButtonEvent& event) {
    Connection* c = live();
    if (!c) return;
    const double now = monotonicSeconds();
    const uint32_t time = eventTime(now);
    const uint32_t button = linuxButton(event.button);
    c->pressButton(time, button, event.isDown);
    c->flush(now);
}

void WlrootsEventPoster::postScroll(const ScrollEvent& event) {
    Connection* c = live();
    if (!c) return;
    const double now = monotonicSeconds();
    const uint32_t time = eventTime(now);
    // wlroots gives a source to the axis named last, so each axis goes first and its source right after it;
    // every axis of one frame has the same source.
    bool any = false;
    if (!event.phase) {
        const auto steps = c->wheelSteps.add(event.dx, event.dy);
        const auto step = [&](uint32_t axis, int64_t count) {
            if (count == 0) return;
            zwlr_virtual_pointer_v1_axis_discrete(c->pointer, time, axis, fixedOf(wheelStepValue * count),
                                                  static_cast<int32_t>(count));
            zwlr_virtual_pointer_v1_axis_source(c->pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
            any = true;
        };
        step(WL_POINTER_AXIS_VERTICAL_SCROLL, steps.down);
        step(WL_POINTER_AXIS_HORIZONTAL_SCROLL, steps.right);
    } else if (*event.phase == ScrollPhase::ended) {
        // The end of the fingers' scrolling: applications may now start their kinetic scrolling.
        const bool vertical = c->gestureScrolledVertically || !c->gestureScrolledHorizontally;
        const auto stop = [&](uint32_t axis) {
            zwlr_virtual_pointer_v1_axis_stop(c->pointer, time, axis);
            zwlr_virtual_pointer_v1_axis_source(c->pointer, WL_POINTER_AXIS_SOURCE_FINGER);
        };
        if (vertical) stop(WL_POINTER_AXIS_VERTICAL_SCROLL);
        if (c->gestureScrolledHorizontally) stop(WL_POINTER_AXIS_HORIZONTAL_SCROLL);
        c->gestureScrolledVertically = c->gestureScrolledHorizontally = false;
        any = true;
    } else {
        if (*event.phase == ScrollPhase::began)
            c->gestureScrolledVertically = c->gestureScrolledHorizontally = false;
        const auto glide = [&](uint32_t axis, int32_t pixels, bool& scrolled) {
            if (pixels == 0) return;
            zwlr_virtual_pointer_v1_axis(c->pointer, time, axis, fixedOf(pixels));
            zwlr_virtual_pointer_v1_axis_source(c->pointer, WL_POINTER_AXIS_SOURCE_FINGER);
            scrolled = any = true;
        };
        glide(WL_POINTER_AXIS_VERTICAL_SCROLL, event.dy, c->gestureScrolledVertically);
        glide(WL_POINTER_AXIS_HORIZONTAL_SCROLL, event.dx, c->gestureScrolledHorizontally);
    }
    if (!any) return;
    zwlr_virtual_pointer_v1_frame(c->pointer);
    c->flush(now);
}

void WlrootsEventPoster::postKey(const KeyStroke& stroke) {
    Connection* c = live();
    if (!c) return;
    const double now = monotonicSeconds();
    const uint32_t time = eventTime(now);
    const KeyModifiers m = stroke.modifiers;
    // Modifier keys go down before the key and up after it, as a user's fingers would; a virtual keyboard's
    // modifier state is ours to announce. The keymap keeps every fixed key at its Linux code.
    for (const ModifierKey& held : modifierKeys)
        if (m.contains(held.modifier))
            zwp_virtual_keyboard_v1_key(c->keyboard, time, held.codes.linuxCode,
                                        WL_KEYBOARD_KEY_STATE_PRESSED);
    if (!m.isEmpty()) {
        zwp_virtual_keyboard_v1_modifiers(
            c->keyboard,
            c->keymap->modifierMask(m.contains(KeyModifiers::shift), m.contains(KeyModifiers::control),
                                    m.contains(KeyModifiers::alt), m.contains(KeyModifiers::super)),
            0, 0, 0);
    }
    c->tapKey(time, linuxKey(stroke.key));
    if (!m.isEmpty()) {
        for (const ModifierKey& held : modifierKeys)
            if (m.contains(held.modifier))
                zwp_virtual_keyboard_v1_key(c->keyboard, time, held.codes.linuxCode,
                                            WL_KEYBOARD_KEY_STATE_RELEASED);
        zwp_virtual_keyboard_v1_modifiers(c->keyboard, 0, 0, 0, 0);
    }
    c->flush(now);
}

void WlrootsEventPoster::postGrapheme(const Grapheme& grapheme) {
    Connection* c = live();
    if (!c) return;
    c->codePoints.clear();
    const auto* bytes = reinterpret_cast<const uint8_t*>(grapheme.utf8.data());
    const auto length = static_cast<int32_t>(grapheme.utf8.size());
    for (int32_t i = 0; i < length;) {
        UChar32 codePoint = 0;
        U8_NEXT_OR_FFFD(bytes, i, length, codePoint);
        c->codePoints.push_back(static_cast<char32_t>(codePoint));
    }
    if (c->codePoints.empty()) return;
    const bool changed = c->keymap->lendKeys(c->codePoints, c->keyCodes);
    if (c->keyCodes.empty()) return;
    // The new keymap reaches applications before the keys that need it: both travel in order on one
    // connection.
    if (changed && !c->sendKeymap()) return;
    const double now = monotonicSeconds();
    const uint32_t time = eventTime(now);
    for (uint32_t code : c->keyCodes) c->tapKey(time, code);
    c->flush(now);
}

void WlrootsEventPoster::postMediaKey(MediaKey key) {
    Connection* c = live();
    if (!c) return;
    const double now = monotonicSeconds();
    c->tapKey(eventTime(now), linuxKey(key));
    c->flush(now);
}

}  // namespace tovelo
