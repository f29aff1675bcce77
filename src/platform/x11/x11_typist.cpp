#include "platform/x11/x11_typist.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/text/code_points.hpp"
#include "platform/x11/x11_keycode_pool.hpp"
#include "platform/x11/x11_keymap.hpp"
#include "platform/x11/x11_keysyms.hpp"
#include "platform/x11/x11_quiet_errors.hpp"

namespace tovelo {
namespace {

constexpr double reconnectInterval = 1.0;      // seconds between attempts to reach a lost display
constexpr double idleLookInterval = 1.0;       // seconds between looks at the display while nothing is typed
constexpr std::size_t lookahead = 64;          // characters whose missing keys are bound together
constexpr std::size_t maxQueuedJobs = 100000;  // beyond this, a flood is dropped rather than kept
// Each lent keycode types a character at each of its levels: four where the keymap has a four-level type
// (plain, Shift, the third level's modifier, both), else two (plain and Shift).
constexpr int coreLentLevels = 2;

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

KeySym keysymOfSpecialKey(SpecialKey key) {
    switch (key) {
        case SpecialKey::returnKey:
            return XK_Return;
        case SpecialKey::tab:
            return XK_Tab;
        case SpecialKey::backspace:
            return XK_BackSpace;
        case SpecialKey::deleteForward:
            return XK_Delete;
        case SpecialKey::escape:
            return XK_Escape;
        case SpecialKey::left:
            return XK_Left;
        case SpecialKey::right:
            return XK_Right;
        case SpecialKey::up:
            return XK_Up;
        case SpecialKey::down:
            return XK_Down;
        case SpecialKey::home:
            return XK_Home;
        case SpecialKey::end:
            return XK_End;
        case SpecialKey::pageUp:
            return XK_Prior;
        case SpecialKey::pageDown:
            return XK_Next;
    }
    return NoSymbol;
}

KeySym keysymOfMediaKey(MediaKeyKind key) {
    switch (key) {
        case MediaKeyKind::playPause:
            return XF86XK_AudioPlay;
        case MediaKeyKind::next:
            return XF86XK_AudioNext;
        case MediaKeyKind::previous:
            return XF86XK_AudioPrev;
        case MediaKeyKind::volumeUp:
            return XF86XK_AudioRaiseVolume;
        case MediaKeyKind::volumeDown:
            return XF86XK_AudioLowerVolume;
        case MediaKeyKind::mute:
            return XF86XK_AudioMute;
    }
    return NoSymbol;
}

// What to press for one symbol: the keysyms a keymap may hold for it, and the one to lend a key to.
struct Wanted {
    std::vector<uint32_t> keysyms;
    uint32_t borrowed = 0;
};

Wanted wantedForKeysym(KeySym keysym) {
    return {{static_cast<uint32_t>(keysym)}, static_cast<uint32_t>(keysym)};
}

Wanted wantedForCodePoint(char32_t codePoint) {
    return {keysymsForCodePoint(codePoint), borrowedKeysymFor(codePoint)};
}

}  // namespace

// One connection to the display and what is known through it; lives on the typist's thread only.
struct X11Typist::Session {
    Session(const X11TypingOptions& options, std::function<bool(double)> pause,
            std::atomic<uint64_t>& untyped)
        : options(options), pause(std::move(pause)), untyped(untyped) {}

    const X11TypingOptions& options;
    const std::function<bool(double)> pause;  // false when the typist stops meanwhile
    std::atomic<uint64_t>& untyped;           // characters no key could be found or lent for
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

    unsigned int lentLevelModifiers(int level) const {
        if (lentType) return lentType->modifiers[static_cast<std::size_t>(std::clamp(level, 0, 3))];
        return level == 1 ? static_cast<unsigned int>(ShiftMask) : 0u;
    }

    int currentGroup(unsigned int& lockedModifiers) {
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
        lockedModifiers = state.locked_mods;
        return state.group;
    }

    // ---- Finding and lending keys ----

    // A key that types wanted in group now, from the keymap or among the keys already lent; a lent key's
    // use is noted when markUse is set.
    std::optional<X11KeyPlace> placeOf(const Wanted& wanted, int group, bool markUse) {
        for (uint32_t keysym : wanted.keysyms) {
            if (auto place = keymap.find(keysym, group,
                                         [this](int keycode) { return pool && pool->isSpare(keycode); }))
                return place;
        }
        if (!pool || wanted.borrowed == 0) return std::nullopt;
        const auto lease =
            markUse ? pool->acquire(wanted.borrowed, steadySeconds()) : pool->find(wanted.borrowed);
        if (!lease || (markUse && lease->needsBinding)) return std::nullopt;
        return X11KeyPlace{lease->keycode, lentLevelModifiers(lease->level)};
    }

    // Lends keys to keysyms in one change of the mapping, then lets applications read it. The first
    // required ones must be bound, waiting for a key to rest if need be; the rest only while keys are free.
    bool lend(const std::vector<uint32_t>& keysyms, std::size_t required) {
        if (!pool) return false;
        std::vector<int> changed;
        for (std::size_t i = 0; i < keysyms.size(); ++i) {
            if (pool->find(keysyms[i])) continue;
            std::optional<X11KeycodePool::Lease> lease;
            for (;;) {
                const double now = steadySeconds();
                lease = pool->acquire(keysyms[i], now);
                if (lease || i >= required) break;
                const double retryAt = pool->retryAt();
                if (!std::isfinite(retryAt)) return false;
                // Bind what is ready first, so the wait also lets applications read those.
                if (!changed.empty()) {
                    if (!bindRows(changed)) return false;
                    changed.clear();
                }
                if (!pause(std::max(0.0, retryAt - now))) return false;
            }
            if (!lease) break;
            if (lease->needsBinding &&
                std::find(changed.begin(), changed.end(), lease->keycode) == changed.end())
                changed.push_back(lease->keycode);
        }
        return changed.empty() || bindRows(changed);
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

    // False when the keys could not be bound: the keymap was replaced meanwhile (its four-level type is
    // gone), so the pool is given up and made again from the new keymap before anything is typed on it.
    bool bindRows(const std::vector<int>& keycodes) {
        if (!writeRows(keycodes)) {
            pool.reset();
            return false;
        }
        // Every client is told of the change before any later key press; give them time to read it.
        return pause(options.bindSettle);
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
        XTestFakeKeyEvent(display, static_cast<unsigned int>(keycode), down, CurrentTime);
    }

    // Presses place with the modifiers its level needs and held, releasing them in reverse.
    void tap(const X11KeyPlace& place, std::vector<int> held = {}) {
        for (unsigned int bit = ShiftMask; bit <= Mod5Mask; bit <<= 1) {
            if (!(place.modifiers & bit)) continue;
            const auto modifier = keymap.modifierKey(bit);
            if (modifier && std::find(held.begin(), held.end(), *modifier) == held.end())
                held.push_back(*modifier);
        }
        for (int modifier : held) press(modifier, true);
        press(place.keycode, true);
        press(place.keycode, false);
        for (auto it = held.rbegin(); it != held.rend(); ++it) press(*it, false);
    }

    // Types units (characters, each one or more symbols) in order, lending keys to what the layout lacks
    // together with what the characters after it (and upcoming ones) lack. The layout group and lock state
    // are read once for the lot. Text (isText) is typed with Caps Lock let go, and its characters that get no
    // key are counted.
    void type(const std::vector<std::vector<Wanted>>& units, const std::vector<Wanted>& upcoming,
              const std::vector<int>& held, bool isText) {
        refreshKeymap();
        if (!usable()) return;
        unsigned int locked = 0;
        const int group = currentGroup(locked);
        // Text arrives as written whatever the lock state: a locked Caps Lock is let go around it.
        std::optional<X11KeyPlace> capsLock;
        if (isText && (locked & LockMask)) capsLock = keymap.find(XK_Caps_Lock, group, {});
        if (capsLock) tap(*capsLock);
        for (std::size_t i = 0; i < units.size(); ++i) {
            bool typedWhole = true;
            for (std::size_t k = 0; k < units[i].size(); ++k) {
                const Wanted& w = units[i][k];
                if (w.borrowed != 0 && !placeOf(w, group, false)) {
                    // This symbol must have a key; the ones after it get one too while keys are free.
                    std::vector<uint32_t> missing = {w.borrowed};
                    auto consider = [&](const Wanted& next) {
                        if (missing.size() <= lookahead && next.borrowed != 0 &&
                            !placeOf(next, group, false) &&
                            std::find(missing.begin(), missing.end(), next.borrowed) == missing.end())
                            missing.push_back(next.borrowed);
                    };
                    for (std::size_t m = k + 1; m < units[i].size(); ++m) consider(units[i][m]);
                    for (std::size_t j = i + 1; j < units.size(); ++j)
                        for (const Wanted& next : units[j]) consider(next);
                    for (const Wanted& next : upcoming) consider(next);
                    if (!lend(missing, 1)) {
                        typedWhole = false;
                        break;
                    }
                }
                if (const auto place = placeOf(w, group, true)) {
                    tap(*place, held);
                    // A lent key's rest counts from now: its press must not wait in our buffer meanwhile.
                    if (pool && pool->isSpare(place->keycode)) XFlush(display);
                } else {
                    typedWhole = false;
                }
            }
            if (!usable()) break;
            // Skipped for want of a key, not of a display: the user is told.
            if (isText && !typedWhole) untyped.fetch_add(1, std::memory_order_relaxed);
        }
        if (capsLock && usable()) tap(*capsLock);
        if (usable()) XFlush(display);
    }

    // Types jobs: a run of characters, or one key or media key.
    void typeJobs(const std::vector<Job>& jobs, const std::vector<Wanted>& upcoming) {
        if (jobs.empty()) return;
        if (std::holds_alternative<Grapheme>(jobs.front())) {
            std::vector<std::vector<Wanted>> units;
            for (const Job& job : jobs) {
                const auto* grapheme = std::get_if<Grapheme>(&job);
                if (!grapheme) continue;
                // A character of several code points is typed as its code points in order.
                std::vector<Wanted> wanted;
                for (char32_t point : text::codePoints(grapheme->utf8))
                    wanted.push_back(wantedForCodePoint(point));
                units.push_back(std::move(wanted));
            }
            type(units, upcoming, {}, true);
            return;
        }
        for (const Job& job : jobs) typeJob(job);
    }

    void typeJob(const Job& job) {
        if (const auto* stroke = std::get_if<KeyStroke>(&job)) {
            const KeySym keysym = keysymOfSpecialKey(stroke->key);
            if (keysym == NoSymbol) return;
            refreshKeymap();
            if (!usable()) return;
            // X events carry no flags: the modifiers are keys pressed around the key.
            std::vector<int> held;
            const std::pair<uint8_t, KeySym> modifierKeys[] = {{ModifierSet::shift, XK_Shift_L},
                                                               {ModifierSet::control, XK_Control_L},
                                                               {ModifierSet::alt, XK_Alt_L},
                                                               {ModifierSet::super, XK_Super_L}};
            unsigned int locked = 0;
            const int group = currentGroup(locked);
            for (const auto& [bit, modifierKeysym] : modifierKeys) {
                if (!stroke->modifiers.has(bit)) continue;
                const auto modifier = keymap.find(static_cast<uint32_t>(modifierKeysym), group, {});
                if (modifier && modifier->modifiers == 0) held.push_back(modifier->keycode);
            }
            type({{wantedForKeysym(keysym)}}, {}, held, false);
        } else if (const auto* media = std::get_if<MediaKeyKind>(&job)) {
            const KeySym keysym = keysymOfMediaKey(*media);
            if (keysym != NoSymbol) type({{wantedForKeysym(keysym)}}, {}, {}, false);
        }
    }
};

X11Typist::X11Typist(std::string displayName, X11TypingOptions options)
    : displayName_(std::move(displayName)), options_(options) {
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
    thread_.join();
}

void X11Typist::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || jobs_.size() >= maxQueuedJobs) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void X11Typist::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return stopping_ || (jobs_.empty() && !busy_); });
}

void X11Typist::restoreKeymap() {
    std::unique_lock lock(mutex_);
    restoreWanted_ = true;
    wake_.notify_all();
    idle_.wait(lock, [this] { return stopping_ || (!restoreWanted_ && jobs_.empty() && !busy_); });
}

bool X11Typist::pause(double seconds) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

void X11Typist::run(std::promise<void>* started) {
    Session session(
        options_, [this](double seconds) { return pause(seconds); }, untyped_);
    connected_ = session.open(displayName_);
    double lastAttempt = steadySeconds();
    started->set_value();

    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!session.usable()) {
            connected_ = false;
            // Events that cannot be delivered are dropped.
            jobs_.clear();
            restoreWanted_ = false;
            busy_ = false;
            idle_.notify_all();
            const double now = steadySeconds();
            if (now - lastAttempt >= reconnectInterval) {
                lastAttempt = now;
                lock.unlock();
                session.close();
                const bool reached = session.open(displayName_);
                lock.lock();
                connected_ = reached;
                if (reached) continue;
            }
            wake_.wait_for(lock, std::chrono::duration<double>(reconnectInterval));
            continue;
        }
        if (jobs_.empty()) {
            busy_ = false;
            const double now = steadySeconds();
            if (restoreWanted_ || now >= session.restoreAt()) {
                lock.unlock();
                session.restore();
                lock.lock();
                restoreWanted_ = false;
                continue;
            }
            idle_.notify_all();
            const double wait = std::min(idleLookInterval, session.restoreAt() - now);
            if (wake_.wait_for(lock, std::chrono::duration<double>(wait)) == std::cv_status::timeout) {
                // Keymap news and a lost connection are noticed while idle too.
                lock.unlock();
                session.drainEvents();
                lock.lock();
            }
            continue;
        }
        busy_ = true;
        // A run of characters is typed together (one look at the layout and lock state for all of them).
        std::vector<Job> batch;
        batch.push_back(std::move(jobs_.front()));
        jobs_.pop_front();
        if (std::holds_alternative<Grapheme>(batch.front())) {
            while (!jobs_.empty() && batch.size() < lookahead &&
                   std::holds_alternative<Grapheme>(jobs_.front())) {
                batch.push_back(std::move(jobs_.front()));
                jobs_.pop_front();
            }
        }
        std::vector<Wanted> upcoming;
        for (std::size_t i = 0; i < jobs_.size() && i < lookahead; ++i)
            if (const auto* grapheme = std::get_if<Grapheme>(&jobs_[i]))
                for (char32_t point : text::codePoints(grapheme->utf8))
                    upcoming.push_back(wantedForCodePoint(point));
        lock.unlock();
        session.typeJobs(batch, upcoming);
        lock.lock();
        connected_ = session.usable();
    }
    lock.unlock();
    session.close();
    idle_.notify_all();
}

}  // namespace tovelo
