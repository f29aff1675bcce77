// Types keys, text and media keys on an X display from a thread and a connection of its own, in the order
// they were posted. Typing may have to wait (for the keymap to settle, or for a spare keycode to rest), and
// that wait must never hold the caller. Characters the keymap lacks in the current layout are typed on
// spare keycodes lent to them; keymap changes made by others (a new layout, setxkbmap) are followed as the
// connection announces them. While idle the thread sleeps until a job, the connection's news or a lent
// keycode's due return: nothing wakes it on a timer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "input/events/event_vocabulary.hpp"

namespace tovelo {

struct X11TypingOptions {
    // Seconds a lent keycode keeps its character after its last use before it may take another: an
    // application still reading a key press of the old character must find the old mapping. Applications
    // read a change within a few hundredths of a second once changes come in batches; a second leaves
    // a wide margin for a busy machine (no character lost in 80 runs of 200 characters on a loaded one).
    double quietTime = 1.0;
    // Seconds without typing after which lent keycodes are emptied again (never less than quietTime).
    double restoreDelay = 10.0;
    // Seconds between binding characters to keycodes and pressing them, so applications have read the
    // new mapping before its first key press arrives.
    double bindSettle = 0.05;
    // At most this many spare keycodes are lent (0: all there are).
    std::size_t maxSpareKeycodes = 0;
};

class X11Typist {
  public:
    using Job = std::variant<KeyStroke, Grapheme, MediaKey>;

    // An empty name means the DISPLAY environment variable.
    // onUntyped is called on the typist's thread whenever characters were skipped for want of a key.
    X11Typist(std::string displayName, X11TypingOptions options, std::function<void()> onUntyped = {});
    ~X11Typist();
    X11Typist(const X11Typist&) = delete;
    X11Typist& operator=(const X11Typist&) = delete;

    // Queues a job and returns at once.
    void post(Job job);
    // Returns once every job posted before has been typed (or dropped for want of a display).
    void waitUntilIdle();
    // Empties lent keycodes now, once the queue is idle.
    void restoreKeymap();
    // Tries to reach a display that went away, without waiting for the attempt. Otherwise only a posted job
    // tries.
    void reconnect();
    bool isConnected() const { return connected_.load(std::memory_order_relaxed); }
    // Characters skipped because neither the keymap nor a spare keycode could type them.
    uint64_t untypedCharacters() const { return untyped_.load(std::memory_order_relaxed); }

  private:
    struct Session;
    // A queued job, with a character's code points decoded once, when it is posted.
    using Queued = std::variant<KeyStroke, std::vector<char32_t>, MediaKey>;
    void run(std::promise<void>* started);
    // Waits seconds on the typist's thread; false when the typist is stopping.
    bool pause(double seconds);
    // Wakes the typist's thread from waitForNews.
    void nudge();
    // Sleeps, with the lock released, until nudged, the display's socket (-1: none) is readable or seconds
    // (infinity: no limit) have passed.
    void waitForNews(std::unique_lock<std::mutex>& lock, int display, double seconds);

    const std::string displayName_;
    const X11TypingOptions options_;
    const std::function<void()> onUntyped_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Queued> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    bool restoreWanted_ = false;
    bool reconnectWanted_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<uint64_t> untyped_{0};
    const int news_;  // an eventfd: a job, a stop or a wish to reconnect
    std::thread thread_;
};

}  // namespace tovelo
