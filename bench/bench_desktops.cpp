// Cost of moveBy through the KWin and Mutter backends, each against a bare loop of the same protocol call on
// the same private headless compositor: KWin's fake input pointer_motion + wl_display_flush, and Mutter's
// NotifyPointerMotionRelative sent on the session bus without waiting for an answer.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bare_clients.hpp"
#include "desktop_test_session.hpp"
#include "fake-input-client-protocol.h"
#include "input/input_injector.hpp"
#include "input/kwin/kwin_event_poster.hpp"
#include "input/mutter/mutter_event_poster.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tovelo::testing::DesktopTestSession;

std::string kwinSocket;
bool mutterRunning = false;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

template <typename Bare>
void bareLoop(benchmark::State& state, Bare& bare, auto step) {
    if (!bare.isReady()) return state.SkipWithError("no bare client");
    long n = 0;
    const auto start = Clock::now();
    for (auto _ : state) step(bare, n++ & 1 ? -1 : 1);
    state.counters["moves_per_s"] = static_cast<double>(state.iterations()) / seconds(Clock::now() - start);
}

void moveByLoop(benchmark::State& state, const std::shared_ptr<tovelo::EventPoster>& poster) {
    tovelo::InputInjector injector(poster);
    long n = 0;
    const auto start = Clock::now();
    for (auto _ : state) injector.moveBy(n++ & 1 ? -1 : 1, 0);
    state.counters["moves_per_s"] = static_cast<double>(state.iterations()) / seconds(Clock::now() - start);
}

void BM_KwinBareFakeInputLoop(benchmark::State& state) {
    BareFakeInput bare(kwinSocket);
    bareLoop(state, bare, [](BareFakeInput& b, int dx) { b.move(wl_fixed_from_int(dx)); });
}
void BM_KwinMoveBy(benchmark::State& state) {
    auto poster = std::make_shared<tovelo::KwinEventPoster>(kwinSocket);
    if (!poster->isConnected()) return state.SkipWithError("no backend");
    moveByLoop(state, poster);
}
void BM_MutterBareRemoteDesktopLoop(benchmark::State& state) {
    BareRemoteDesktop bare;
    bareLoop(state, bare, [](BareRemoteDesktop& b, int dx) { b.move(dx); });
}
void BM_MutterMoveBy(benchmark::State& state) {
    auto poster = std::make_shared<tovelo::MutterEventPoster>();
    if (!poster->isConnected()) return state.SkipWithError("no backend");
    moveByLoop(state, poster);
}

// Both loops in alternating rounds of half a second, so that the load of a shared machine falls on both
// alike; the median rate of each and their ratio.
void reportInterleaved(const char* name, const std::function<void(long)>& bare,
                       const std::function<void(long)>& moveBy) {
    auto rate = [](const std::function<void(long)>& step) {
        long count = 0;
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::milliseconds(500))
            for (int i = 0; i < 64; ++i, ++count) step(count);
        return static_cast<double>(count) / seconds(Clock::now() - start);
    };
    std::vector<double> bareRates, moveRates;
    for (int round = 0; round < 7; ++round) {
        bareRates.push_back(rate(bare));
        moveRates.push_back(rate(moveBy));
    }
    std::sort(bareRates.begin(), bareRates.end());
    std::sort(moveRates.begin(), moveRates.end());
    std::printf(
        "%s, interleaved, median of 7 rounds: moveBy %.0f moves/s, bare loop %.0f moves/s, cost ratio %.2f\n",
        name, moveRates[3], bareRates[3], bareRates[3] / moveRates[3]);
}

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    auto kwin = DesktopTestSession::create(why);
    if (kwin) {
        const auto compositor = tovelo::testing::kwinCompositor(*kwin, true, why);
        if (compositor.arguments.empty() || !kwin->start(compositor, why)) kwin.reset();
    }
    if (!kwin) std::fprintf(stderr, "bench_desktops: no KWin: %s\n", why.c_str());
    auto mutter = DesktopTestSession::create(why);
    if (mutter && mutter->start(tovelo::testing::mutterCompositor(), why)) {
        mutter->enterFromThisProcess();
        for (int i = 0; i < 100 && !tovelo::MutterEventPoster::isOffered(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        mutterRunning = tovelo::MutterEventPoster::isOffered();
    }
    if (!mutterRunning) std::fprintf(stderr, "bench_desktops: no Mutter: %s\n", why.c_str());
    if (kwin) {
        kwinSocket = kwin->socketPath();
        benchmark::RegisterBenchmark("BM_KwinBareFakeInputLoop", BM_KwinBareFakeInputLoop)->MinTime(2.0);
        benchmark::RegisterBenchmark("BM_KwinMoveBy", BM_KwinMoveBy)->MinTime(2.0);
    }
    if (mutterRunning) {
        benchmark::RegisterBenchmark("BM_MutterBareRemoteDesktopLoop", BM_MutterBareRemoteDesktopLoop)
            ->MinTime(2.0);
        benchmark::RegisterBenchmark("BM_MutterMoveBy", BM_MutterMoveBy)->MinTime(2.0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (kwin) {
        BareFakeInput bare(kwinSocket);
        auto poster = std::make_shared<tovelo::KwinEventPoster>(kwinSocket);
        tovelo::InputInjector injector(poster);
        if (bare.isReady() && poster->isConnected())
            reportInterleaved(
                "KWin", [&](long n) { bare.move(wl_fixed_from_int(n & 1 ? -1 : 1)); },
                [&](long n) { injector.moveBy(n & 1 ? -1 : 1, 0); });
    }
    if (mutterRunning) {
        BareRemoteDesktop bare;
        auto poster = std::make_shared<tovelo::MutterEventPoster>();
        tovelo::InputInjector injector(poster);
        if (bare.isReady() && poster->isConnected())
            reportInterleaved(
                "Mutter", [&](long n) { bare.move(n & 1 ? -1 : 1); },
                [&](long n) { injector.moveBy(n & 1 ? -1 : 1, 0); });
    }
    benchmark::Shutdown();
    return 0;
}
