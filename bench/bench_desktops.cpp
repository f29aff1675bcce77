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

// The bare KWin client: its own connection and fake input device, and nothing else.
class BareFakeInput {
  public:
    BareFakeInput() {
        display_ = wl_display_connect(kwinSocket.c_str());
        if (!display_) return;
        wl_registry* registry = wl_display_get_registry(display_);
        static constexpr wl_registry_listener listener{
            [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
                auto* self = static_cast<BareFakeInput*>(data);
                if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
                    self->input_ = static_cast<org_kde_kwin_fake_input*>(
                        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip(display_);
        if (input_) org_kde_kwin_fake_input_authenticate(input_, "bench", "bench");
        wl_display_roundtrip(display_);
    }
    ~BareFakeInput() {
        if (display_) wl_display_disconnect(display_);
    }
    bool isReady() const { return input_ != nullptr; }

    void move(wl_fixed_t dx) {
        org_kde_kwin_fake_input_pointer_motion(input_, dx, 0);
        // Waits while the compositor's socket is full, as the backend does.
        while (wl_display_flush(display_) < 0 && errno == EAGAIN) {
            pollfd out{wl_display_get_fd(display_), POLLOUT, 0};
            poll(&out, 1, 100);
        }
    }

  private:
    wl_display* display_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;
};

// The bare Mutter client: its own bus connection and started remote-desktop session, and nothing else.
class BareRemoteDesktop {
  public:
    BareRemoteDesktop() {
        if (sd_bus_open_user(&bus_) < 0) return;
        sd_bus_message* reply = nullptr;
        const char* path = nullptr;
        if (sd_bus_call_method(bus_, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                               "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, &reply, "") < 0)
            return;
        if (sd_bus_message_read(reply, "o", &path) >= 0 && path) path_ = path;
        sd_bus_message_unref(reply);
        if (sd_bus_call_method(bus_, "org.gnome.Mutter.RemoteDesktop", path_.c_str(),
                               "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr, "") < 0)
            path_.clear();
    }
    ~BareRemoteDesktop() {
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    bool isReady() const { return !path_.empty(); }

    void move(double dx) {
        sd_bus_message* message = nullptr;
        sd_bus_message_new_method_call(bus_, &message, "org.gnome.Mutter.RemoteDesktop", path_.c_str(),
                                       "org.gnome.Mutter.RemoteDesktop.Session",
                                       "NotifyPointerMotionRelative");
        sd_bus_message_append(message, "dd", dx, 0.0);
        sd_bus_message_set_expect_reply(message, 0);
        // Waits while the bus socket is full, as the backend does.
        if (sd_bus_send(bus_, message, nullptr) >= 0) sd_bus_flush(bus_);
        sd_bus_message_unref(message);
    }

  private:
    sd_bus* bus_ = nullptr;
    std::string path_;
};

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
    BareFakeInput bare;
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
        BareFakeInput bare;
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
