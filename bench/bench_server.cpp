// What the server adds on the pointer-motion path: one sealed motion frame through receiveBytes to the
// injector, and one motion datagram through handleDatagram, each against a bare decrypt of the same
// message measured in the same run; heap allocations per message; and the memory of 1,000 sessions.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/system/settings_store.hpp"
#include "protocol/datagram_envelope.hpp"
#include "protocol/secure_channel.hpp"
#include "server/datagram_connection.hpp"
#include "server/mouse_server.hpp"
#include "store/approval_store.hpp"
#include "support/bench_phone.hpp"
#include "support/fake_settings_store.hpp"
#include "support/heap_counter.hpp"
#include "support/manual_scheduler.hpp"
#include "support/recording_injector.hpp"
#include "support/server_rig.hpp"

namespace tovelo {
namespace {

using M = MouseMessage;
constexpr std::size_t batchSize = 1 << 14;
constexpr int repetitions = 7;

class NullFlow final : public DatagramConnection {
  public:
    void send(ByteView datagram) override {
        const uint8_t* data = datagram.data();
        benchmark::DoNotOptimize(data);
    }
};

// The server with an injector that only counts.
struct Bench : testing::ServerRig<RecordingInjector> {
    Bench() : ServerRig(RecordingInjector::countingOnly()) {}
};

M motionAt(std::size_t i) {
    return M{M::Motion{static_cast<int16_t>(i * 3), static_cast<int16_t>(i), static_cast<uint32_t>(i),
                       static_cast<uint32_t>(i + 1)}};
}

// The baseline: the responder's decrypt of a sealed motion message, nothing around it.
void BM_BareDecrypt(benchmark::State& state) {
    Bench bench;
    auto phone = bench.approvedPhone(1);
    auto& channel = *bench.session->channel;
    std::vector<Frame::Encrypted> frames;
    std::size_t next = batchSize;
    long allocations = 0;
    for (auto _ : state) {
        if (next >= frames.size()) {
            state.PauseTiming();
            frames.clear();
            for (std::size_t i = 0; i < batchSize; ++i) frames.push_back(*phone->encrypt(motionAt(i)));
            next = 0;
            state.ResumeTiming();
        }
        const long before = heapAllocations.load(std::memory_order_relaxed);
        auto opened = channel.decrypt(frames[next].seq, frames[next].ciphertext);
        allocations += heapAllocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(opened);
        ++next;
    }
    state.counters["allocs/msg"] = benchmark::Counter(static_cast<double>(allocations) / state.iterations());
}

// One sealed motion frame on the stream: receiveBytes, parser, dispatch, decrypt, running totals,
// statistics, the injector call.
void BM_StreamMotion(benchmark::State& state) {
    Bench bench;
    auto phone = bench.approvedPhone(1);
    std::vector<Bytes> frames;
    std::size_t next = batchSize;
    long allocations = 0;
    const long movesBefore = bench.injector->moves;
    for (auto _ : state) {
        if (next >= frames.size()) {
            state.PauseTiming();
            frames.clear();
            for (std::size_t i = 0; i < batchSize; ++i)
                frames.push_back(Frame{*phone->encrypt(motionAt(i))}.framed());
            next = 0;
            state.ResumeTiming();
        }
        const long before = heapAllocations.load(std::memory_order_relaxed);
        bench.server->receiveBytes(frames[next], bench.session);
        allocations += heapAllocations.load(std::memory_order_relaxed) - before;
        ++next;
    }
    if (bench.injector->moves - movesBefore < state.iterations() / 2)
        state.SkipWithError("motion not injected");
    state.counters["allocs/msg"] = benchmark::Counter(static_cast<double>(allocations) / state.iterations());
}

// One motion datagram: token lookup, decode, openDatagram, the message, the acknowledgement bookkeeping.
void BM_DatagramMotion(benchmark::State& state) {
    Bench bench;
    auto phone = bench.approvedPhone(1);
    auto flow = std::make_shared<NullFlow>();
    std::vector<Bytes> datagrams;
    std::size_t next = batchSize;
    long allocations = 0;
    const long movesBefore = bench.injector->moves;
    for (auto _ : state) {
        if (next >= datagrams.size()) {
            state.PauseTiming();
            datagrams.clear();
            for (std::size_t i = 0; i < batchSize; ++i) {
                datagrams.push_back(DatagramEnvelope::encode(bench.token, *phone->sealDatagram(motionAt(i))));
            }
            next = 0;
            state.ResumeTiming();
        }
        const long before = heapAllocations.load(std::memory_order_relaxed);
        bench.server->handleDatagram(datagrams[next], flow);
        allocations += heapAllocations.load(std::memory_order_relaxed) - before;
        ++next;
    }
    if (bench.injector->moves - movesBefore < state.iterations() / 2)
        state.SkipWithError("motion not injected");
    state.counters["allocs/msg"] = benchmark::Counter(static_cast<double>(allocations) / state.iterations());
}

BENCHMARK(BM_BareDecrypt)->Repetitions(repetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_StreamMotion)->Repetitions(repetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_DatagramMotion)->Repetitions(repetitions)->DisplayAggregatesOnly(true);

// Registering and removing one session among 1,000 others: the registry scans and republishes, so the
// cost grows with the number of sessions, linearly.
void BM_RegistryAddRemove(benchmark::State& state) {
    Bench bench;
    std::vector<std::shared_ptr<ClientSession>> others;
    for (long i = 0; i < state.range(0); ++i) {
        others.push_back(bench.server->makeSession(
            ClientSession::Transport::wifi, [](ByteView) {}, [] {}));
        bench.server->addSession(others.back());
    }
    bench.scheduler.runUntilIdle();
    auto extra = bench.server->makeSession(
        ClientSession::Transport::wifi, [](ByteView) {}, [] {});
    for (auto _ : state) {
        bench.server->addSession(extra);
        bench.server->removeSession(extra);
        state.PauseTiming();
        bench.scheduler.runUntilIdle();  // the published lists
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RegistryAddRemove)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

// Remembers the median of every benchmark so the ratios can be printed after the table.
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

// Heap bytes held by 1,000 registered sessions: fresh ones, and ones whose handshake is done and which
// are approved (keys, ciphers, parser, token).
void reportSessionMemory() {
    for (bool approved : {false, true}) {
        Bench bench;
        bench.scheduler.runUntilIdle();
        const long before = liveBytes.load();
        std::vector<std::shared_ptr<SecureChannel>> phones;
        std::vector<std::shared_ptr<ClientSession>> sessions;
        for (int i = 0; i < 1000; ++i) {
            if (approved) {
                phones.push_back(bench.approvedPhone(i));
                sessions.push_back(bench.session);
            } else {
                sessions.push_back(bench.server->makeSession(
                    ClientSession::Transport::wifi, [](ByteView) {}, [] {}));
                bench.server->addSession(sessions.back());
            }
        }
        bench.scheduler.runUntilIdle();
        long bytes = liveBytes.load() - before;
        if (approved) {
            // The phones' own channels are not the server's cost.
            const long withPhones = liveBytes.load();
            phones.clear();
            bytes -= withPhones - liveBytes.load();
        }
        std::printf("1,000 %s sessions: %.2f MB of heap (limit 16 MB)\n",
                    approved ? "approved" : "registered", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
}

}  // namespace
}  // namespace tovelo

int main(int argc, char** argv) {
    if (!countOpensslAllocations()) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tovelo::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& m = reporter.medians;
    const auto bare = m.find("BM_BareDecrypt");
    for (const char* name : {"BM_StreamMotion", "BM_DatagramMotion"}) {
        const auto it = m.find(name);
        if (bare != m.end() && it != m.end()) {
            std::printf("%s / bare decrypt (medians): %.2fx (target <= 3x)\n", name,
                        it->second / bare->second);
        }
    }
    tovelo::reportSessionMemory();
    benchmark::Shutdown();
    return 0;
}
