#include "input/x11/x11_typing_plan.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "input/x11/x11_keysyms.hpp"

namespace tovelo {

X11Symbol symbolForCodePoint(char32_t codePoint) {
    X11Symbol symbol{keysymsForCodePoint(codePoint), 0};
    // The last keysym is the one every toolkit reads.
    if (!symbol.keysyms.empty()) symbol.borrowed = symbol.keysyms.back();
    return symbol;
}

X11Symbol symbolForKeysym(uint32_t keysym) {
    return {{keysym}, keysym};
}

std::optional<X11Press> capsLockAroundText(const X11KeyLookup& keymap, int group,
                                           unsigned int lockedModifiers) {
    if (!(lockedModifiers & LockMask)) return std::nullopt;
    const auto place = keymap.find(XK_Caps_Lock, group, {});
    if (!place) return std::nullopt;
    return X11Press{place->keycode, {}};
}

X11TypingPlan::X11TypingPlan(std::vector<std::vector<X11Symbol>> characters, std::vector<int> held)
    : characters_(std::move(characters)), held_(std::move(held)) {}

void X11TypingPlan::rewind(const Position& position) {
    character_ = position.character;
    symbol_ = position.symbol;
    whole_ = position.whole;
}

void X11TypingPlan::append(std::vector<std::vector<X11Symbol>> characters) {
    characters_.insert(characters_.end(), std::make_move_iterator(characters.begin()),
                       std::make_move_iterator(characters.end()));
}

X11TypingRound X11TypingPlan::next(const X11KeyLookup& keymap, X11KeycodePool* pool,
                                   const std::array<unsigned int, 4>& lentModifiers, int group, double now) {
    X11TypingRound round;
    planInto(round, keymap, pool, lentModifiers, group, now);
    return round;
}

void X11TypingPlan::planInto(X11TypingRound& round, const X11KeyLookup& keymap, X11KeycodePool* pool,
                             const std::array<unsigned int, 4>& lentModifiers, int group, double now) {
    if (round.retryAt) return;
    // The key of each real modifier, looked up once a round: index i is the modifier bit 1 << i.
    std::array<std::optional<std::optional<int>>, 8> modifierKeys;
    const auto pressOf = [&](const X11KeyPlace& place) {
        X11Press press{place.keycode, held_};
        for (std::size_t bit = 0; bit < modifierKeys.size(); ++bit) {
            if (!(place.modifiers & (1u << bit))) continue;
            auto& key = modifierKeys[bit];
            if (!key) key = keymap.modifierKey(1u << bit);
            if (*key && std::find(press.held.begin(), press.held.end(), **key) == press.held.end())
                press.held.push_back(**key);
        }
        return press;
    };
    const auto isSpare = [pool](int keycode) { return pool && pool->isSpare(keycode); };

    while (character_ < characters_.size()) {
        const auto& symbols = characters_[character_];
        while (symbol_ < symbols.size()) {
            const X11Symbol& symbol = symbols[symbol_];
            std::optional<X11KeyPlace> place;
            for (uint32_t keysym : symbol.keysyms)
                if ((place = keymap.find(keysym, group, isSpare))) break;
            if (!place && symbol.borrowed != 0) {
                const auto lease = pool ? pool->acquire(symbol.borrowed, now) : std::nullopt;
                if (!lease) {
                    const double retryAt = pool ? pool->retryAt() : INFINITY;
                    if (std::isfinite(retryAt)) {
                        // Every slot is resting: this symbol starts the next round.
                        round.retryAt = retryAt;
                        return;
                    }
                    // Nothing can be lent at all: the rest of this character is skipped.
                    whole_ = false;
                    symbol_ = symbols.size();
                    break;
                }
                if (lease->needsBinding && std::find(round.rebound.begin(), round.rebound.end(),
                                                     lease->keycode) == round.rebound.end())
                    round.rebound.push_back(lease->keycode);
                round.lentUses.emplace_back(lease->keycode, lease->level);
                place =
                    X11KeyPlace{lease->keycode, lentModifiers[static_cast<std::size_t>(lease->level & 3)]};
            }
            if (place)
                round.presses.push_back(pressOf(*place));
            else
                whole_ = false;
            ++symbol_;
        }
        if (!whole_) ++round.untyped;
        ++character_;
        symbol_ = 0;
        whole_ = true;
    }
}

}  // namespace tovelo
