// The Wayland client plumbing the backends share, against a compositor end we play by hand over a socket
// pair: what marks the connection lost, and a bounded round trip.
#include "input/wayland/wayland_connection.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace tovelo {
namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Pair {
    std::unique_ptr<WaylandConnection> client;
    int compositor = -1;  // our end of the compositor's socket

    Pair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        const int small = 4096;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        client = std::make_unique<WaylandConnection>(fds[0], nullptr);
        compositor = fds[1];
    }
    ~Pair() {
        client.reset();
        if (compositor >= 0) close(compositor);
    }

    // Sends the event `done` of the callback with this object id, as a compositor answering wl_display.sync.
    void answerSync(uint32_t callbackId) {
        const uint32_t message[] = {callbackId, 12u << 16, 1};
        ASSERT_EQ(write(compositor, message, sizeof message), static_cast<ssize_t>(sizeof message));
    }
};

TEST(WaylandConnection, ACompositorThatStopsReadingMarksTheConnectionLostAtTheFlushWait) {
    Pair p;
    ASSERT_TRUE(p.client && !p.client->isLost());
    // Requests the compositor never reads, until the socket takes no more.
    std::vector<wl_callback*> callbacks;
    wl_display* display = p.client->display();
    for (int i = 0; i < 200000; ++i) {
        callbacks.push_back(wl_display_sync(display));
        if (i % 64 == 0 && wl_display_flush(display) < 0) break;
    }
    const double start = now();
    EXPECT_FALSE(p.client->flush(20));
    EXPECT_GE(now() - start, 0.015);
    EXPECT_TRUE(p.client->isLost());
    // Once lost it stays lost: the owner reconnects instead of posting into it.
    EXPECT_FALSE(p.client->read());
    EXPECT_FALSE(p.client->roundtrip(now() + 1));
    for (wl_callback* c : callbacks) wl_callback_destroy(c);
}

TEST(WaylandConnection, ACompositorThatWentAwayMarksTheConnectionLost) {
    const struct {
        const char* name;
        bool sendFirst;  // a request is queued when the compositor's end closes
    } cases[] = {{"reading", false}, {"flushing", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        ASSERT_TRUE(p.client);
        close(p.compositor);
        p.compositor = -1;
        if (c.sendFirst) {
            wl_callback* callback = wl_display_sync(p.client->display());
            EXPECT_FALSE(p.client->flush());
            wl_callback_destroy(callback);
        } else {
            EXPECT_FALSE(p.client->read());
        }
        EXPECT_TRUE(p.client->isLost());
    }
}

TEST(WaylandConnection, ABoundedRoundTripEndsWithTheAnswerOrAtItsDeadline) {
    Pair p;
    ASSERT_TRUE(p.client);
    // Unanswered: gives up at the deadline, and a slow compositor is not a lost one.
    const double start = now();
    EXPECT_FALSE(p.client->roundtrip(start + 0.05));
    EXPECT_GE(now() - start, 0.04);
    EXPECT_FALSE(p.client->isLost());
    // Object ids: 1 the display, 2 the registry, 3 the first sync's callback, 4 the next one's.
    p.answerSync(4);
    EXPECT_TRUE(p.client->roundtrip(now() + 5));
    EXPECT_FALSE(p.client->isLost());
}

}  // namespace
}  // namespace tovelo
