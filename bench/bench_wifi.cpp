// The Wi-Fi path on loopback, measured against bare echoes in the same run:
//  - a motion datagram to its motionAck against a bare UDP echo, a stream ping to its pong against a
//    bare TCP echo (medians and their ratio);
//  - one approved phone streaming motion datagrams at 1 kHz while 200 other connections run their
//    handshakes: acknowledgement round trip p99, motion lost beyond what the running totals carry,
//    and the process's resident memory, also after a flood of datagrams from many spoofed flows;
//    beside it, the same pacing and acknowledgement rule on bare sockets, as the machine's own floor;
//    the p99 with those 200 connections against the p99 without them;
//  - a phone with a stored key after 2,000 idle connections and a burst of aborted handshakes: the time
//    from the flood's end to its admission.
// Round trips are timed on the client queue's thread at both ends, for the baselines as for the phone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "input/input_operations.hpp"
#include "phone_client.hpp"
#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/serial_queue.hpp"
#include "platform/net/tcp_listener.hpp"
#include "platform/net/udp_socket.hpp"
#include "platform/system/open_file_limit.hpp"
#include "platform/system/settings_store.hpp"
#include "protocol/phone_handshake.hpp"
#include "server/approval_dialog.hpp"
#include "server/mouse_server.hpp"
#include "store/approval_store.hpp"
#include "support/fake_settings_store.hpp"
#include "support/recording_injector.hpp"
#include "transport/transport_status.hpp"
#include "transport/wifi_server.hpp"

using namespace tovelo;

namespace {

constexpr int roundTrips = 400;
// Acknowledgements go out at most every 10 ms; samples further apart are each answered at once. The
// baselines use the same spacing so that both sides wake from the same idle state.
constexpr auto sampleSpacing = std::chrono::milliseconds(11);

struct Summary {
    double minUs = 0, medianUs = 0, p99Us = 0;
    std::size_t count = 0;
};

Summary summarize(std::vector<double> seconds) {
    Summary s;
    if (seconds.empty()) return s;
    std::sort(seconds.begin(), seconds.end());
    const auto at = [&](double q) {
        return seconds[std::min(seconds.size() - 1, static_cast<std::size_t>(
                                                        q * static_cast<double>(seconds.size() - 1) + 0.5))] *
               1e6;
    };
    s.minUs = at(0);
    s.medianUs = at(0.5);
    s.p99Us = at(0.99);
    s.count = seconds.size();
    return s;
}

std::map<std::string, Summary>& results() {
    static std::map<std::string, Summary> r;
    return r;
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& samples) {
    const Summary s = summarize(samples);
    results()[name] = s;
    state.counters["median_us"] = s.medianUs;
    state.counters["p99_us"] = s.p99Us;
    state.counters["min_us"] = s.minUs;
}

double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// One waiting thread, one queue thread: the answer's arrival time is taken on the queue.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<double> at;
    std::optional<double> wait(double seconds) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return at.has_value(); });
        return std::exchange(at, std::nullopt);
    }
    void arrive(double when) {
        std::lock_guard lock(mutex);
        at = when;
        changed.notify_all();
    }
};

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- bare baselines ----

// One round trip per iteration, `sampleSpacing` apart; `roundTrip` gives it, or nothing on time-out.
void sampleRoundTrips(benchmark::State& state, const std::string& name,
                      const std::function<std::optional<double>()>& roundTrip) {
    std::vector<double> samples;
    for (auto _ : state) {
        std::this_thread::sleep_for(sampleSpacing);
        if (auto rtt = roundTrip()) {
            samples.push_back(*rtt);
            state.SetIterationTime(*rtt);
        }
    }
    report(state, name, samples);
}

// Stamped and sent on the client queue, then timed to the answer's arrival there.
std::optional<double> bareRoundTrip(SerialQueue& clientQueue, Arrivals& arrivals,
                                    const std::function<void()>& send) {
    double sentAt = 0;
    clientQueue.sync([&] {
        sentAt = steadySeconds();
        send();
    });
    const auto at = arrivals.wait(1);
    if (!at) return std::nullopt;
    return *at - sentAt;
}

void BM_BareUdpEcho(benchmark::State& state) {
    auto serverQueue = SerialQueue::make("bench.echo");
    auto clientQueue = SerialQueue::make("bench.client");
    std::shared_ptr<UdpSocket> echo, client;
    std::shared_ptr<UdpFlow> toEcho;
    Arrivals arrivals;
    serverQueue->sync([&] {
        echo = makeUdpSocket(serverQueue->context()).socket;
        echo->start([](auto, const auto&) {},
                    [](ByteView payload, const std::shared_ptr<UdpFlow>& flow) { flow->send(payload); });
    });
    clientQueue->sync([&] {
        client = makeUdpSocket(clientQueue->context()).socket;
        client->start([](auto, const auto&) {},
                      [&](ByteView, const auto&) { arrivals.arrive(steadySeconds()); });
        toEcho = client->flowTo("127.0.0.1", echo->port());
    });
    const Bytes payload(36, 0x42);  // the size of a motion datagram
    sampleRoundTrips(state, "udp",
                     [&] { return bareRoundTrip(*clientQueue, arrivals, [&] { toEcho->send(payload); }); });
    clientQueue->sync([&] {
        client.reset();
        toEcho.reset();
    });
    serverQueue->sync([&] { echo.reset(); });
}

void BM_BareTcpEcho(benchmark::State& state) {
    auto serverQueue = SerialQueue::make("bench.echo");
    auto clientQueue = SerialQueue::make("bench.client");
    std::shared_ptr<TcpListener> listener;
    std::vector<std::shared_ptr<TcpConnection>> accepted;
    std::function<void(std::shared_ptr<TcpConnection>)> echoLoop = [&](std::shared_ptr<TcpConnection> c) {
        c->receive(1, 2048, [&, c](ByteView bytes, bool done, const auto& error) {
            if (!bytes.empty()) c->send(bytes);
            if (!done && !error) echoLoop(c);
        });
    };
    serverQueue->sync([&] {
        listener = makeTcpListener(serverQueue->context(), 0).listener;
        listener->start([](auto, const auto&) {},
                        [&](std::shared_ptr<TcpConnection> c) {
                            accepted.push_back(c);
                            c->start([](auto, const auto&) {});
                            echoLoop(c);
                        });
    });
    auto client = connectTcp(clientQueue->context(), "127.0.0.1", listener->port(), 5).connection;
    Arrivals arrivals;
    std::function<void()> readLoop = [&] {
        client->receive(1, 2048, [&](ByteView bytes, bool done, const auto& error) {
            if (!bytes.empty()) arrivals.arrive(steadySeconds());
            if (!done && !error) readLoop();
        });
    };
    clientQueue->sync([&] {
        client->start([](auto, const auto&) {});
        readLoop();
    });
    const Bytes payload(34, 0x42);  // the size of a framed ping
    sampleRoundTrips(state, "tcp",
                     [&] { return bareRoundTrip(*clientQueue, arrivals, [&] { client->send(payload); }); });
    clientQueue->sync([&] {
        client->cancel();
        client.reset();
    });
    serverQueue->sync([&] {
        for (auto& c : accepted) c->cancel();
        listener->cancel();
    });
    serverQueue->sync([&] {
        accepted.clear();
        listener.reset();
    });
}

// ---- the receiver ----

class NeverAnswers final : public ApprovalDialog {
  public:
    void ask(const ApprovalRequest&, std::function<void(bool)>) override {}
};

struct Receiver {
    Receiver() {
        auto clock = std::make_shared<SystemClock>();
        ServerDependencies deps;
        deps.clock = clock;
        deps.queue = serverQueue;
        deps.mainQueue = mainQueue;
        deps.userInitiatedQueue = mainQueue;
        deps.handshakeQueue = handshakeQueue;  // as the receiver runs it
        deps.injector = injector;
        deps.approvals = approvals =
            std::make_shared<ApprovalStore>(std::make_shared<FakeSettingsStore>(), clock);
        deps.approvalDialog = std::make_shared<NeverAnswers>();
        deps.inputPermissionRequest = [](bool) { return true; };
        deps.computerName = "Bench";
        deps.computerID = *Uuid::parse("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
        server = MouseServer::create(std::move(deps));
        auto platform = WiFiServer::systemPlatform(serverQueue->context());
        platform.makePublisher = nullptr;  // no DNS-SD: nothing leaves this machine
        serverQueue->sync([&] {
            server->applyTrust(true);
            wifi = WiFiServer::create(server, std::move(platform), TransportStatus::create(mainQueue));
            wifi->start("Bench", false, true);
        });
        while (port() == 0 || datagramPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Receiver() {
        serverQueue->sync([&] {
            wifi->stop();
            for (const auto& s : std::vector(server->liveSessions())) s->closeHandler();
        });
        serverQueue->sync([] {});
        serverQueue->sync([&] {
            wifi.reset();
            server.reset();
        });
    }
    uint16_t port() {
        uint16_t p = 0;
        serverQueue->sync([&] { p = wifi ? wifi->tcpPort() : 0; });
        return p;
    }
    uint16_t datagramPort() {
        uint16_t p = 0;
        serverQueue->sync([&] { p = wifi ? wifi->datagramPort() : 0; });
        return p;
    }
    // An approved phone with the datagram path announced.
    std::shared_ptr<PhoneClient> approvedPhone() {
        const Uuid id = PhoneClient::randomID();
        const Bytes key(32, 0x5A);
        approvals->approve(id, "Bench phone", key);
        auto phone = PhoneClient::make(id);
        if (phone->connect("127.0.0.1", port()) ||
            phone->handshake(PhoneClient::Admission::storedKey, key) != PhoneClient::Outcome::approved ||
            !phone->waitForDatagramPath(2)) {
            return nullptr;
        }
        return phone;
    }

    std::shared_ptr<SerialQueue> serverQueue = SerialQueue::make("bench.server");
    std::shared_ptr<SerialQueue> mainQueue = SerialQueue::make("bench.main");
    std::shared_ptr<SerialQueue> handshakeQueue = SerialQueue::make("bench.handshake");
    std::shared_ptr<RecordingInjector> injector = RecordingInjector::countingOnly();
    std::shared_ptr<ApprovalStore> approvals;
    std::shared_ptr<MouseServer> server;
    std::shared_ptr<WiFiServer> wifi;
};

void BM_DatagramMotionToAck(benchmark::State& state) {
    Receiver rx;
    auto phone = rx.approvedPhone();
    if (!phone) return state.SkipWithError("phone not approved");
    sampleRoundTrips(state, "datagram", [&] {
        auto rtt = phone->datagramRoundTrip(1);
        phone->clearEvents();
        return rtt;
    });
}

void BM_StreamPingToPong(benchmark::State& state) {
    Receiver rx;
    auto phone = rx.approvedPhone();
    if (!phone) return state.SkipWithError("phone not approved");
    sampleRoundTrips(state, "stream", [&] {
        auto rtt = phone->pingRoundTrip(1);
        phone->clearEvents();
        return rtt;
    });
}

// Keeps `count` connections doing handshakes, one new hello every `spacing`: hello, then the nonce
// once the commitment arrives, which makes the receiver agree on a key; the connection then stays
// silent after the reveal, holding the handshake open without asking for anything.
class HandshakeLoad {
  public:
    explicit HandshakeLoad(uint16_t port) : port_(port) {}
    ~HandshakeLoad() {
        queue_->sync([&] {
            for (auto& p : peers_) p->connection->cancel();
        });
        queue_->sync([&] { peers_.clear(); });
    }
    void run(int count, std::chrono::microseconds spacing) {
        for (int i = 0; i < count; ++i) {
            auto made = connectTcp(queue_->context(), "127.0.0.1", port_, 5);
            if (!made.connection) continue;
            queue_->sync([&] { start(made.connection); });
            std::this_thread::sleep_for(spacing);
        }
    }
    int revealed() {
        int n = 0;
        queue_->sync([&] { n = revealed_; });
        return n;
    }

  private:
    struct Peer {
        std::shared_ptr<TcpConnection> connection;
        std::optional<PhoneHandshake> handshake;
        FrameParser parser;
    };
    void start(std::shared_ptr<TcpConnection> connection) {
        auto peer = std::make_shared<Peer>();
        peer->connection = connection;
        peer->handshake =
            PhoneHandshake::make(PhoneClient::randomID(), "Load", PhoneHandshake::Proof::none());
        if (!peer->handshake) return;
        peers_.push_back(peer);
        connection->start([](auto, const auto&) {});
        connection->send(peer->handshake->hello().framed());
        read(peer);
    }
    void read(const std::shared_ptr<Peer>& peer) {
        peer->connection->receive(1, 2048, [this, peer](ByteView bytes, bool done, const auto& error) {
            peer->parser.feed(bytes, [&](Frame&& frame) {
                const auto step = peer->handshake->receive(frame);
                if (std::holds_alternative<Frame::ServerCommit>(frame.value) && step.send) {
                    peer->connection->send(step.send->framed());
                } else if (std::holds_alternative<Frame::ServerReveal>(frame.value)) {
                    ++revealed_;  // the proof the handshake would send next is left unsent
                }
            });
            if (!done && !error) read(peer);
        });
    }
    const uint16_t port_;
    std::shared_ptr<SerialQueue> queue_ = SerialQueue::make("bench.load");
    std::vector<std::shared_ptr<Peer>> peers_;
    int revealed_ = 0;
};

// ---- 1 kHz motion ----

// Both sides of the 1 kHz comparison: something that sends the next running total and says which
// sequence number it went out with and when, taken on the sending queue as it left, and the
// acknowledgements that came back (sequence number, arrival on the same clock).
struct AckTarget {
    std::function<std::optional<std::pair<uint32_t, double>>()> sendNext;
    std::function<std::vector<std::pair<uint32_t, double>>()> acks;
};

// An acknowledgement's round trip runs from the send of the datagram it names, the newest one seen, to
// its arrival. Only the first acknowledgement naming a number is a round trip: the keepalive repeats
// it while nothing newer arrives.
std::vector<double> ackRoundTrips(const std::vector<std::pair<uint32_t, double>>& sends,
                                  const std::vector<std::pair<uint32_t, double>>& acks) {
    std::map<uint32_t, double> sentAt(sends.begin(), sends.end());
    std::vector<double> roundTrips;
    std::optional<uint32_t> previous;
    for (const auto& [seq, at] : acks) {
        if (seq == previous) continue;
        previous = seq;
        const auto it = sentAt.find(seq);
        if (it != sentAt.end() && at >= it->second) roundTrips.push_back(at - it->second);
    }
    return roundTrips;
}

// The receiver's acknowledgement rule and nothing else, on bare sockets: the newest sequence number
// goes back at once when the last answer is 10 ms old, otherwise once those 10 ms are up. It shows
// what this machine's scheduling and loopback give the same 1 kHz pattern.
class BareAcker {
  public:
    BareAcker() {
        serverQueue_->sync([&] {
            server_ = makeUdpSocket(serverQueue_->context()).socket;
            server_->start(
                [](auto, const auto&) {},
                [this](ByteView payload, const std::shared_ptr<UdpFlow>& flow) { receive(payload, flow); });
        });
        clientQueue_->sync([&] {
            client_ = makeUdpSocket(clientQueue_->context()).socket;
            client_->start([](auto, const auto&) {},
                           [this](ByteView payload, const auto&) {
                               if (payload.size() >= 4) acks_.emplace_back(readSeq(payload), steadySeconds());
                           });
            toServer_ = client_->flowTo("127.0.0.1", server_->port());
        });
    }
    ~BareAcker() {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the last delayed answer
        clientQueue_->sync([&] {
            client_->cancel();
            toServer_.reset();
        });
        serverQueue_->sync([&] {
            server_->cancel();
            flow_.reset();
        });
        clientQueue_->sync([&] { client_.reset(); });
        serverQueue_->sync([&] { server_.reset(); });
    }
    AckTarget target() {
        return {[this]() -> std::optional<std::pair<uint32_t, double>> {
                    const uint32_t seq = ++sent_;
                    double at = 0;
                    clientQueue_->sync([&] {
                        Bytes payload(36, 0x42);  // the size of a motion datagram
                        for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(seq >> (8 * i));
                        at = steadySeconds();
                        toServer_->send(payload);
                    });
                    return std::pair{seq, at};
                },
                [this] {
                    std::vector<std::pair<uint32_t, double>> acks;
                    clientQueue_->sync([&] { acks = acks_; });
                    return acks;
                }};
    }

  private:
    static uint32_t readSeq(ByteView b) {
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    void receive(ByteView payload, const std::shared_ptr<UdpFlow>& flow) {
        if (payload.size() < 4) return;
        newest_ = std::max(newest_, readSeq(payload));
        flow_ = flow;
        const double now = steadySeconds();
        const double elapsed = now - lastAnswer_;
        if (elapsed >= 0.01) return answer(now);
        if (scheduled_) return;
        scheduled_ = true;
        serverQueue_->asyncAfter(0.01 - elapsed, [this] {
            scheduled_ = false;
            answer(steadySeconds());
        });
    }
    void answer(double now) {
        lastAnswer_ = now;
        Bytes payload(30, 0x24);  // the size of a sealed motionAck
        for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(newest_ >> (8 * i));
        if (flow_) flow_->send(payload);
    }

    std::shared_ptr<SerialQueue> serverQueue_ = SerialQueue::make("bench.acker");
    std::shared_ptr<SerialQueue> clientQueue_ = SerialQueue::make("bench.client");
    std::shared_ptr<UdpSocket> server_, client_;
    std::shared_ptr<UdpFlow> flow_, toServer_;
    uint32_t newest_ = 0, sent_ = 0;
    double lastAnswer_ = 0;
    bool scheduled_ = false;
    std::vector<std::pair<uint32_t, double>> acks_;
};

AckTarget phoneTarget(PhoneClient& phone) {
    auto total = std::make_shared<int16_t>(0);
    return {[&phone, total]() -> std::optional<std::pair<uint32_t, double>> {
                *total = static_cast<int16_t>(*total + 1);
                const uint32_t ms = phone.nowMs();
                const auto sent = phone.sendDatagram(MouseMessage{MouseMessage::Motion{*total, 0, ms, ms}});
                if (!sent) return std::nullopt;
                return std::pair{sent->seq, sent->at};
            },
            [&phone] {
                std::vector<std::pair<uint32_t, double>> acks;
                for (const auto& e : phone.events()) {
                    const auto* ack =
                        e.message ? std::get_if<MouseMessage::MotionAck>(&e.message->value) : nullptr;
                    if (ack && e.viaDatagram) acks.emplace_back(ack->seq, e.at);
                }
                return acks;
            }};
}

// Ten seconds at 1 kHz: about a thousand acknowledgements, so that the p99 is the tenth worst.
constexpr int datagramsAt1kHz = 10000;

// range(0): how many other connections run handshakes with the receiver meanwhile (0 gives the quiet
// reference); range(1): 1 for the phone against the receiver, 0 for the bare baseline beside it.
void BM_MotionAt1kHzDuringHandshakes(benchmark::State& state) {
    const int otherConnections = static_cast<int>(state.range(0));
    const bool bare = state.range(1) == 0;
    const std::string label = std::string(bare ? "bare" : "load") + std::to_string(otherConnections);
    Receiver rx;
    auto phone = rx.approvedPhone();
    if (!phone) return state.SkipWithError("phone not approved");
    std::optional<BareAcker> acker;
    if (bare) acker.emplace();
    const AckTarget target = bare ? acker->target() : phoneTarget(*phone);
    const double rssBefore = residentMiB();
    int handshakes = 0;
    std::vector<double> samples;
    std::vector<double> sendGaps;
    for (auto _ : state) {
        HandshakeLoad load(rx.port());
        std::thread loader([&] { load.run(otherConnections, std::chrono::microseconds(10000)); });
        std::vector<std::pair<uint32_t, double>> sends;
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < datagramsAt1kHz; ++i) {
            next += std::chrono::microseconds(1000);
            std::this_thread::sleep_until(next);
            const auto sent = target.sendNext();
            if (!sent) continue;
            if (!sends.empty()) sendGaps.push_back(sent->second - sends.back().second);
            sends.push_back(*sent);
        }
        loader.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        handshakes = load.revealed();
        samples = ackRoundTrips(sends, target.acks());
        state.SetIterationTime(datagramsAt1kHz / 1000.0);
    }
    double injected = 0;
    rx.serverQueue->sync([&] { injected = rx.injector->totalX; });
    const double rssLoaded = residentMiB();

    // Datagrams from 64 flows with made-up tokens: no flow is remembered, so memory stays put.
    {
        auto queue = SerialQueue::make("bench.flood");
        std::vector<std::shared_ptr<UdpSocket>> sockets;
        std::vector<std::shared_ptr<UdpFlow>> flows;
        queue->sync([&] {
            for (int i = 0; i < 64; ++i) {
                sockets.push_back(makeUdpSocket(queue->context()).socket);
                flows.push_back(sockets.back()->flowTo("127.0.0.1", rx.datagramPort()));
            }
        });
        std::mt19937 random(7);
        Bytes junk(60);
        for (int round = 0; round < 2000; ++round) {
            queue->sync([&] {
                for (auto& flow : flows) {
                    for (auto& b : junk) b = static_cast<uint8_t>(random());
                    flow->send(junk);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        queue->sync([&] {
            flows.clear();
            sockets.clear();
        });
    }
    const double rssFlooded = residentMiB();

    report(state, label, samples);
    const Summary gaps = summarize(sendGaps);
    state.counters["handshakes"] = handshakes;
    state.counters["send_gap_p99_us"] = gaps.p99Us;
    state.counters["rss_loaded_mib"] = rssLoaded;
    if (bare) {
        std::printf(
            "bare acks, %d handshaking connections beside: p99 %.0f us (median %.0f us, %zu acks), "
            "send gaps p99 %.0f us\n",
            otherConnections, results()[label].p99Us, results()[label].medianUs, results()[label].count,
            gaps.p99Us);
        return;
    }
    state.counters["motion_sent"] = datagramsAt1kHz;
    state.counters["motion_injected"] = injected;
    state.counters["rss_before_mib"] = rssBefore;
    state.counters["rss_flooded_mib"] = rssFlooded;
    std::printf(
        "receiver, %d handshaking connections: ack p99 %.0f us (median %.0f us, %zu acks), send gaps p99 "
        "%.0f us, "
        "%d handshakes revealed, motion %d sent / %.0f injected, RSS %.1f -> %.1f MiB under load -> %.1f MiB "
        "after 128000 spoofed datagrams\n",
        otherConnections, results()[label].p99Us, results()[label].medianUs, results()[label].count,
        gaps.p99Us, handshakes, datagramsAt1kHz, injected, rssBefore, rssLoaded, rssFlooded);
}

// ---- a phone after a flood ----

// 2,000 connections that say nothing and stay, then 200 that send a hello and give up, all from this
// machine's address as the phone's; then the phone, with a stored key. Timed from the flood's last
// connection to the phone's approval, which includes the receiver working through its backlog.
void BM_PairedPhoneAfterFlood(benchmark::State& state) {
    constexpr int idleCount = 2000;
    constexpr int abortedCount = 200;
    if (raiseOpenFileLimit() < idleCount + abortedCount + 256) {
        return state.SkipWithError("the hard limit on open files is below what the flood needs");
    }
    Receiver rx;
    const Uuid id = PhoneClient::randomID();
    const Bytes key(32, 0x5A);
    rx.approvals->approve(id, "Bench phone", key);
    std::vector<double> samples;
    int connected = 0;
    for (auto _ : state) {
        auto queue = SerialQueue::make("bench.flood");
        std::vector<std::shared_ptr<TcpConnection>> idle;
        for (int i = 0; i < idleCount; ++i) {
            auto made = connectTcp(queue->context(), "127.0.0.1", rx.port(), 5);
            if (made.connection) idle.push_back(made.connection);
        }
        connected = static_cast<int>(idle.size());
        for (int i = 0; i < abortedCount; ++i) {
            auto made = connectTcp(queue->context(), "127.0.0.1", rx.port(), 5);
            if (!made.connection) continue;
            auto flood =
                PhoneHandshake::make(PhoneClient::randomID(), "Flood", PhoneHandshake::Proof::none());
            if (!flood) continue;
            const Bytes hello = flood->hello().framed();
            queue->sync([&] {
                made.connection->send(hello);
                made.connection->cancel();
            });
        }
        const double floodEnded = steadySeconds();
        auto phone = PhoneClient::make(id);
        const bool admitted =
            !phone->connect("127.0.0.1", rx.port()) &&
            phone->handshake(PhoneClient::Admission::storedKey, key) == PhoneClient::Outcome::approved;
        const double took = steadySeconds() - floodEnded;
        phone->close();
        queue->sync([&] {
            for (auto& c : idle) c->cancel();
        });
        queue->sync([&] { idle.clear(); });
        if (!admitted) return state.SkipWithError("the phone was not admitted");
        samples.push_back(took);
        state.SetIterationTime(took);
    }
    report(state, "flood", samples);
    const Summary s = results()["flood"];
    std::printf(
        "stored-key phone after %d idle connections and %d aborted handshakes: admitted %.0f ms after the "
        "flood (worst %.0f ms of %zu)\n",
        connected, abortedCount, s.medianUs / 1000, summarize(samples).p99Us / 1000, s.count);
}

BENCHMARK(BM_BareUdpEcho)->Iterations(roundTrips)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DatagramMotionToAck)->Iterations(roundTrips)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareTcpEcho)->Iterations(roundTrips)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamPingToPong)->Iterations(roundTrips)->UseManualTime()->Unit(benchmark::kMicrosecond);
// Baseline and receiver alternate, so that both see the machine in the same state.
BENCHMARK(BM_MotionAt1kHzDuringHandshakes)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedPhoneAfterFlood)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& r = results();
    const auto ratio = [&](const char* what, const char* baseline, const char* label) {
        if (!r.count(what) || !r.count(baseline) || r[baseline].medianUs <= 0) return;
        std::printf("%s: median %.1f us against bare %.1f us: ratio %.2f (limit 1.5)\n", label,
                    r[what].medianUs, r[baseline].medianUs, r[what].medianUs / r[baseline].medianUs);
    };
    ratio("datagram", "udp", "motion datagram -> motionAck");
    ratio("stream", "tcp", "stream ping -> pong");
    for (const char* n : {"0", "200"}) {
        const std::string bare = std::string("bare") + n, load = std::string("load") + n;
        if (!r.count(bare) || !r.count(load)) continue;
        std::printf(
            "1 kHz acks, %s handshaking connections: receiver p99 %.0f us against bare %.0f us (median %.0f "
            "against %.0f us)\n",
            n, r[load].p99Us, r[bare].p99Us, r[load].medianUs, r[bare].medianUs);
    }
    if (r.count("load0") && r.count("load200") && r["load0"].p99Us > 0) {
        std::printf(
            "1 kHz acks: receiver p99 with 200 handshaking connections %.0f us against %.0f us "
            "without: ratio %.2f (goal 1.3)\n",
            r["load200"].p99Us, r["load0"].p99Us, r["load200"].p99Us / r["load0"].p99Us);
        // On a busy machine the floor itself moves between the two runs: the same ratio of the receiver
        // to the bare acknowledger beside it, which cancels what both saw alike.
        if (r.count("bare0") && r.count("bare200") && r["bare0"].p99Us > 0 && r["bare200"].p99Us > 0) {
            std::printf("1 kHz acks: the same against the bare floor of each run: ratio %.2f\n",
                        (r["load200"].p99Us / r["bare200"].p99Us) / (r["load0"].p99Us / r["bare0"].p99Us));
        }
    }
    return 0;
}
