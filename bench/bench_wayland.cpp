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

#include "input/input_injector.hpp"
#include "input/wlroots/wlr_event_poster.hpp"
#include "sway_test_compositor.hpp"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string socketPath;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The bare client: its own connection and virtual pointer, and nothing else.
class BarePointer {
  public:
    BarePointer() {
        display_ = wl_display_connect(socketPath.c_str());
        if (!display_) return;
        registry_ = wl_display_get_registry(display_);
        static constexpr wl_registry_listener listener{
            [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
                auto* self = static_cast<BarePointer*>(data);
                if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
                    self->manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
                        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 2));
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry_, &listener, this);
        wl_display_roundtrip(display_);
        if (manager_) pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, nullptr);
        wl_display_roundtrip(display_);
    }
    ~BarePointer() {
        if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
        if (manager_) zwlr_virtual_pointer_manager_v1_destroy(manager_);
        if (registry_) wl_registry_destroy(registry_);
        if (display_) wl_display_disconnect(display_);
    }
    bool isReady() const { return pointer_ != nullptr; }

    void move(wl_fixed_t dx) {
        zwlr_virtual_pointer_v1_motion(pointer_, ++time_, dx, 0);
        zwlr_virtual_pointer_v1_frame(pointer_);
        // Waits while the compositor's socket is full, as the backend does.
        while (wl_display_flush(display_) < 0 && errno == EAGAIN) {
            pollfd out{wl_display_get_fd(display_), POLLOUT, 0};
            poll(&out, 1, 100);
        }
    }

  private:
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    uint32_t time_ = 0;
};

void BM_BareVirtualPointerLoop(benchmark::State& state) {
    BarePointer bare;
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
    BarePointer bare;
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
