// What typing presses and binds, planned over a made-up keymap and a pool of spare keycodes.
#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "input/x11/x11_typing_plan.hpp"
#include "platform/text/code_points.hpp"

namespace tovelo {
namespace {

constexpr int shiftKey = 50, altGrKey = 92, controlKey = 37, capsKey = 66;
constexpr int aKey = 38, eKey = 26;
constexpr std::array<unsigned int, 4> fourLevels = {0, ShiftMask, Mod5Mask, ShiftMask | Mod5Mask};

// US in group 0 with the euro sign on AltGr+E, Russian in group 1; Shift and AltGr (Mod5) have keys.
class FakeKeymap : public X11KeyLookup {
  public:
    struct Entry {
        uint32_t keysym;
        int keycode;
        int group;
        unsigned int modifiers;
    };
    std::vector<Entry> entries = {
        {XK_a, aKey, 0, 0},
        {XK_A, aKey, 0, ShiftMask},
        {XK_e, eKey, 0, 0},
        {XK_E, eKey, 0, ShiftMask},
        {XK_EuroSign, eKey, 0, Mod5Mask},
        {XK_Cyrillic_ef, aKey, 1, 0},
        {XK_Cyrillic_EF, aKey, 1, ShiftMask},
        {XK_Caps_Lock, capsKey, 0, 0},
        {XK_Caps_Lock, capsKey, 1, 0},
    };

    std::optional<X11KeyPlace> find(uint32_t keysym, int group,
                                    const std::function<bool(int)>& skip) const override {
        for (const Entry& e : entries)
            if (e.keysym == keysym && e.group == group && !(skip && skip(e.keycode)))
                return X11KeyPlace{e.keycode, e.modifiers};
        return std::nullopt;
    }
    std::optional<int> modifierKey(unsigned int bit) const override {
        if (bit == ShiftMask) return shiftKey;
        if (bit == Mod5Mask) return altGrKey;
        return std::nullopt;
    }
};

std::vector<std::vector<X11Symbol>> charactersOf(const std::string& utf8) {
    std::vector<std::vector<X11Symbol>> characters;
    for (char32_t point : text::codePoints(utf8)) characters.push_back({symbolForCodePoint(point)});
    return characters;
}

constexpr uint32_t alpha = 0x10003B1, beta = 0x10003B2;  // lent keys carry Unicode keysyms
const char* const alphaBetaGamma = "\xCE\xB1\xCE\xB2\xCE\xB3";

TEST(X11TypingPlan, OneRoundPressesLayoutKeysAtTheirLevelsAndLendsTheRestInOneBinding) {
    struct Case {
        const char* name;
        std::string text;
        int group;
        std::vector<int> spares;  // none: no pool at all
        std::vector<int> held;
        std::vector<X11Press> presses;
        std::vector<int> rebound;
        std::size_t untyped;
    };
    const std::vector<Case> cases = {
        {"plain, Shift and AltGr levels",
         "aA\xE2\x82\xAC",
         0,
         {200},
         {},
         {{aKey, {}}, {aKey, {shiftKey}}, {eKey, {altGrKey}}},
         {},
         0},
        {"second layout", "\xD1\x84\xD0\xA4", 1, {200}, {}, {{aKey, {}}, {aKey, {shiftKey}}}, {}, 0},
        {"Latin while the second layout is active is lent", "a", 1, {200}, {}, {{200, {}}}, {200}, 0},
        // Plain levels of every spare first, then Shift, then the third level: all bound at once.
        {"missing characters in one batch",
         "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5",
         0,
         {200, 201},
         {},
         {{200, {}}, {201, {}}, {200, {shiftKey}}, {201, {shiftKey}}, {200, {altGrKey}}},
         {200, 201},
         0},
        {"a repeated character keeps its lent key",
         "\xCE\xB1"
         "a\xCE\xB1\xCE\xB2\xCE\xB1",
         0,
         {200, 201},
         {},
         {{200, {}}, {aKey, {}}, {200, {}}, {201, {}}, {200, {}}},
         {200, 201},
         0},
        {"held keys stay around every press",
         "A\xCE\xB1",
         0,
         {200},
         {controlKey},
         {{aKey, {controlKey, shiftKey}}, {200, {controlKey}}},
         {200},
         0},
        {"without spares the missing are untyped",
         "a\xCE\xB1"
         "e\xCE\xB2",
         0,
         {},
         {},
         {{aKey, {}}, {eKey, {}}},
         {},
         2},
    };
    for (const Case& c : cases) {
        FakeKeymap keymap;
        X11KeycodePool pool(c.spares, 4, 1.0);
        X11TypingPlan plan(charactersOf(c.text), c.held);
        const auto round = plan.next(keymap, c.spares.empty() ? nullptr : &pool, fourLevels, c.group, 10.0);
        EXPECT_TRUE(plan.finished()) << c.name;
        EXPECT_FALSE(round.retryAt) << c.name;
        EXPECT_EQ(round.presses, c.presses) << c.name;
        EXPECT_EQ(round.rebound, c.rebound) << c.name;
        EXPECT_EQ(round.untyped, c.untyped) << c.name;
    }
}

// A spare keycode's slot goes to a new character only once it has rested for the quiet time since it was
// pressed; until then the round ends before that character, and the next one starts with it.
TEST(X11TypingPlan, RoundsAreBoundedByTheSlotsThatHaveRested) {
    FakeKeymap keymap;
    X11KeycodePool pool({200}, 2, 1.0);
    X11TypingPlan plan(charactersOf(std::string(alphaBetaGamma) + "a"));
    auto first = plan.next(keymap, &pool, fourLevels, 0, 10.0);
    EXPECT_EQ(first.presses, (std::vector<X11Press>{{200, {}}, {200, {shiftKey}}}));
    EXPECT_EQ(first.rebound, std::vector<int>{200});
    ASSERT_TRUE(first.retryAt);
    EXPECT_DOUBLE_EQ(*first.retryAt, 11.0);
    EXPECT_EQ(pool.rowOf(200), (std::vector<uint32_t>{alpha, beta}));
    // The presses went out later than planned: the rest counts from then.
    for (const auto& [keycode, level] : first.lentUses) pool.noteUse(keycode, level, 10.25);

    auto early = plan.next(keymap, &pool, fourLevels, 0, 11.0);
    EXPECT_TRUE(early.presses.empty());
    ASSERT_TRUE(early.retryAt);
    EXPECT_DOUBLE_EQ(*early.retryAt, 11.25);

    auto last = plan.next(keymap, &pool, fourLevels, 0, 11.25);
    EXPECT_EQ(last.presses, (std::vector<X11Press>{{200, {}}, {aKey, {}}}));  // γ took α's slot
    EXPECT_EQ(last.rebound, std::vector<int>{200});
    EXPECT_FALSE(last.retryAt);
    EXPECT_TRUE(plan.finished());
}

// Without any quiet time, a slot bound in a round is still never bound again before its key is pressed.
TEST(X11TypingPlan, ASlotTakenInARoundIsNotTakenAgainInIt) {
    FakeKeymap keymap;
    X11KeycodePool pool({200}, 2, 0.0);
    X11TypingPlan plan(charactersOf(alphaBetaGamma));
    const auto first = plan.next(keymap, &pool, fourLevels, 0, 5.0);
    EXPECT_EQ(first.presses.size(), 2u);
    ASSERT_TRUE(first.retryAt);
    EXPECT_EQ(pool.rowOf(200), (std::vector<uint32_t>{alpha, beta}));
    const auto second = plan.next(keymap, &pool, fourLevels, 0, 5.001);
    EXPECT_EQ(second.presses, (std::vector<X11Press>{{200, {}}}));
    EXPECT_TRUE(plan.finished());
}

// A character of several code points whose lent part cannot be typed is counted once; characters joining
// the plan later are planned into the same round.
TEST(X11TypingPlan, CharactersAppendedJoinTheRoundAndUntypedCountsWholeCharacters) {
    FakeKeymap keymap;
    X11TypingPlan plan({{symbolForCodePoint(U'\u03B1'), symbolForCodePoint(U'a'), symbolForCodePoint(U'b')}});
    X11TypingRound round;
    plan.planInto(round, keymap, nullptr, fourLevels, 0, 1.0);
    EXPECT_EQ(round.untyped, 1u);
    EXPECT_TRUE(round.presses.empty());  // the rest of the character goes with its missing part

    X11KeycodePool pool({200}, 4, 1.0);
    plan.append(
        charactersOf("\xCE\xB1"
                     "a"));
    plan.planInto(round, keymap, &pool, fourLevels, 0, 1.0);
    EXPECT_EQ(round.presses, (std::vector<X11Press>{{200, {}}, {aKey, {}}}));
    EXPECT_EQ(round.rebound, std::vector<int>{200});
    EXPECT_EQ(round.untyped, 1u);
}

TEST(X11TypingPlan, CapsLockIsTappedAroundTextOnlyWhileLocked) {
    FakeKeymap keymap;
    EXPECT_EQ(capsLockAroundText(keymap, 1, LockMask | Mod2Mask), (X11Press{capsKey, {}}));
    EXPECT_FALSE(capsLockAroundText(keymap, 0, Mod2Mask));
    keymap.entries.clear();
    EXPECT_FALSE(capsLockAroundText(keymap, 0, LockMask));
}

}  // namespace
}  // namespace tovelo
