// Typing on X11 desktops as users meet it: ordinary toolkit applications as witnesses, keyboard layouts,
// keymaps changed by others, editing chords, and a caller's queue that never waits for the typing.
// GoogleTest comes first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "input/input_injector.hpp"
#include "input/x11/x11_event_poster.hpp"
#include "platform/dispatch/serial_queue.hpp"
#include "support/x11_foreign_text.hpp"
#include "support/x11_test_server.hpp"
#include "support/x11_test_window.hpp"
#include "support/x11_witness.hpp"

namespace tovelo {
namespace {

using testing::WitnessKind;
using testing::X11TestServer;
using testing::X11TestWindow;
using testing::X11Witness;

constexpr double reportTimeout = 60;  // seconds for a witness to report what it received

std::size_t characterCount(const std::string& utf8) {
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

class X11Typing : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!X11TestServer::xvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): typing not tested";
        std::string why;
        server = X11TestServer::start(why);
        ASSERT_TRUE(server) << why;
    }

    // A poster whose lent keycodes stay lent for the test unless it says otherwise.
    std::shared_ptr<X11EventPoster> makePoster(X11TypingOptions typing = {.restoreDelay = 60}) {
        X11EventPosterOptions options;
        options.typing = typing;
        auto made = std::make_shared<X11EventPoster>(server->displayName(), options);
        EXPECT_TRUE(made->isConnected());
        return made;
    }

    static std::vector<KeySym> keymapOf(Display* display) {
        int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
        XDisplayKeycodes(display, &minKeycode, &maxKeycode);
        KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode),
                                           maxKeycode - minKeycode + 1, &perKeycode);
        std::vector<KeySym> copy(syms, syms + (maxKeycode - minKeycode + 1) * perKeycode);
        XFree(syms);
        return copy;
    }

    static void lockGroup(Display* display, unsigned int group) {
        XkbLockGroup(display, XkbUseCoreKbd, group);
        XSync(display, False);
    }

    std::unique_ptr<X11TestServer> server;
};

// Every application a user types into gets the text exactly, even while keycodes are lent and lent again.
TEST_F(X11Typing, ForeignTextArrivesExactlyInToolkitApplications) {
    const std::vector<std::pair<WitnessKind, unsigned>> witnesses = {
        {WitnessKind::tk, 2}, {WitnessKind::gtk, 1}, {WitnessKind::qt, 1}, {WitnessKind::xterm, 1}};
    bool anyWitness = false;
    unsigned seed = 100;
    for (const auto& [kind, runs] : witnesses) {
        if (!X11Witness::available(kind)) continue;
        anyWitness = true;
        std::string why;
        auto witness = X11Witness::start(kind, server->displayName(), why);
        ASSERT_TRUE(witness) << why;
        auto poster = makePoster({});
        InputInjector injector(poster);
        for (unsigned run = 0; run < runs; ++run) {
            const std::string text = testing::foreignText(seed++);
            injector.typeText(text);
            injector.pressKey(KeyboardKey::escape, {});
            const auto report = witness->nextReport(reportTimeout);
            ASSERT_TRUE(report) << testing::witnessName(kind);
            EXPECT_EQ(report->text, text) << testing::witnessName(kind) << ", run " << run;
        }
    }
    if (!anyWitness)
        GTEST_SKIP() << "no toolkit witness installed (python3-tk, python3-gi, python3-pyqt5, xterm)";
}

// Keys are looked up in the layout the user has chosen, at every level it offers, by legacy keysyms too;
// only what the layout lacks borrows a keycode.
TEST_F(X11Typing, TextFollowsTheActiveLayoutAndItsLevelsWithoutBorrowingWhatItHas) {
    X11TestWindow window(server->displayName());
    ASSERT_TRUE(window.isReady());
    struct Case {
        const char* layouts;
        unsigned int group;
        std::string text;
        bool keymapUnchanged;  // everything is on the layout
    };
    const std::vector<Case> cases = {
        {"us,ru", 1, "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\x81", true},  // привет Ё
        {"us,ru", 1, "hello, world", false},  // Latin while Russian is active: lent keys, not Cyrillic
        {"us,ru", 0, "hello, world", true},
        {"de", 0, "@\xE2\x82\xAC\xC3\xA4\xC3\xB6\xC3\x9F{|}", true},  // @€äöß{|}: AltGr and plain levels
        {"gr", 0, "\xCE\xB1\xCE\xB2\xCE\xB3 \xCE\xA9", true},         // αβγ Ω, Greek keysyms
        {"cz", 0, "\xC4\x9B\xC5\xA1\xC4\x8D\xC5\x99\xC5\xBE", true},  // ěščřž, Latin-2 keysyms
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(server->setKeyboardLayouts(c.layouts)) << c.layouts;
        lockGroup(window.display(), c.group);
        window.drain(0.05);
        auto poster = makePoster();
        InputInjector injector(poster);
        const auto before = keymapOf(window.display());
        auto typed =
            std::async(std::launch::async, [&] { return window.typedText(characterCount(c.text), 10); });
        injector.typeText(c.text);
        EXPECT_EQ(typed.get(), c.text) << c.layouts << " group " << c.group;
        poster->waitUntilTyped();
        if (c.keymapUnchanged) {
            EXPECT_TRUE(keymapOf(window.display()) == before) << c.layouts << ": " << c.text;
        }
    }
}

TEST_F(X11Typing, ALayoutSwitchDuringASessionIsFollowed) {
    ASSERT_TRUE(server->setKeyboardLayouts("us,ru"));
    X11TestWindow window(server->displayName());
    ASSERT_TRUE(window.isReady());
    auto poster = makePoster();
    InputInjector injector(poster);
    const std::string first = "ab\xD1\x84";   // abф
    const std::string second = "cd\xD1\x8B";  // cdы
    auto typed = std::async(std::launch::async, [&] { return window.typedText(3, 10); });
    injector.typeText(first);
    EXPECT_EQ(typed.get(), first);
    poster->waitUntilTyped();
    lockGroup(window.display(), 1);
    typed = std::async(std::launch::async, [&] { return window.typedText(3, 10); });
    injector.typeText(second);
    EXPECT_EQ(typed.get(), second);
}

// A keymap loaded by others (a new layout, xmodmap) is followed: keys it defines are never emptied as if they
// were still lent, and typing goes on with the new keymap.
TEST_F(X11Typing, KeymapChangesByOthersAreFollowed) {
    X11TestWindow window(server->displayName());
    ASSERT_TRUE(window.isReady());
    auto poster = makePoster({.quietTime = 0.2, .restoreDelay = 0.5});
    InputInjector injector(poster);
    const std::string lent = "\xC3\xA9\xCE\xB1";  // éα, on lent keycodes
    auto typed = std::async(std::launch::async, [&] { return window.typedText(2, 10); });
    injector.typeText(lent);
    EXPECT_EQ(typed.get(), lent);
    poster->waitUntilTyped();

    // Another client gives every empty keycode a key of its own, as a new layout or xmodmap would.
    ASSERT_TRUE(server->setKeyboardLayouts("de"));
    Display* d = window.display();
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(d, &minKeycode, &maxKeycode);
    std::vector<KeySym> empty = keymapOf(d);
    const int perKeycode = static_cast<int>(empty.size()) / (maxKeycode - minKeycode + 1);
    int given = 0;
    for (int keycode = minKeycode; keycode <= maxKeycode && given < 4; ++keycode) {
        bool isEmpty = true;
        for (int column = 0; column < perKeycode; ++column)
            isEmpty =
                isEmpty &&
                empty[static_cast<std::size_t>((keycode - minKeycode) * perKeycode + column)] == NoSymbol;
        if (!isEmpty) continue;
        KeySym key = XK_F13 + given++;
        XChangeKeyboardMapping(d, keycode, 1, &key, 1);
    }
    XSync(d, False);
    const auto changed = keymapOf(d);

    // Past the restore delay, nothing of the new keymap has been emptied.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(keymapOf(d) == changed);

    // Typing goes on: the layout's own keys at their levels, lent ones for the rest.
    window.drain(0.1);
    const std::string more = "@\xC3\xA4\xC3\xA9\xCE\xB1";  // @äéα
    typed = std::async(std::launch::async, [&] { return window.typedText(4, 10); });
    injector.typeText(more);
    EXPECT_EQ(typed.get(), more);
}

// A lent keycode carries a character at each of four levels (plain, Shift, the third level, both): four new
// characters on one spare keycode need no slot to rest, which would take a minute here.
TEST_F(X11Typing, OneLentKeycodeCarriesFourCharacters) {
    X11TestWindow window(server->displayName());
    ASSERT_TRUE(window.isReady());
    auto poster = makePoster({.quietTime = 60, .restoreDelay = 120, .maxSpareKeycodes = 1});
    InputInjector injector(poster);
    const std::string text = "\xCE\xB1\xCE\x92\xE4\xB8\xAD\xF0\x9F\x98\x80";  // αΒ中😀
    auto typed = std::async(std::launch::async, [&] { return window.typedText(4, 10); });
    injector.typeText(text);
    EXPECT_EQ(typed.get(), text);
}

// When every spare keycode was used moments ago typing waits, but on its own thread: the caller's queue
// (the server's, with its acknowledgements and keepalives) runs on.
TEST_F(X11Typing, TypingThatWaitsNeverHoldsTheCallersQueue) {
    X11TestWindow window(server->displayName());
    ASSERT_TRUE(window.isReady());
    // One keycode's four slots resting one second each: sixteen new characters need at least three seconds.
    auto poster = makePoster({.quietTime = 1.0, .restoreDelay = 60, .maxSpareKeycodes = 1});
    auto injector = std::make_shared<InputInjector>(poster);
    const std::string text =
        "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5\xCE\xB6\xCE\xB7\xCE\xB8"
        "\xCE\xB9\xCE\xBA\xCE\xBB\xCE\xBC\xCE\xBD\xCE\xBE\xCE\xBF\xCF\x80";  // αβγδεζηθικλμνξοπ
    auto queue = SerialQueue::make("test.server");
    const auto start = std::chrono::steady_clock::now();
    std::promise<double> keepalive;
    auto typed = std::async(std::launch::async, [&] { return window.typedText(16, 30); });
    queue->async([injector, text] { injector->typeText(text); });
    queue->asyncAfter(0.05, [&] {
        keepalive.set_value(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    });
    const double keepaliveAt = keepalive.get_future().get();
    EXPECT_EQ(typed.get(), text);
    const double typingTook = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(typingTook, 2.5);   // the typing did have to wait...
    EXPECT_LT(keepaliveAt, 1.0);  // ...and the queue did not wait with it
    queue->sync([] {});
}

// The phone's editing chords do in a text editor what they do on the phone's own platform.
TEST_F(X11Typing, EditingChordsMoveAndDeleteAsOnLinux) {
    const WitnessKind kind = X11Witness::available(WitnessKind::gtk) ? WitnessKind::gtk : WitnessKind::qt;
    if (!X11Witness::available(kind)) GTEST_SKIP() << "no GTK or Qt witness installed";
    std::string why;
    auto witness = X11Witness::start(kind, server->displayName(), why);
    ASSERT_TRUE(witness) << why;
    auto poster = makePoster();
    InputInjector injector(poster);
    const std::string text = "alpha beta gamma\ndelta epsilon";  // the cursor ends at 30
    const KeyModifiers option = KeyModifiers::alt, command = KeyModifiers::super,
                       shift = KeyModifiers::shift;
    struct Case {
        const char* name;
        KeyboardKey key;
        KeyModifiers modifiers;
        std::string text;
        long cursor;
        long anchor;
    };
    const std::vector<Case> cases = {
        {"word left", KeyboardKey::left, option, text, 23, 23},
        {"select word left", KeyboardKey::left, {option, shift}, text, 23, 30},
        {"line start", KeyboardKey::left, command, text, 17, 17},
        {"select to line start", KeyboardKey::left, {command, shift}, text, 17, 30},
        {"document start", KeyboardKey::up, command, text, 0, 0},
        {"delete word", KeyboardKey::backspace, option, "alpha beta gamma\ndelta ", 23, 23},
        {"delete to line start", KeyboardKey::backspace, command, "alpha beta gamma\n", 17, 17},
    };
    for (const Case& c : cases) {
        injector.typeText(text);
        injector.pressKey(c.key, c.modifiers);
        injector.pressKey(KeyboardKey::escape, {});
        const auto report = witness->nextReport(reportTimeout);
        ASSERT_TRUE(report) << c.name;
        EXPECT_EQ(report->text, c.text) << c.name;
        EXPECT_EQ(report->cursor, c.cursor) << c.name;
        EXPECT_EQ(report->anchor, c.anchor) << c.name;
    }
}

}  // namespace
}  // namespace tovelo
