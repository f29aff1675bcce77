// Cost of moveBy with the X11 backend against a bare loop of XTestFakeMotionEvent + XFlush on the
// same private Xvfb, and the rate at which mixed text arrives exactly in a window.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "input/input_injector.hpp"
#include "input/x11/x11_event_poster.hpp"
#include "support/x11_test_server.hpp"
#include "support/x11_test_window.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string displayName;
double bareRate = 0;
double injectorRate = 0;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_BareFakeMotionLoop(benchmark::State& state) {
    Display* display = XOpenDisplay(displayName.c_str());
    int i = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        XTestFakeMotionEvent(display, -1, 500 + (i++ & 1), 500, CurrentTime);
        XFlush(display);
    }
    XSync(display, False);
    bareRate = static_cast<double>(state.iterations()) / seconds(Clock::now() - start);
    state.counters["moves_per_s"] = bareRate;
    XCloseDisplay(display);
}
BENCHMARK(BM_BareFakeMotionLoop)->MinTime(2.0);

void BM_InjectorMoveBy(benchmark::State& state) {
    auto poster = std::make_shared<tovelo::X11EventPoster>(displayName);
    tovelo::InputInjector injector(poster);
    double direction = 1;
    const auto start = Clock::now();
    for (auto _ : state) {
        injector.moveBy(direction, 0);
        direction = -direction;
    }
    injectorRate = static_cast<double>(state.iterations()) / seconds(Clock::now() - start);
    state.counters["moves_per_s"] = injectorRate;
}
BENCHMARK(BM_InjectorMoveBy)->MinTime(2.0);

// Both loops in alternating rounds of half a second, so that the load of a shared machine falls
// on both alike; the median rate of each and their ratio.
void reportInterleavedRates() {
    Display* display = XOpenDisplay(displayName.c_str());
    auto poster = std::make_shared<tovelo::X11EventPoster>(displayName);
    tovelo::InputInjector injector(poster);
    auto rate = [](auto&& step) {
        long count = 0;
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::milliseconds(500))
            for (int i = 0; i < 64; ++i, ++count) step(count);
        return static_cast<double>(count) / seconds(Clock::now() - start);
    };
    std::vector<double> bare, moves;
    for (int round = 0; round < 7; ++round) {
        bare.push_back(rate([&](long n) {
            XTestFakeMotionEvent(display, -1, 500 + static_cast<int>(n & 1), 500, CurrentTime);
            XFlush(display);
        }));
        moves.push_back(rate([&](long n) { injector.moveBy(n & 1 ? -1 : 1, 0); }));
    }
    XCloseDisplay(display);
    std::sort(bare.begin(), bare.end());
    std::sort(moves.begin(), moves.end());
    std::printf(
        "interleaved, median of 7 rounds: moveBy %.0f moves/s, bare loop %.0f moves/s, cost ratio %.2f\n",
        moves[3], bare[3], bare[3] / moves[3]);
}

// Median and 99th percentile of single moveBy calls, timed one by one.
void reportMoveLatency() {
    auto poster = std::make_shared<tovelo::X11EventPoster>(displayName);
    tovelo::InputInjector injector(poster);
    std::vector<double> costs;
    constexpr int calls = 100000;
    costs.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        const auto t0 = Clock::now();
        injector.moveBy(i & 1 ? -1 : 1, 0);
        costs.push_back(seconds(Clock::now() - t0) * 1e6);
    }
    std::sort(costs.begin(), costs.end());
    std::printf("moveBy per call: median %.2f us, p99 %.2f us (%d calls)\n", costs[calls / 2],
                costs[calls * 99 / 100], calls);
}

std::size_t characterCount(const std::string& utf8) {
    // Every sample character here is one code point: count the bytes that start one.
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

// Types mixed text while a window reads it, and counts characters per second that arrive exactly.
void reportTypingRate() {
    tovelo::testing::X11TestWindow window(displayName);
    if (!window.isReady()) return;
    auto poster = std::make_shared<tovelo::X11EventPoster>(displayName);
    tovelo::InputInjector injector(poster);
    const std::string sentence =
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln, caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 ok. ";
    std::string text;
    for (int i = 0; i < 20; ++i) text += sentence;
    const std::size_t characters = characterCount(text);
    // A second, harder text: each word brings a CJK character not seen before.
    std::string fresh;
    for (char32_t cp = 0x5000; cp < 0x5000 + 80; ++cp) {
        fresh += static_cast<char>(0xE0 | (cp >> 12));
        fresh += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        fresh += static_cast<char>(0x80 | (cp & 0x3F));
        fresh += "abc ";
    }
    const std::size_t freshCharacters = characterCount(fresh);
    for (const auto& [name, sample, count] : {std::tuple{"repeating mixed text", text, characters},
                                              std::tuple{"80 distinct CJK", fresh, freshCharacters}}) {
        auto reader =
            std::async(std::launch::async, [&, count = count] { return window.typedText(count, 60); });
        const auto start = Clock::now();
        injector.typeText(sample);
        const std::string typed = reader.get();
        const double elapsed = seconds(Clock::now() - start);
        std::printf("typing (%s): %zu characters in %.3f s = %.0f characters/s, %s\n", name, count, elapsed,
                    static_cast<double>(count) / elapsed, typed == sample ? "exact" : "NOT EXACT");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    auto server = tovelo::testing::X11TestServer::start(why);
    if (!server) {
        std::fprintf(stderr, "no X server for the benchmark: %s\n", why.c_str());
        return 1;
    }
    displayName = server->displayName();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (bareRate > 0 && injectorRate > 0)
        std::printf("moveBy: %.0f moves/s; bare XTestFakeMotionEvent+XFlush: %.0f moves/s; cost ratio %.2f\n",
                    injectorRate, bareRate, bareRate / injectorRate);
    reportInterleavedRates();
    reportMoveLatency();
    reportTypingRate();
    return 0;
}
