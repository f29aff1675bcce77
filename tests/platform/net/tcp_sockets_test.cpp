// The TCP sockets on real loopback connections: one listener for IPv4 and IPv6 phones alike, and a
// peer that stops reading cannot make the receiver buffer without bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dispatch/serial_queue.hpp"
#include "platform/net/tcp_listener.hpp"

namespace tovelo::test {
namespace {

class TcpSockets : public ::testing::Test {
  protected:
    TcpSockets() {
        queue->sync([&] {
            listener = makeTcpListener(queue->context(), 0).listener;
            listener->start([](auto, const auto&) {},
                            [&](std::shared_ptr<TcpConnection> connection) {
                                connection->start([&](TcpConnection::State state, const auto&) {
                                    if (state == TcpConnection::State::cancelled) cancelled.store(true);
                                });
                                accepted.push_back(std::move(connection));
                            });
        });
    }
    ~TcpSockets() override {
        queue->sync([&] {
            for (auto& c : accepted) c->cancel();
            for (auto& c : clients) c->cancel();
            listener->cancel();
        });
        queue->sync([&] {
            accepted.clear();
            clients.clear();
            listener.reset();
        });
    }

    std::size_t acceptedCount() {
        std::size_t n = 0;
        queue->sync([&] { n = accepted.size(); });
        return n;
    }

    std::shared_ptr<SerialQueue> queue = SerialQueue::make("test.sockets");
    std::shared_ptr<TcpListener> listener;
    std::vector<std::shared_ptr<TcpConnection>> accepted;
    std::vector<std::shared_ptr<TcpConnection>> clients;
    std::atomic<bool> cancelled{false};
};

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(TcpSockets, OneListenerTakesIPv4AndIPv6Phones) {
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        auto made = connectTcp(queue->context(), host, listener->port(), 5);
        ASSERT_TRUE(made.connection) << made.error->description();
        queue->sync([&] { clients.push_back(made.connection); });
    }
    EXPECT_TRUE(eventually([&] { return acceptedCount() == 2; }));
}

TEST_F(TcpSockets, APeerThatNeverReadsIsDisconnectedInsteadOfBufferedForever) {
    auto made = connectTcp(queue->context(), "127.0.0.1", listener->port(), 5);
    ASSERT_TRUE(made.connection);
    queue->sync([&] { clients.push_back(made.connection); });  // never reads
    ASSERT_TRUE(eventually([&] { return acceptedCount() == 1; }));

    const Bytes chunk(4096, 0xAB);
    std::size_t sent = 0;
    // Far more than the kernel's buffers on both ends hold; the rest would pile up in ours.
    while (!cancelled.load() && sent < (std::size_t{256} << 20)) {
        queue->sync([&] {
            for (int i = 0; i < 16; ++i) accepted[0]->send(chunk);
        });
        sent += 16 * chunk.size();
    }
    EXPECT_TRUE(eventually([&] { return cancelled.load(); }));
}

}  // namespace
}  // namespace tovelo::test
