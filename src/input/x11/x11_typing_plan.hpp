// What to press, and which spare keycodes to bind first, to type characters on an X keymap. Typing goes in
// rounds: a round binds every character it needs that the layout lacks to spare keycodes in one change of
// the mapping, and after one pause for applications to read it, presses all of its keys. A round ends
// where a character needs a spare keycode and none has rested long enough; the next one starts there.
// Nothing here talks to a display, so the rules are checked against a keymap made up in a test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "input/x11/x11_keycode_pool.hpp"
#include "input/x11/x11_keymap.hpp"

namespace tovelo {

// One symbol to type: the keysyms a keymap may hold for it, and the one to lend a key to (0: none).
struct X11Symbol {
    std::vector<uint32_t> keysyms;
    uint32_t borrowed = 0;
};

X11Symbol symbolForCodePoint(char32_t codePoint);
X11Symbol symbolForKeysym(uint32_t keysym);

// A key press, with the modifier keys held around it (pressed in order, released in reverse).
struct X11Press {
    int keycode = 0;
    std::vector<int> held;
    friend bool operator==(const X11Press&, const X11Press&) = default;
};

// Text arrives as written whatever the lock state: with Caps Lock among lockedModifiers, the key to tap
// before the text (letting it go) and after it (locking it again).
std::optional<X11Press> capsLockAroundText(const X11KeyLookup& keymap, int group,
                                           unsigned int lockedModifiers);

struct X11TypingRound {
    // Spare keycodes whose rows the pool changed: written in one change, then a pause, before any press.
    std::vector<int> rebound;
    std::vector<X11Press> presses;
    // The lent slots (keycode, level) among the presses: their rest counts from when they were pressed.
    std::vector<std::pair<int, int>> lentUses;
    // Characters finished in this round of which a symbol got no key.
    std::size_t untyped = 0;
    // When the round stopped for a slot to rest: the time to plan the next round at.
    std::optional<double> retryAt;
};

class X11TypingPlan {
  public:
    // Characters, each one or more symbols typed in order; held: keys held around every press.
    explicit X11TypingPlan(std::vector<std::vector<X11Symbol>> characters, std::vector<int> held = {});

    bool finished() const { return character_ >= characters_.size(); }
    // More characters to type after the ones given.
    void append(std::vector<std::vector<X11Symbol>> characters);

    // Plans the next round at now in group. Keys of the layout come first; a symbol it lacks gets a slot
    // of pool (none: the rest of its character stays untyped), pressed with lentModifiers of the slot's
    // level. Spare keycodes of the pool are never taken from the layout.
    X11TypingRound next(const X11KeyLookup& keymap, X11KeycodePool* pool,
                        const std::array<unsigned int, 4>& lentModifiers, int group, double now);
    // Plans on into round (unless it stopped for a slot to rest): characters appended since join it.
    void planInto(X11TypingRound& round, const X11KeyLookup& keymap, X11KeycodePool* pool,
                  const std::array<unsigned int, 4>& lentModifiers, int group, double now);

    // Where the plan stands, to plan a round again (after its keys could not be bound).
    struct Position {
        std::size_t character = 0;
        std::size_t symbol = 0;
        bool whole = true;
    };
    Position position() const { return {character_, symbol_, whole_}; }
    void rewind(const Position& position);

  private:
    std::vector<std::vector<X11Symbol>> characters_;
    std::vector<int> held_;
    std::size_t character_ = 0;
    std::size_t symbol_ = 0;
    bool whole_ = true;  // every symbol of the current character so far had a key
};

}  // namespace tovelo
