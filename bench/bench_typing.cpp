// Typing as a user sees it: texts full of characters outside the keymap typed into ordinary applications
// (Tk, GTK 3, Qt 5 and xterm) on a private Xvfb, counting the characters that arrive lost or changed, and
// the typing speed from the first character to the application's report. Each text is typed three ways:
// new to the keymap (its lent keys emptied and rested first), back to back (right after the text before,
// so spare keycodes are still resting from it), and repeated (the same text again at once).
//
// Usage: bench_typing [--runs N] [--quiet SECONDS] [--witness tk|gtk|qt|xterm]...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "input/input_injector.hpp"
#include "input/x11/x11_event_poster.hpp"
#include "platform/text/code_points.hpp"
#include "support/x11_foreign_text.hpp"
#include "support/x11_test_server.hpp"
#include "support/x11_witness.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tovelo::testing::WitnessKind;

constexpr std::size_t textLength = 200;      // characters per run
constexpr std::size_t distinctForeign = 40;  // distinct characters the keymap lacks in each run
constexpr double reportTimeout = 120;        // seconds

// Characters to insert, delete or replace to turn one text into the other.
std::size_t editDistance(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
            current[j] =
                std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] != b[j - 1])});
        std::swap(previous, current);
    }
    return previous[b.size()];
}

struct Figures {
    std::size_t exactRuns = 0, wrong = 0, characters = 0;
    std::vector<double> rates;
    std::string firstMistake;

    void print(const char* witness, const char* how, unsigned runs) {
        std::sort(rates.begin(), rates.end());
        std::printf(
            "%-6s %-12s: %zu of %u runs exact, %zu of %zu characters lost or changed, median %.0f "
            "characters/s "
            "(slowest run %.0f)\n",
            witness, how, exactRuns, runs, wrong, characters, rates[rates.size() / 2], rates.front());
        if (!firstMistake.empty()) std::printf("        first mistake: %s\n", firstMistake.c_str());
    }
};

// Types text and Escape, and notes what the witness reports and how fast.
void typeOnce(tovelo::InputInjector& injector, tovelo::testing::X11Witness& witness, const std::string& text,
              unsigned run, Figures& figures) {
    const auto start = Clock::now();
    injector.typeText(text);
    injector.pressKey(tovelo::KeyboardKey::escape, {});
    const auto report = witness.nextReport(reportTimeout);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto sent = tovelo::text::codePoints(text);
    const auto received = tovelo::text::codePoints(report ? report->text : std::string());
    const std::size_t distance = editDistance(sent, received);
    figures.characters += sent.size();
    figures.wrong += distance;
    if (distance == 0) {
        ++figures.exactRuns;
    } else if (figures.firstMistake.empty()) {
        figures.firstMistake =
            "run " + std::to_string(run) + " received \"" + (report ? report->text : "(nothing)") + "\"";
    }
    figures.rates.push_back(static_cast<double>(sent.size()) / seconds);
}

void measure(WitnessKind kind, const std::string& displayName, unsigned runs,
             const tovelo::X11TypingOptions& typing) {
    std::string why;
    auto witness = tovelo::testing::X11Witness::start(kind, displayName, why);
    if (!witness) {
        std::printf("%-6s: not measured (%s)\n", tovelo::testing::witnessName(kind), why.c_str());
        return;
    }
    tovelo::X11EventPosterOptions options;
    options.typing = typing;
    auto poster = std::make_shared<tovelo::X11EventPoster>(displayName, options);
    tovelo::InputInjector injector(poster);
    Figures fresh, backToBack, repeated;
    for (unsigned run = 0; run < runs; ++run) {
        // Untimed: the keys lent so far rest, then are emptied, so every spare keycode is free.
        poster->waitUntilTyped();
        std::this_thread::sleep_for(std::chrono::duration<double>(typing.quietTime));
        poster->restoreKeymap();
        const std::string text = tovelo::testing::foreignText(run, textLength, distinctForeign);
        typeOnce(injector, *witness, text, run, fresh);
        typeOnce(injector, *witness, text, run, repeated);
    }
    for (unsigned run = 0; run < runs; ++run)
        typeOnce(injector, *witness, tovelo::testing::foreignText(runs + run, textLength, distinctForeign),
                 run, backToBack);
    const char* name = tovelo::testing::witnessName(kind);
    fresh.print(name, "new", runs);
    backToBack.print(name, "back to back", runs);
    repeated.print(name, "repeated", runs);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned runs = 20;
    tovelo::X11TypingOptions typing;
    std::vector<WitnessKind> kinds;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else if (std::strcmp(argv[i], "--quiet") == 0 && i + 1 < argc) {
            typing.quietTime = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--witness") == 0 && i + 1 < argc) {
            const std::string name = argv[++i];
            if (name == "tk") kinds.push_back(WitnessKind::tk);
            if (name == "gtk") kinds.push_back(WitnessKind::gtk);
            if (name == "qt") kinds.push_back(WitnessKind::qt);
            if (name == "xterm") kinds.push_back(WitnessKind::xterm);
        }
    }
    if (kinds.empty()) kinds = {WitnessKind::tk, WitnessKind::gtk, WitnessKind::qt, WitnessKind::xterm};
    std::string why;
    auto server = tovelo::testing::X11TestServer::start(why);
    if (!server) {
        std::fprintf(stderr, "no X server for the measurement: %s\n", why.c_str());
        return 1;
    }
    std::printf(
        "%u runs of %zu characters, each with %zu distinct characters outside the keymap; lent keys "
        "rest %.1f s\n",
        runs, textLength, distinctForeign, typing.quietTime);
    for (WitnessKind kind : kinds) {
        if (!tovelo::testing::X11Witness::available(kind)) {
            std::printf("%-6s: not installed\n", tovelo::testing::witnessName(kind));
            continue;
        }
        measure(kind, server->displayName(), runs, typing);
    }
    return 0;
}
