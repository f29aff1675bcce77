#include "input/mutter/mutter_event_poster.hpp"

#include <systemd/sd-bus.h>
#include <unicode/utf8.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>

#include "input/events/key_codes.hpp"
#include "input/events/wheel_steps.hpp"
#include "input/keymap/seat_keymap.hpp"
#include "input/wayland/wayland_connection.hpp"
#include "platform/bus/sd_bus_helpers.hpp"
#include "platform/dispatch/clock.hpp"

namespace tovelo {
namespace {

constexpr double reconnectInterval = 1.0;  // seconds between attempts while Mutter is away
constexpr double eventReadInterval = 0.5;  // seconds; bus signals and keymap changes are read this often
// Seconds a new session's first character may wait for the layout: Mutter gives the seat its keyboard (and
// clients their keymap) a frame or so after the session's first key event.
constexpr double firstKeymapWait = 1.0;
// Every call that waits for Mutter waits this long at most: the poster runs on the queue that carries
// input, and a hung Mutter must not hold it.
constexpr uint64_t callTimeoutUsec = 2'000'000;
constexpr double callTimeoutSeconds = callTimeoutUsec / 1e6;
// Seconds between attempts after Mutter left one unanswered: each attempt may hold the queue that long.
constexpr double unansweredRetryInterval = 30.0;
constexpr uint32_t seatVersion = 5;
constexpr const char* managerPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* managerInterface = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

// Device types of SupportedDeviceTypes.
constexpr uint32_t keyboardDevice = 1, pointerDevice = 2;
// Flags of NotifyPointerAxis.
constexpr uint32_t axisFinish = 1u << 0, axisSourceFinger = 1u << 2;
enum : uint32_t { verticalAxis = 0, horizontalAxis = 1 };

// The connection lives on the queue that posts, not in an event loop: what it queued (input, a session's
// Stop) goes out before it closes.
struct FlushAndClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, FlushAndClose>;

BusPtr openSessionBus() {
    BusPtr bus(sdbus::openBus(sdbus::BusKind::user).release());
    if (!bus) return nullptr;
    // Calls made without a timeout of their own (sd-bus's default is 25 s) take this one.
    if (sd_bus_set_method_call_timeout(bus.get(), callTimeoutUsec) < 0) return nullptr;
    return bus;
}

// The keymap Mutter gives its Wayland clients, read over a connection of our own.
struct LayoutWatch {
    WaylandConnection wayland;
    wl_seat* seat = nullptr;
    std::unique_ptr<SeatKeymap> keymap;

    explicit LayoutWatch(const std::string& name)
        : wayland(name, [this](uint32_t id, const char* interface, uint32_t version) {
              if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat)
                  seat = static_cast<wl_seat*>(wayland.bind(id, &wl_seat_interface, version, seatVersion));
          }) {
        // A compositor that does not answer costs the time of one call, not the queue for good: without
        // the keymap, characters are counted as untyped.
        const double deadline = monotonicSeconds() + callTimeoutSeconds;
        if (!wayland.roundtrip(deadline)) return;
        if (seat) keymap = std::make_unique<SeatKeymap>(seat);
        // One round trip for the seat's capabilities, one for the keymap of its keyboard.
        if (wayland.roundtrip(deadline)) wayland.roundtrip(deadline);
    }
    ~LayoutWatch() {
        keymap.reset();
        if (seat) wl_seat_destroy(seat);
    }
    LayoutWatch(const LayoutWatch&) = delete;
    LayoutWatch& operator=(const LayoutWatch&) = delete;

    // Reads a changed keymap, waiting up to timeoutMs for something to arrive unless `enough` already holds
    // after what was queued. False when the connection failed.
    bool read(int timeoutMs = 0, const std::function<bool()>& enough = {}) {
        return wayland.read(timeoutMs, enough);
    }

    // The first keymap may still be on its way (the seat gains its keyboard with the session's first key
    // event, a frame or so later): waits up to `seconds` for it.
    const LayoutKeys* waitForKeys(double seconds) {
        const double deadline = monotonicSeconds() + seconds;
        for (double left = seconds; !wayland.isLost() && !keys() && left > 0;
             left = deadline - monotonicSeconds())
            if (!read(static_cast<int>(std::ceil(left * 1000)), [this] { return keys() != nullptr; })) break;
        return keys();
    }

    const LayoutKeys* keys() const { return keymap ? keymap->keys() : nullptr; }
};

}  // namespace

struct MutterEventPoster::Session {
    sd_bus* bus = nullptr;  // the poster's, kept for the run
    // The unique bus name of the Mutter that made the session: calls go to it rather than to the well-known
    // name, so nothing meant for a session of an ended Mutter reaches the one that replaced it.
    std::string owner;
    std::string path;
    sdbus::SlotPtr closedSlot;
    sdbus::SlotPtr ownerSlot;
    bool isClosed = false;
    bool waitedForKeys = false;
    std::unique_ptr<LayoutWatch> layout;
    WheelSteps wheelSteps;
    double lastRead = 0;

    ~Session() {
        if (!isClosed && !path.empty()) call("Stop");
    }

    static int onClosed(sd_bus_message*, void* data, sd_bus_error*) {
        static_cast<Session*>(data)->isClosed = true;
        return 0;
    }

    // Only the Mutter that made the session leaving ends it: the signals of an earlier Mutter going and of
    // its successor arriving may still be queued when the session is made.
    static int onOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<Session*>(data);
        // Any client may send a signal of this shape straight to us; only the bus itself speaks for who
        // owns a name.
        if (!sdbus::isFromBusDaemon(message)) return 0;
        const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) >= 0 && oldOwner &&
            self->owner == oldOwner)
            self->isClosed = true;
        return 0;
    }

    // `unanswered` tells a Mutter that let a call time out from one that is not there.
    static std::unique_ptr<Session> open(sd_bus* bus, const std::string& waylandDisplay, bool* unanswered) {
        auto s = std::make_unique<Session>();
        s->bus = bus;
        // Mutter going away (a restart, the end of the desktop session) ends our session with it.
        const std::string ownerRule = std::string(
                                          "type='signal',sender='org.freedesktop.DBus',"
                                          "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                          "arg0='") +
                                      busName + "'";
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_match(bus, &slot, ownerRule.c_str(), onOwnerChanged, s.get()) < 0) return nullptr;
        s->ownerSlot.reset(slot);
        sd_bus_message* replied = nullptr;
        int r = sd_bus_call_method(bus, busName, managerPath, managerInterface, "CreateSession",
                                   sdbus::Error().get(), &replied, "");
        const sdbus::MessagePtr reply(replied);
        if (r == -ETIMEDOUT) *unanswered = true;
        if (r < 0) return nullptr;
        const char* path = nullptr;
        r = sd_bus_message_read(reply.get(), "o", &path);
        if (r >= 0 && path) s->path = path;
        if (const char* sender = sd_bus_message_get_sender(reply.get())) s->owner = sender;
        if (s->path.empty() || s->owner.empty()) return nullptr;
        if (sd_bus_match_signal(bus, &slot, s->owner.c_str(), s->path.c_str(), sessionInterface, "Closed",
                                onClosed, s.get()) < 0)
            return nullptr;
        s->closedSlot.reset(slot);
        if (!s->call("Start", unanswered)) {
            s->isClosed = true;
            return nullptr;
        }
        // Mutter adds a session's pointer and keyboard to the seat at their first event, and until then
        // applications have no pointer or keyboard to receive anything on: announce both with events that do
        // nothing (no motion; the key code no key has).
        s->notify("NotifyPointerMotionRelative", "dd", 0.0, 0.0);
        s->key(KEY_RESERVED, true);
        s->key(KEY_RESERVED, false);
        sd_bus_flush(bus);
        s->layout = std::make_unique<LayoutWatch>(waylandDisplay);
        s->lastRead = monotonicSeconds();
        return s;
    }

    // A call that waits for its answer; for the few that set the session up or down.
    bool call(const char* method, bool* unanswered = nullptr) {
        const sdbus::MessagePtr message = newCall(method);
        if (!message) return false;
        const int r = sd_bus_call(bus, message.get(), callTimeoutUsec, sdbus::Error().get(), nullptr);
        if (r == -ETIMEDOUT && unanswered) *unanswered = true;
        return r >= 0;
    }

    sdbus::MessagePtr newCall(const char* method) {
        sd_bus_message* message = nullptr;
        if (sd_bus_message_new_method_call(bus, &message, owner.c_str(), path.c_str(), sessionInterface,
                                           method) < 0)
            return nullptr;
        return sdbus::MessagePtr(message);
    }

    // Input goes out without waiting for Mutter's answer: a round trip per event would cap the rate, and the
    // answers say nothing an event could act on. What the socket cannot take yet is waited for, so a busy
    // Mutter slows posting down instead of piling events up in memory.
    template <typename... Args>
    void notify(const char* method, const char* signature, Args... args) {
        const sdbus::MessagePtr message = newCall(method);
        if (message && sd_bus_message_append(message.get(), signature, args...) >= 0 &&
            sdbus::callAsync(bus, message.get(), {}))
            sd_bus_flush(bus);
    }

    void key(uint32_t code, bool isDown) { notify("NotifyKeyboardKeycode", "ub", code, isDown ? 1 : 0); }
    void keysym(uint32_t sym, bool isDown) { notify("NotifyKeyboardKeysym", "ub", sym, isDown ? 1 : 0); }
    void button(uint32_t code, bool isDown) {
        notify("NotifyPointerButton", "ib", static_cast<int32_t>(code), isDown ? 1 : 0);
    }

    // Handles what arrived on the bus (a closed session, Mutter gone) and a changed layout, without waiting.
    void readEvents(double now, bool force = false) {
        if (!force && now - lastRead < eventReadInterval) return;
        lastRead = now;
        int r = 0;
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) isClosed = true;
        if (layout) layout->read();
    }
};

MutterEventPoster::MutterEventPoster(std::string waylandDisplay)
    : waylandDisplay_(std::move(waylandDisplay)) {
    live();
}

MutterEventPoster::~MutterEventPoster() {
    session_.reset();
    if (bus_) sd_bus_flush_close_unref(bus_);
}

bool MutterEventPoster::isOffered() {
    BusPtr bus = openSessionBus();
    if (!bus) return false;
    uint32_t types = 0;
    const int r = sd_bus_get_property_trivial(bus.get(), busName, managerPath, managerInterface,
                                              "SupportedDeviceTypes", sdbus::Error().get(), 'u', &types);
    return r >= 0 && (types & (keyboardDevice | pointerDevice)) == (keyboardDevice | pointerDevice);
}

bool MutterEventPoster::isConnected() {
    // Reads the bus first: a session of a Mutter that has ended is no connection.
    return live(true) != nullptr;
}

std::string MutterEventPoster::sessionPath() const {
    return session_ && !session_->isClosed ? session_->path : std::string();
}

MutterEventPoster::Session* MutterEventPoster::live(bool readNow) {
    if (session_) session_->readEvents(monotonicSeconds(), readNow);
    if (session_ && !session_->isClosed) return session_.get();
    const double now = monotonicSeconds();
    if (now - lastAttempt_ < retryInterval_) return nullptr;
    lastAttempt_ = now;
    session_.reset();
    // The bus connection outlives sessions; only a broken one is opened again.
    if (bus_ && sd_bus_is_open(bus_) <= 0) {
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }
    if (!bus_) bus_ = openSessionBus().release();
    if (!bus_) return nullptr;
    bool unanswered = false;
    session_ = Session::open(bus_, waylandDisplay_, &unanswered);
    // A hung Mutter is asked again only now and then; one that is merely away, soon.
    retryInterval_ = unanswered ? unansweredRetryInterval : reconnectInterval;
    // The call Mutter did not answer may still be answered later, to a session we never learned about.
    if (unanswered && bus_) {
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }
    return session_.get();
}

bool MutterEventPoster::canPost() {
    return session_ && !session_->isClosed;
}

int MutterEventPoster::watchedDescriptor() {
    return bus_ && session_ && !session_->isClosed ? sd_bus_get_fd(bus_) : -1;
}

void MutterEventPoster::readNews() {
    if (session_) session_->readEvents(monotonicSeconds(), true);
}

void MutterEventPoster::postMotion(const PointerMotion& motion) {
    Session* s = live();
    if (!s) return;
    if (motion.delta.x == 0 && motion.delta.y == 0) return;
    s->notify("NotifyPointerMotionRelative", "dd", motion.delta.x, motion.delta.y);
}

void MutterEventPoster::postButton(const ButtonEvent& event) {
    Session* s = live();
    if (!s) return;
    const uint32_t code = linuxButton(event.button);
    s->button(code, event.isDown);
}

void MutterEventPoster::postScroll(const ScrollEvent& event) {
    Session* s = live();
    if (!s) return;
    if (event.phase) {
        // A finger gesture scrolls by pixels; its end is a finish, so applications may scroll on kinetically.
        if (*event.phase == ScrollPhase::ended)
            s->notify("NotifyPointerAxis", "ddu", 0.0, 0.0, axisFinish | axisSourceFinger);
        else if (event.dx != 0 || event.dy != 0)
            s->notify("NotifyPointerAxis", "ddu", static_cast<double>(event.dx),
                      static_cast<double>(event.dy), axisSourceFinger);
        return;
    }
    const WheelSteps::Steps steps = s->wheelSteps.add(event.dx, event.dy);
    if (steps.down != 0)
        s->notify("NotifyPointerAxisDiscrete", "ui", verticalAxis, static_cast<int32_t>(steps.down));
    if (steps.right != 0)
        s->notify("NotifyPointerAxisDiscrete", "ui", horizontalAxis, static_cast<int32_t>(steps.right));
}

void MutterEventPoster::postKey(const KeyStroke& stroke) {
    Session* s = live();
    if (!s) return;
    const LinuxModifierKeys modifiers = linuxModifierKeys(stroke.modifiers);
    for (int i = 0; i < modifiers.count; ++i) s->key(modifiers.codes[i], true);
    s->key(linuxKey(stroke.key), true);
    s->key(linuxKey(stroke.key), false);
    for (int i = modifiers.count - 1; i >= 0; --i) s->key(modifiers.codes[i], false);
}

void MutterEventPoster::postGrapheme(const Grapheme& grapheme) {
    // Reads at once: a layout switched since the last read applies to this character.
    Session* s = live(true);
    // Without the compositor nothing is typed at all, keys included; only what its layout lacks is untyped.
    if (!s) return;
    const std::string& text = grapheme.utf8;
    int32_t offset = 0;
    UChar32 codePoint = 0;
    U8_NEXT(text.data(), offset, static_cast<int32_t>(text.size()), codePoint);
    // Right after a session is made the layout may not have arrived yet; waited for once per session, so a
    // compositor that never sends one does not slow every character down.
    const LayoutKeys* keys = nullptr;
    if (s->layout) {
        keys = s->layout->waitForKeys(s->waitedForKeys ? 0 : firstKeymapWait);
        s->waitedForKeys = true;
    }
    const LayoutKey* key = (codePoint >= 0 && static_cast<std::size_t>(offset) == text.size() && keys)
                               ? keys->find(codePoint)
                               : nullptr;
    if (!key) {
        ++untyped_;
        untypedCharactersChanged();
        return;
    }
    // Mutter finds the key and the level's modifiers of a key symbol in its current layout itself.
    s->keysym(key->keysym, true);
    s->keysym(key->keysym, false);
}

void MutterEventPoster::postMediaKey(MediaKey key) {
    Session* s = live();
    if (!s) return;
    s->key(linuxKey(key), true);
    s->key(linuxKey(key), false);
}

}  // namespace tovelo
