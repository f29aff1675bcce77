// Cost of moveBy through the wlroots backend against a bare loop of zwlr_virtual_pointer_v1.motion + frame +
// wl_display_flush on the same private headless sway, both as one whole move each.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bare_clients.hpp"
#include "input/input_injector.hpp"
#include "input/wlroots/wlr_event_poster.hpp"
#include "sway_test_compositor.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string socketPath;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_BareVirtualPointerLoop(benchmark::State& state) {
    BarePointer bare(socketPath);
    if (!bare.isReady()) return state.SkipWithError("no virtual pointer");
    long n = 0;
    const auto start = Clock::now();
    for (auto _ : state) bare.move(wl_fixed_from_int(n++ & 1 ? -1 : 1));
    state.counters["moves_per_s"] = static_cast<double>(state.iterations()) / seconds(Clock::now() - start);
}
BENCHMARK(BM_BareVirtualPointerLoop)->MinTime(2.0);

void BM_InjectorMoveBy(benchmark::State& state) {
    auto poster = std::make_shared<tovelo::WlrootsEventPoster>(socketPath);
    if (!poster->isConnected()) return state.SkipWithError("no backend");
    tovelo::InputInjector injector(poster);
    long n = 0;
    const auto start = Clock::now();
    for (auto _ : state) injector.moveBy(n++ & 1 ? -1 : 1, 0);
    state.counters["moves_per_s"] = static_cast<double>(state.iterations()) / seconds(Clock::now() - start);
}
BENCHMARK(BM_InjectorMoveBy)->MinTime(2.0);

// Both loops in alternating rounds of half a second, so that the load of a shared machine falls on both
// alike; the median rate of each and their ratio.
void reportInterleavedRates() {
    BarePointer bare(socketPath);
    auto poster = std::make_shared<tovelo::WlrootsEventPoster>(socketPath);
    if (!bare.isReady() || !poster->isConnected()) return;
    tovelo::InputInjector injector(poster);
    auto rate = [](auto&& step) {
        long count = 0;
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::milliseconds(500))
            for (int i = 0; i < 64; ++i, ++count) step(count);
        return static_cast<double>(count) / seconds(Clock::now() - start);
    };
    std::vector<double> bareRates, moveRates;
    for (int round = 0; round < 7; ++round) {
        bareRates.push_back(rate([&](long n) { bare.move(wl_fixed_from_int(n & 1 ? -1 : 1)); }));
        moveRates.push_back(rate([&](long n) { injector.moveBy(n & 1 ? -1 : 1, 0); }));
    }
    std::sort(bareRates.begin(), bareRates.end());
    std::sort(moveRates.begin(), moveRates.end());
    std::printf(
        "interleaved, median of 7 rounds: moveBy %.0f moves/s, bare loop %.0f moves/s, cost ratio %.2f\n",
        moveRates[3], bareRates[3], bareRates[3] / moveRates[3]);
}

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    auto sway = tovelo::testing::SwayTestCompositor::start(why);
    if (!sway) {
        std::fprintf(stderr, "bench_wayland: no sway: %s\n", why.c_str());
        return 1;
    }
    socketPath = sway->runtimeDir() + "/" + sway->socketName();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    reportInterleavedRates();
    benchmark::Shutdown();
    return 0;
}
