// What the secure channel costs on the receiver: opening one sealed motion message (against a bare
// AES-256-GCM open of the same bytes, measured in the same run) and one responder handshake.
// Heap use on the motion path is counted through operator new and OpenSSL's allocator hooks.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/crypto/crypto.hpp"
#include "protocol/phone_handshake.hpp"
#include "protocol/secure_channel.hpp"
#include "support/heap_counter.hpp"

namespace tovelo {
namespace {

using Role = SecureChannel::Role;

// Enough prepared frames that refills (outside the timing) are rare, small enough to stay in cache.
constexpr std::size_t batchSize = 1 << 14;
constexpr std::size_t sealedMotionSize = 13 + crypto::gcmTagSize;  // a motion message and its tag

struct Prepared {
    uint32_t seq = 0;
    std::array<uint8_t, sealedMotionSize> sealed{};
};

struct Pair {
    std::shared_ptr<SecureChannel> phone;
    std::shared_ptr<SecureChannel> receiver;
};

// The phone's frame of kind T in a step, or the end of the benchmark.
template <class T>
T sent(const PhoneHandshake::Step& step) {
    if (!step.send || !std::holds_alternative<T>(step.send->value)) std::abort();
    return std::get<T>(step.send->value);
}

Pair establishedPair() {
    auto phone = *PhoneHandshake::make(Uuid(), "Bench phone", PhoneHandshake::Proof::none());
    Pair p{phone.channel(), *SecureChannel::make(Role::responder)};
    const auto hello = std::get<Frame::ClientHello>(phone.hello().value);
    p.receiver->receiveClientHello(hello.version, hello.clientID, hello.publicKey, hello.nameBytes);
    p.receiver->receiveClientNonce(
        sent<Frame::ClientNonce>(phone.receive(Frame{p.receiver->makeServerCommit()})).nonce);
    (void)sent<Frame::ClientNeedsPairing>(phone.receive(Frame{*p.receiver->makeServerReveal(Uuid(), false)}));
    return p;
}

// A fresh pair and a batch of motion messages the phone sealed for it, in rising order.
struct MotionBatch {
    Pair pair = establishedPair();
    std::vector<Prepared> frames;

    MotionBatch() {
        frames.reserve(batchSize);
        for (std::size_t i = 0; i < batchSize; ++i) {
            const MouseMessage motion{
                MouseMessage::Motion{int16_t(i), int16_t(-i), uint32_t(i), uint32_t(i + 8)}};
            const auto frame = *pair.phone->encrypt(motion);
            Prepared p;
            p.seq = frame.seq;
            std::copy(frame.ciphertext.begin(), frame.ciphertext.end(), p.sealed.begin());
            frames.push_back(p);
        }
    }
};

crypto::GcmNonce phoneStreamNonce(uint32_t seq) {
    return {1, 0, 0, 0, 0, 0, 0, 0, uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq)};
}

void reportAllocations(benchmark::State& state, long allocations) {
    state.counters["allocs/op"] = double(allocations) / double(state.iterations());
}

void BM_ChannelDecryptMotion(benchmark::State& state) {
    auto batch = std::make_unique<MotionBatch>();
    std::size_t next = 0;
    long allocations = 0;
    long mark = heapAllocations.load();
    for (auto _ : state) {
        if (next == batchSize) {
            // Every number may be opened once, so a used-up batch is replaced with a new connection.
            state.PauseTiming();
            allocations += heapAllocations.load() - mark;
            batch = std::make_unique<MotionBatch>();
            next = 0;
            mark = heapAllocations.load();
            state.ResumeTiming();
        }
        const Prepared& f = batch->frames[next++];
        auto opened = batch->pair.receiver->decrypt(f.seq, f.sealed);
        if (!opened || !*opened) std::abort();
        benchmark::DoNotOptimize(opened);
    }
    allocations += heapAllocations.load() - mark;
    reportAllocations(state, allocations);
}

void BM_BareOpenViaCryptoLayer(benchmark::State& state) {
    const MotionBatch batch;
    auto gcm = *crypto::AesGcm::make(*batch.pair.receiver->receiveKey());
    std::array<uint8_t, 13> plaintext{};
    std::size_t next = 0;
    const long mark = heapAllocations.load();
    for (auto _ : state) {
        const Prepared& f = batch.frames[next];
        next = (next + 1) % batchSize;
        if (!gcm.open(phoneStreamNonce(f.seq), f.sealed, plaintext)) std::abort();
        benchmark::DoNotOptimize(plaintext);
    }
    reportAllocations(state, heapAllocations.load() - mark);
}

// The same open written straight against OpenSSL, to show the crypto layer adds nothing.
void BM_BareOpenOpenSSL(benchmark::State& state) {
    const MotionBatch batch;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (EVP_DecryptInit_ex2(ctx, cipher, batch.pair.receiver->receiveKey()->data(), nullptr, nullptr) != 1) {
        std::abort();
    }
    std::array<uint8_t, 13> plaintext{};
    std::array<uint8_t, 16> tag{};
    std::size_t next = 0;
    const long mark = heapAllocations.load();
    for (auto _ : state) {
        const Prepared& f = batch.frames[next];
        next = (next + 1) % batchSize;
        const crypto::GcmNonce nonce = phoneStreamNonce(f.seq);
        std::copy(f.sealed.begin() + 13, f.sealed.end(), tag.begin());
        int n = 0;
        int m = 0;
        const bool ok = EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
                        EVP_DecryptUpdate(ctx, plaintext.data(), &n, f.sealed.data(), 13) == 1 &&
                        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1 &&
                        EVP_DecryptFinal_ex(ctx, plaintext.data() + n, &m) == 1;
        if (!ok) std::abort();
        benchmark::DoNotOptimize(plaintext);
    }
    reportAllocations(state, heapAllocations.load() - mark);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

// CPU time of this thread: on a shared machine wall time mostly measures the other processes.
struct ThreadCpuClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ThreadCpuClock>;
    static constexpr bool is_steady = true;
    static time_point now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
    }
};

// One connection as the receiver handles it, from the hello to the verified clientAuth and the
// answering serverAuth. Only the receiver's steps are timed (thread CPU time); the phone's run in
// between, untimed.
void BM_ResponderHandshake(benchmark::State& state) {
    const Bytes pairingKey(32, 0x5A);
    const Uuid computerID;
    using Clock = ThreadCpuClock;
    for (auto _ : state) {
        auto phone =
            *PhoneHandshake::make(Uuid(), "Bench phone", PhoneHandshake::Proof::storedKey(pairingKey));
        auto receiver = *SecureChannel::make(Role::responder);
        const auto hello = std::get<Frame::ClientHello>(phone.hello().value);

        auto start = Clock::now();
        receiver->receiveClientHello(hello.version, hello.clientID, hello.publicKey, hello.nameBytes);
        const auto commit = receiver->makeServerCommit();
        Clock::duration spent = Clock::now() - start;

        const auto nonce = sent<Frame::ClientNonce>(phone.receive(Frame{commit}));

        start = Clock::now();
        receiver->receiveClientNonce(nonce.nonce);
        const auto reveal = receiver->makeServerReveal(computerID, true);
        spent += Clock::now() - start;

        if (!reveal) std::abort();
        const auto clientAuth = sent<Frame::ClientAuth>(phone.receive(Frame{*reveal}));

        start = Clock::now();
        const bool verified = receiver->verifyClientAuth(clientAuth.tag, pairingKey);
        auto serverAuth = receiver->makeServerAuth(pairingKey);  // not const, for DoNotOptimize
        spent += Clock::now() - start;

        if (!verified) std::abort();
        benchmark::DoNotOptimize(serverAuth);
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
    }
}

void BM_ResponderChannelCreation(benchmark::State& state) {
    for (auto _ : state) {
        auto channel = SecureChannel::make(Role::responder);
        benchmark::DoNotOptimize(channel);
    }
}

constexpr int repetitions = 9;

BENCHMARK(BM_ChannelDecryptMotion)->Repetitions(repetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_BareOpenViaCryptoLayer)->Repetitions(repetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_BareOpenOpenSSL)->Repetitions(repetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_ResponderHandshake)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(repetitions)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_ResponderChannelCreation)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(repetitions)
    ->DisplayAggregatesOnly(true);

// Remembers the median of every benchmark so the ratio can be printed after the table.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") {
                medians_[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    struct Median {
        double real = 0;
        double cpu = 0;
    };
    const std::map<std::string, Median>& medians() const { return medians_; }

  private:
    std::map<std::string, Median> medians_;
};

}  // namespace
}  // namespace tovelo

int main(int argc, char** argv) {
    // Before OpenSSL allocates anything, so that every allocation it makes is seen.
    if (!countOpensslAllocations()) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tovelo::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& m = reporter.medians();
    const auto decrypt = m.find("BM_ChannelDecryptMotion");
    const auto bare = m.find("BM_BareOpenViaCryptoLayer");
    const auto openssl = m.find("BM_BareOpenOpenSSL");
    if (decrypt != m.end() && bare != m.end()) {
        std::printf("decrypt / bare AES-256-GCM open (medians): %.2fx wall, %.2fx CPU (target <= 1.5x)\n",
                    decrypt->second.real / bare->second.real, decrypt->second.cpu / bare->second.cpu);
    }
    if (bare != m.end() && openssl != m.end()) {
        std::printf("crypto layer open / OpenSSL open (medians): %.2fx wall, %.2fx CPU\n",
                    bare->second.real / openssl->second.real, bare->second.cpu / openssl->second.cpu);
    }
    benchmark::Shutdown();
    return 0;
}
