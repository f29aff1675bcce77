// pairingKeyFor runs at every handshake and reads the stored list afresh each time. Its cost with 100
// approved phones is set against a bare lookup in a list already in memory, the floor a cache would give.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "platform/system/settings_store.hpp"
#include "store/approval_store.hpp"
#include "support/fake_settings_store.hpp"

namespace tovelo {
namespace {

constexpr int phoneCount = 100;

Uuid phoneId(int n) {
    std::array<uint8_t, 16> raw{};
    raw[0] = 0x5a;
    raw[14] = static_cast<uint8_t>(n >> 8);
    raw[15] = static_cast<uint8_t>(n);
    return Uuid(raw);
}

std::shared_ptr<FakeSettingsStore> filledDefaults() {
    auto defaults = std::make_shared<FakeSettingsStore>();
    ApprovalStore store(defaults);
    for (int n = 0; n < phoneCount; ++n)
        store.approve(phoneId(n), "Phone " + std::to_string(n), Bytes(32, n));
    return defaults;
}

// The phone looked up sits in the middle of the list, so the bare search does typical work too.
const Uuid wanted = phoneId(phoneCount / 2);

void BM_PairingKeyFor100Phones(benchmark::State& state) {
    ApprovalStore store(filledDefaults());
    for (auto _ : state) {
        auto key = store.pairingKeyFor(wanted);
        if (!key) std::abort();
        benchmark::DoNotOptimize(key);
    }
}

void BM_BareLookupInMemory(benchmark::State& state) {
    const std::vector<ApprovedPhone> phones = ApprovalStore(filledDefaults()).load();
    for (auto _ : state) {
        auto found = std::find_if(phones.begin(), phones.end(), [](const auto& p) { return p.id == wanted; });
        if (found == phones.end()) std::abort();
        Bytes key = found->pairingKey;
        benchmark::DoNotOptimize(key);
    }
}

BENCHMARK(BM_PairingKeyFor100Phones)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_BareLookupInMemory)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

// Keeps each benchmark's median CPU time so the ratio can be printed under the table.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

}  // namespace
}  // namespace tovelo

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tovelo::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& m = reporter.medians;
    auto store = m.find("BM_PairingKeyFor100Phones");
    auto bare = m.find("BM_BareLookupInMemory");
    if (store != m.end() && bare != m.end() && bare->second > 0) {
        std::printf("pairingKeyFor with %d phones: %.1f us per call, %.0fx the bare in-memory lookup\n",
                    tovelo::phoneCount, store->second, store->second / bare->second);
    }
    benchmark::Shutdown();
    return 0;
}
