// The Bluetooth transport on the pointer-motion path: one sealed motion frame written to the command
// characteristic, through BluetoothServer's write handler, the session's parser, dispatch, decrypt and the
// running totals to the injector call, against the same frame through receiveBytes measured in the same
// run; heap allocations per frame. The peripheral below the transport is a stand-in that answers at
// once, so the figures are the transport's own cost, not the system bus's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "input/input_operations.hpp"
#include "platform/bluez/gatt_peripheral.hpp"
#include "platform/dispatch/clock.hpp"
#include "platform/system/settings_store.hpp"
#include "protocol/secure_channel.hpp"
#include "server/mouse_server.hpp"
#include "store/approval_store.hpp"
#include "support/bench_phone.hpp"
#include "support/fake_settings_store.hpp"
#include "support/heap_counter.hpp"
#include "support/manual_scheduler.hpp"
#include "support/recording_injector.hpp"
#include "support/server_rig.hpp"
#include "transport/bluetooth_server.hpp"
#include "transport/transport_status.hpp"

namespace tovelo {
namespace {

using M = MouseMessage;
constexpr std::size_t batchSize = 1 << 14;
constexpr int repetitions = 7;
constexpr uint16_t linkMtu = 185;
const std::string central = "/org/bluez/hci0/dev_00_11_22_33_44_55";

// Answers everything at once and hands notifications to whoever listens.
class InstantPeripheral final : public GattPeripheral {
  public:
    void start(Handlers h) override { handlers = std::move(h); }
    void addService(const GattLayout&) override {}
    void removeServices() override {}
    void startAdvertising(const Advertisement&) override {}
    void stopAdvertising() override {}
    bool notify(const std::string&, ByteView chunk) override {
        if (listener) listener(chunk);
        return true;
    }
    void stop() override {}
    Handlers handlers;
    std::function<void(ByteView)> listener;
};

// The server with an injector that only counts, its Bluetooth transport over the instant peripheral, and a
// phone known by its stored key.
struct Bench : testing::ServerRig<RecordingInjector> {
    Bench() : ServerRig(RecordingInjector::countingOnly()) {
        bluetooth =
            BluetoothServer::create(server, peripheral, TransportStatus::create(scheduler.queues().main));
        bluetooth->start("Bench");
        peripheral->handlers.stateChanged(GattPeripheral::State::poweredOn);
        peripheral->handlers.serviceAdded(std::nullopt);
        scheduler.runUntilIdle();
        approvals->approve(id, "Phone", key);
    }

    // The same phone approved over the stream of a session of its own (the baseline's road).
    void approveOnStream() {
        session = server->makeSession(
            ClientSession::Transport::bluetooth, [this](ByteView bytes) { phone.hear(bytes); }, [] {});
        server->addSession(session);
        phone.run([this](ByteView frame) { server->receiveBytes(frame, session); });
        if (session->state != ClientSession::State::approved || !phone.approved()) std::abort();
        scheduler.runUntilIdle();
    }

    // Approved through writes to the command characteristic, its answers heard as notifications.
    void approveOverBluetooth() {
        peripheral->listener = [this](ByteView bytes) { phone.hear(bytes); };
        phone.run([this](ByteView frame) { write(frame); });
        if (server->liveSessions().size() != 1 ||
            server->liveSessions().front()->state != ClientSession::State::approved || !phone.approved())
            std::abort();
        scheduler.runUntilIdle();
    }

    void write(ByteView bytes) {
        if (peripheral->handlers.written(central, bytes, linkMtu) != GattPeripheral::WriteAnswer::accepted)
            std::abort();
    }

    std::shared_ptr<InstantPeripheral> peripheral = std::make_shared<InstantPeripheral>();
    std::shared_ptr<BluetoothServer> bluetooth;
    const Uuid id = *Uuid::parse("0A0B0C0D-0E0F-4011-8213-141516171819");
    const Bytes key = Bytes(32, 0x42);
    bench::BenchPhone phone{id, "Phone", PhoneHandshake::Proof::storedKey(key)};
};

M motionAt(std::size_t i) {
    return M{M::Motion{static_cast<int16_t>(i * 3), static_cast<int16_t>(i), static_cast<uint32_t>(i),
                       static_cast<uint32_t>(i + 1)}};
}

template <class Deliver>
void runMotion(benchmark::State& state, Bench& bench, Deliver deliver) {
    std::vector<Bytes> frames;
    std::size_t next = batchSize;
    long allocations = 0;
    const long movesBefore = bench.injector->moves;
    for (auto _ : state) {
        if (next >= frames.size()) {
            state.PauseTiming();
            frames.clear();
            for (std::size_t i = 0; i < batchSize; ++i)
                frames.push_back(Frame{*bench.phone.channel()->encrypt(motionAt(i))}.framed());
            next = 0;
            state.ResumeTiming();
        }
        const long before = heapAllocations.load(std::memory_order_relaxed);
        deliver(frames[next]);
        allocations += heapAllocations.load(std::memory_order_relaxed) - before;
        ++next;
    }
    if (bench.injector->moves - movesBefore < state.iterations() / 2)
        state.SkipWithError("motion not injected");
    state.counters["allocs/msg"] = benchmark::Counter(static_cast<double>(allocations) / state.iterations());
}

// The baseline: the frame handed to receiveBytes, as the Wi-Fi transport's reads are.
void BM_ReceiveBytesMotion(benchmark::State& state) {
    Bench bench;
    bench.approveOnStream();
    runMotion(state, bench, [&](const Bytes& frame) { bench.server->receiveBytes(frame, bench.session); });
}

// The same frame as one write to the command characteristic.
void BM_CommandWriteMotion(benchmark::State& state) {
    Bench bench;
    bench.approveOverBluetooth();
    runMotion(state, bench, [&](const Bytes& frame) { bench.write(frame); });
}

BENCHMARK(BM_ReceiveBytesMotion)->Repetitions(repetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_CommandWriteMotion)->Repetitions(repetitions)->DisplayAggregatesOnly(true);

// Remembers the median of every benchmark so the ratio can be printed after the table.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

}  // namespace
}  // namespace tovelo

int main(int argc, char** argv) {
    if (!countOpensslAllocations()) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tovelo::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& m = reporter.medians;
    const auto bare = m.find("BM_ReceiveBytesMotion");
    const auto write = m.find("BM_CommandWriteMotion");
    if (bare != m.end() && write != m.end()) {
        std::printf("BM_CommandWriteMotion / BM_ReceiveBytesMotion (medians): %.2fx (target <= 3x)\n",
                    write->second / bare->second);
    }
    benchmark::Shutdown();
    return 0;
}
