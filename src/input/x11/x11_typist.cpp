#include "input/x11/x11_typist.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "input/events/key_codes.hpp"
#include "input/x11/x11_keycode_pool.hpp"
#include "input/x11/x11_keymap.hpp"
#include "input/x11/x11_quiet_errors.hpp"
#include "input/x11/x11_typing_plan.hpp"
#include "platform/dispatch/clock.hpp"
#include "platform/text/code_points.hpp"

namespace tovelo {
namespace {

constexpr double reconnectInterval = 1.0;      // seconds at least between attempts to reach a lost display
constexpr std::size_t maxBatch = 256;          // characters typed with one look at the layout and lock state
constexpr std::size_t maxQueuedJobs = 100000;  // beyond this, a flood is dropped rather than kept
// Each lent keycode types a character at each of its levels: four where the keymap has a four-level type
// (plain, Shift, the third level's modifier, both), else two (plain and Shift).
constexpr int coreLentLevels = 2;

}  // namespace

// One connection to the display and what is known through it; lives on the typist's thread only.
struct X11Typist::Session {
    using Characters = std::vector<std::vector<char32_t>>;

    Session(const X11TypingOptions& options, std::function<bool(double)> pause,
            std::function<Characters(std::size_t)> takeCharacters, std::atomic<uint64_t>& untyped)
        : options(options),
          pause(std::move(pause)),
          takeCharacters(std::move(takeCharacters)),
          untyped(untyped) {}

    const X11TypingOptions& options;
    const std::function<bool(double)> pause;  // false when the typist stops meanwhile
    // Takes up to so many characters queued next (none when a key or media key comes first).
    const std::function<Characters(std::size_t)> takeCharacters;
    std::atomic<uint64_t>& untyped;   // characters no key could be found or lent for
    std::function<void()> onUntyped;  // told after untyped grew
    Display* display = nullptr;
    bool lost = false;
    int xkbEventBase = -1;
    X11Keymap keymap;
    bool keymapDirty = true;
    std::unique_ptr<X11KeycodePool> pool;
    std::optional<X11FourLevelType> lentType;  // the type of lent keycodes; nothing: two core levels

    static void onConnectionLost(Display*, void* self) { static_cast<Session*>(self)->lost = true; }

    bool usable() const { return display && !lost; }

    bool open(const std::string& name) {
        installQuietX11ErrorHandlers();
        std::lock_guard extensions(x11ExtensionMutex());
        display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
        if (!display) return false;
        lost = false;
        XSetIOErrorExitHandler(display, &Session::onConnectionLost, this);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        int opcode = 0, xkbError = 0;
        int xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
        if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) ||
            !XkbQueryExtension(display, &opcode, &xkbEventBase, &xkbError, &xkbMajor, &xkbMinor)) {
            close();
            return false;
        }
        // Our synthetic keys must not be held back by another client's server grab.
        XTestGrabControl(display, True);
        constexpr unsigned int keymapEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(display, XkbUseCoreKbd, keymapEvents, keymapEvents);
        pool.reset();
        keymapDirty = true;
        refreshKeymap();
        if (!keymap.isLoaded()) close();
        return usable();
    }

    void close() {
        if (!display) return;
        std::lock_guard extensions(x11ExtensionMutex());
        if (usable()) {
            restore();
            XSync(display, False);
        }
        XCloseDisplay(display);
        display = nullptr;
        pool.reset();
    }

    // ---- The keymap ----

    void drainEvents() {
        while (usable() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                keymapDirty = true;
            } else if (event.type == xkbEventBase) {
                keymapDirty = true;
            }
        }
    }

    // Whether fresh differs from what we know in more than the keycodes we lent: then someone else changed
    // the mapping (a new layout), our bindings went with the old one, and the spare keycodes are new.
    bool changedElsewhere(const X11Keymap& fresh) const {
        if (!pool || fresh.minKeycode() != keymap.minKeycode() || fresh.maxKeycode() != keymap.maxKeycode())
            return true;
        for (int keycode = fresh.minKeycode(); keycode <= fresh.maxKeycode(); ++keycode) {
            if (pool->isSpare(keycode)) {
                // The server may fill a level we left empty (the capital of a letter): only ours count.
                // A spare we left empty must stay empty.
                const auto row = pool->rowOf(keycode);
                const auto levels = fresh.firstGroupLevels(keycode);
                const bool lent = std::any_of(row.begin(), row.end(), [](uint32_t k) { return k != 0; });
                for (std::size_t level = 0; level < std::max(row.size(), levels.size()); ++level) {
                    const uint32_t ours = level < row.size() ? row[level] : 0;
                    const uint32_t found = level < levels.size() ? levels[level] : 0;
                    if (lent ? (ours != 0 && ours != found) : found != 0) return true;
                }
            } else if (fresh.coreLevels(keycode) != keymap.coreLevels(keycode)) {
                return true;
            }
        }
        return false;
    }

    void refreshKeymap() {
        drainEvents();
        if (!keymapDirty || !usable()) return;
        keymapDirty = false;
        X11Keymap fresh;
        if (!fresh.load(display)) return;
        bool replaced = changedElsewhere(fresh);
        keymap = std::move(fresh);
        // A new modifier map may move the third level to another modifier while every key stays: lent keys
        // are then pressed with the new one. Without a four-level type any more, they start over.
        if (!replaced && lentType) {
            lentType = keymap.fourLevelType();
            replaced = !lentType;
        }
        if (!replaced) return;
        auto spares = keymap.spareKeycodes();
        if (options.maxSpareKeycodes > 0 && spares.size() > options.maxSpareKeycodes)
            spares.resize(options.maxSpareKeycodes);
        // Four characters per keycode make four times the slots, so far fewer of them wait to rest.
        lentType = keymap.fourLevelType();
        pool = std::make_unique<X11KeycodePool>(std::move(spares), lentType ? 4 : coreLentLevels,
                                                options.quietTime);
    }

    // The modifiers that select each level of a lent keycode.
    std::array<unsigned int, 4> lentModifiers() const {
        if (lentType) return lentType->modifiers;
        return {0u, static_cast<unsigned int>(ShiftMask), 0u, 0u};
    }

    int currentGroup(unsigned int& lockedModifiers) {
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
        lockedModifiers = state.locked_mods;
        return state.group;
    }

    // Writes the rows of keycodes as the pool has them (all zeros empty a keycode); false when they could
    // not be written.
    bool writeRows(const std::vector<int>& keycodes) {
        if (keycodes.empty()) return true;
        keymapDirty = true;
        if (lentType) {
            std::vector<std::pair<int, std::vector<uint32_t>>> rows;
            for (int keycode : keycodes) rows.emplace_back(keycode, pool->rowOf(keycode));
            // One change of the mapping for the lot: each application reads the keymap once, not per key.
            return writeFourLevelKeys(display, rows);
        } else {
            for (int keycode : keycodes) {
                const auto row = pool->rowOf(keycode);
                KeySym syms[coreLentLevels] = {row[0], row[1]};
                XChangeKeyboardMapping(display, keycode, coreLentLevels, syms, 1);
            }
            XSync(display, False);
        }
        return true;
    }

    void restore() {
        // A keymap someone else loaded meanwhile took our bindings with it: nothing of it is ours to empty.
        refreshKeymap();
        if (!pool || !usable()) return;
        writeRows(pool->takeBindings());
        XFlush(display);
    }

    double restoreAt() const {
        if (!pool || !pool->hasBindings()) return std::numeric_limits<double>::infinity();
        // Giving a keycode back is a change of its binding too: never sooner than a rebinding.
        return pool->lastUse() + std::max(options.restoreDelay, options.quietTime);
    }

    // ---- Pressing ----

    void press(int keycode, bool down) {
        std::lock_guard extensions(x11ExtensionMutex());
        XTestFakeKeyEvent(display, static_cast<unsigned int>(keycode), down, CurrentTime);
    }

    void tap(const X11Press& key) {
        for (int modifier : key.held) press(modifier, true);
        press(key.keycode, true);
        press(key.keycode, false);
        for (auto it = key.held.rbegin(); it != key.held.rend(); ++it) press(*it, false);
    }

    // Types plan in rounds: binds what a round lends in one change of the mapping, lets applications read
    // it, presses the round's keys, and waits where a round stopped for a spare keycode to rest. For text
    // (isText), characters queued meanwhile join the plan while it has room, Caps Lock is let go around it,
    // and characters that get no key are counted.
    void type(X11TypingPlan& plan, std::size_t room, bool isText) {
        refreshKeymap();
        if (!usable()) return;
        unsigned int locked = 0;
        const int group = currentGroup(locked);
        std::optional<X11Press> capsLock;
        if (isText) capsLock = capsLockAroundText(keymap, group, locked);
        if (capsLock) tap(*capsLock);
        while (!plan.finished() && usable()) {
            const auto start = plan.position();
            // One time for the whole round: a slot it takes is never taken again within it.
            const double now = monotonicSeconds();
            X11TypingRound round;
            for (;;) {
                plan.planInto(round, keymap, pool.get(), lentModifiers(), group, now);
                // Characters that arrived while this round was planned are bound with it.
                if (!isText || round.retryAt || room == 0) break;
                auto more = takeCharacters(room);
                if (more.empty()) break;
                room -= more.size();
                plan.append(symbolsOf(more));
            }
            if (!round.rebound.empty()) {
                if (!writeRows(round.rebound)) {
                    // The keymap was replaced meanwhile (its four-level type is gone): the pool is given up
                    // and made again from the new keymap for the next characters; these go without it.
                    pool.reset();
                    plan.rewind(start);
                    continue;
                }
                // Every client is told of the change before any later key press; give them time to read it.
                if (!pause(options.bindSettle)) break;
            }
            for (const X11Press& key : round.presses) tap(key);
            XFlush(display);
            // A lent key's rest counts from its press, which has left our buffer by now.
            if (pool && !round.lentUses.empty()) {
                const double pressed = monotonicSeconds();
                for (const auto& [keycode, level] : round.lentUses) pool->noteUse(keycode, level, pressed);
            }
            // Skipped for want of a key, not of a display: the user is told.
            if (isText && usable() && round.untyped > 0) {
                untyped.fetch_add(round.untyped, std::memory_order_relaxed);
                if (onUntyped) onUntyped();
            }
            if (round.retryAt && !pause(std::max(0.0, *round.retryAt - monotonicSeconds()))) break;
        }
        if (capsLock && usable()) tap(*capsLock);
        if (usable()) XFlush(display);
    }

    static std::vector<std::vector<X11Symbol>> symbolsOf(const Characters& characters) {
        std::vector<std::vector<X11Symbol>> symbols;
        symbols.reserve(characters.size());
        for (const auto& points : characters) {
            // A character of several code points is typed as its code points in order.
            std::vector<X11Symbol>& character = symbols.emplace_back();
            character.reserve(points.size());
            for (char32_t point : points) character.push_back(symbolForCodePoint(point));
        }
        return symbols;
    }

    // Types characters, with those queued behind them while there is room.
    void typeCharacters(Characters characters, std::size_t room) {
        X11TypingPlan plan(symbolsOf(characters));
        type(plan, room, true);
    }

    void typeStroke(const KeyStroke& stroke) {
        const KeySym keysym = keyCodes(stroke.key).keysym;
        if (keysym == NoSymbol) return;
        refreshKeymap();
        if (!usable()) return;
        // X events carry no flags: the modifiers are keys pressed around the key.
        std::vector<int> held;
        unsigned int locked = 0;
        const int group = currentGroup(locked);
        for (const ModifierKey& key : modifierKeys) {
            if (!stroke.modifiers.contains(key.modifier)) continue;
            const auto modifier = keymap.find(key.codes.keysym, group, {});
            if (modifier && modifier->modifiers == 0) held.push_back(modifier->keycode);
        }
        X11TypingPlan plan({{symbolForKeysym(static_cast<uint32_t>(keysym))}}, std::move(held));
        type(plan, 0, false);
    }

    void typeMediaKey(MediaKey key) {
        const KeySym keysym = keyCodes(key).keysym;
        if (keysym == NoSymbol) return;
        X11TypingPlan plan({{symbolForKeysym(static_cast<uint32_t>(keysym))}});
        type(plan, 0, false);
    }
};

X11Typist::X11Typist(std::string displayName, X11TypingOptions options, std::function<void()> onUntyped)
    : displayName_(std::move(displayName)),
      options_(options),
      onUntyped_(std::move(onUntyped)),
      news_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Connect before returning, so a poster made for a reachable display is connected at once.
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] { run(&started); });
    ready.wait();
}

X11Typist::~X11Typist() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    nudge();
    thread_.join();
    if (news_ >= 0) close(news_);
}

void X11Typist::nudge() {
    const uint64_t one = 1;
    [[maybe_unused]] auto ignored = write(news_, &one, sizeof one);
}

void X11Typist::reconnect() {
    {
        std::lock_guard lock(mutex_);
        reconnectWanted_ = true;
    }
    nudge();
}

void X11Typist::waitForNews(std::unique_lock<std::mutex>& lock, int display, double seconds) {
    std::array<pollfd, 2> fds{{{news_, POLLIN, 0}, {display, POLLIN, 0}}};
    const int timeout = std::isinf(seconds) ? -1 : static_cast<int>(std::ceil(std::max(0.0, seconds) * 1000));
    lock.unlock();
    poll(fds.data(), display >= 0 ? 2 : 1, timeout);
    uint64_t count = 0;
    [[maybe_unused]] auto ignored = read(news_, &count, sizeof count);
    lock.lock();
}

void X11Typist::post(Job job) {
    Queued queued;
    if (const auto* grapheme = std::get_if<Grapheme>(&job))
        queued = text::codePoints(grapheme->utf8);
    else if (const auto* stroke = std::get_if<KeyStroke>(&job))
        queued = *stroke;
    else
        queued = std::get<MediaKey>(job);
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || jobs_.size() >= maxQueuedJobs) return;
        jobs_.push_back(std::move(queued));
    }
    wake_.notify_one();
    nudge();
}

void X11Typist::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return stopping_ || (jobs_.empty() && !busy_); });
}

void X11Typist::restoreKeymap() {
    std::unique_lock lock(mutex_);
    restoreWanted_ = true;
    wake_.notify_all();
    nudge();
    idle_.wait(lock, [this] { return stopping_ || (!restoreWanted_ && jobs_.empty() && !busy_); });
}

bool X11Typist::pause(double seconds) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

void X11Typist::run(std::promise<void>* started) {
    // Characters queued next, taken while typing goes on so that they are bound together with those before.
    const auto takeCharacters = [this](std::size_t most) {
        Session::Characters taken;
        std::lock_guard lock(mutex_);
        while (!stopping_ && taken.size() < most && !jobs_.empty()) {
            auto* points = std::get_if<std::vector<char32_t>>(&jobs_.front());
            if (!points) break;
            taken.push_back(std::move(*points));
            jobs_.pop_front();
        }
        return taken;
    };
    Session session(
        options_, [this](double seconds) { return pause(seconds); }, takeCharacters, untyped_);
    session.onUntyped = onUntyped_;
    connected_ = session.open(displayName_);
    double lastAttempt = monotonicSeconds();
    started->set_value();

    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!session.usable()) {
            connected_ = false;
            // Only something that wants the display tries to reach it again: nothing retries on a timer.
            const bool wanted = !jobs_.empty() || restoreWanted_ || reconnectWanted_;
            reconnectWanted_ = false;
            const double now = monotonicSeconds();
            if (wanted && now - lastAttempt >= reconnectInterval) {
                lastAttempt = now;
                lock.unlock();
                session.close();
                const bool reached = session.open(displayName_);
                lock.lock();
                connected_ = reached;
                if (reached) continue;
            }
            // Events that cannot be delivered are dropped.
            jobs_.clear();
            restoreWanted_ = false;
            busy_ = false;
            idle_.notify_all();
            if (!stopping_ && !reconnectWanted_)
                waitForNews(lock, -1, std::numeric_limits<double>::infinity());
            continue;
        }
        if (jobs_.empty()) {
            busy_ = false;
            reconnectWanted_ = false;
            const double now = monotonicSeconds();
            if (restoreWanted_ || now >= session.restoreAt()) {
                lock.unlock();
                session.restore();
                lock.lock();
                restoreWanted_ = false;
                continue;
            }
            idle_.notify_all();
            // Keymap news and the end of the connection arrive on its socket: read what came, then sleep
            // until more comes, a job is posted or lent keycodes are due back.
            lock.unlock();
            session.drainEvents();
            const int socket = session.usable() ? ConnectionNumber(session.display) : -1;
            lock.lock();
            if (stopping_ || !jobs_.empty() || restoreWanted_ || socket < 0) continue;
            waitForNews(lock, socket, session.restoreAt() - now);
            continue;
        }
        busy_ = true;
        Queued job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        if (auto* points = std::get_if<std::vector<char32_t>>(&job)) {
            // A run of characters is typed together (one look at the layout and lock state for all of them).
            Session::Characters characters;
            characters.push_back(std::move(*points));
            session.typeCharacters(std::move(characters), maxBatch - 1);
        } else if (const auto* stroke = std::get_if<KeyStroke>(&job)) {
            session.typeStroke(*stroke);
        } else {
            session.typeMediaKey(std::get<MediaKey>(job));
        }
        lock.lock();
        connected_ = session.usable();
    }
    lock.unlock();
    session.close();
    idle_.notify_all();
}

}  // namespace tovelo
