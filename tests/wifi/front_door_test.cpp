// The receiver's front door on real sockets: a flood of idle connections and aborted handshakes, and a
// listener that runs out of descriptors, must not keep a phone with a stored key out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "live_receiver.hpp"
#include "phone_client.hpp"
#include "platform/system/open_file_limit.hpp"
#include "protocol/frame_parser.hpp"
#include "protocol/phone_handshake.hpp"

namespace tovelo::test {
namespace {

using Admission = PhoneClient::Admission;
using Outcome = PhoneClient::Outcome;

bool isReady(const WifiStatus& status) {
    return status == WifiStatus{WifiStatus::State::ready, false, {}};
}

bool isFailure(const WifiStatus& status) {
    return status.state == WifiStatus::State::listenerFailed ||
           status.state == WifiStatus::State::advertisingRefused;
}

// A plain blocking connection to the receiver on 127.0.0.1; -1 on failure. Only system calls, so a
// forked child of this threaded process may use it.
int connectRaw(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closes with a reset, as a peer that gives up does.
void abort(int fd) {
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
}

struct KnownPhone {
    Uuid id = PhoneClient::randomID();
    Bytes key = Bytes(32, 0x5A);
    LiveReceiver::Options options;
    KnownPhone() {
        ApprovalStore(options.settings, std::make_shared<SystemClock>()).approve(id, "Known", key);
    }
};

std::size_t unapprovedSessions(LiveReceiver& rx) {
    return rx.onServer<std::size_t>([&] {
        const auto& live = rx.server->liveSessions();
        return static_cast<std::size_t>(std::count_if(live.begin(), live.end(), [](const auto& s) {
            return s->state != ClientSession::State::approved;
        }));
    });
}

TEST(FrontDoor, StoredKeyPhoneGetsInRightAfterAFloodOfIdleConnectionsAndAbortedHandshakes) {
    constexpr int idleCount = 2000;
    constexpr int abortedCount = 200;
    if (raiseOpenFileLimit() < idleCount + abortedCount + 256) {
        GTEST_SKIP() << "the hard limit on open files is below what the flood needs";
    }
    KnownPhone known;
    LiveReceiver rx(known.options);
    ASSERT_TRUE(rx.waitForStatus(isReady));
    const uint16_t port = rx.tcpPort();

    std::vector<int> idle;
    for (int i = 0; i < idleCount; ++i) {
        const int fd = connectRaw(port);
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    for (int i = 0; i < abortedCount; ++i) {
        const int fd = connectRaw(port);
        ASSERT_GE(fd, 0);
        auto flood = PhoneHandshake::make(PhoneClient::randomID(), "Flood", PhoneHandshake::Proof::none());
        ASSERT_TRUE(flood);
        const Bytes hello = flood->hello().framed();
        ASSERT_EQ(::write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
        abort(fd);
    }

    // From the same address as the flood, with the idle connections still open: older handshakes make
    // room, so the phone gets in well before their deadline would have.
    auto phone = PhoneClient::make(known.id);
    ASSERT_FALSE(phone->connect("127.0.0.1", port));
    EXPECT_EQ(phone->handshake(Admission::storedKey, known.key, MouseServer::handshakeDeadlineSeconds / 2),
              Outcome::approved);
    EXPECT_LE(unapprovedSessions(rx), SessionRegistry::maxUnapprovedPerSource);
    for (int fd : idle) ::close(fd);
}

// Says hello and sends the nonce on a connection of its own, then resets it as soon as the reveal (or a
// refusal) is in: what a peer grinding for a code does. Returns the last frame's kind.
std::string revealAndAbandon(uint16_t port) {
    const int fd = connectRaw(port);
    if (fd < 0) return "unconnected";
    const timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    auto phone = PhoneHandshake::make(PhoneClient::randomID(), "Storm", PhoneHandshake::Proof::none());
    if (!phone) return "no phone";
    const auto write = [&](const Frame& frame) {
        const Bytes bytes = frame.framed();
        return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    };
    std::string last = "nothing";
    FrameParser parser;
    bool done = !write(phone->hello());
    while (!done) {
        uint8_t buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        parser.feed(ByteView(buffer, static_cast<std::size_t>(got)), [&](Frame&& frame) {
            const auto step = phone->receive(frame);
            if (std::holds_alternative<Frame::ServerCommit>(frame.value)) {
                done = !step.send || !write(*step.send);
            } else if (std::holds_alternative<Frame::ServerReveal>(frame.value)) {
                last = "serverReveal";  // the proof the handshake has ready stays unsent
                done = true;
            } else if (std::holds_alternative<Frame::Denied>(frame.value)) {
                last = "denied";
                done = true;
            }
        });
    }
    abort(fd);
    return last;
}

TEST(FrontDoor, PairingCodeAndStoredKeyGetInAtOnceAfterAStormOfAbandonedHandshakes) {
    KnownPhone known;
    LiveReceiver rx(known.options);
    ASSERT_TRUE(rx.waitForStatus(isReady));
    const uint16_t port = rx.tcpPort();
    // Twice the budget: the later ones are revealed only to a proof.
    for (int i = 0; i < 2 * int(HandshakeBudget::capacity); ++i) {
        ASSERT_EQ(revealAndAbandon(port), "serverReveal") << "connection " << i;
    }
    ASSERT_TRUE(LiveReceiver::eventually([&] {
        bool holdingOff = false;
        rx.mainQueue->sync([&] { holdingOff = rx.server->holdingOffHandshakes.get(); });
        return holdingOff;
    }));

    const PairingLink link = rx.pairingLink();
    const auto start = std::chrono::steady_clock::now();
    auto scanned = PhoneClient::make(PhoneClient::randomID());
    ASSERT_FALSE(scanned->connect("127.0.0.1", port));
    EXPECT_EQ(scanned->handshake(Admission::pairingSecret, link.secret, 1), Outcome::approved);
    auto paired = PhoneClient::make(known.id);
    ASSERT_FALSE(paired->connect("127.0.0.1", port));
    EXPECT_EQ(paired->handshake(Admission::storedKey, known.key, 1), Outcome::approved);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

int highestOpenDescriptor() {
    int highest = 2;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    return highest;
}

TEST(FrontDoor, ListenerOutOfDescriptorsKeepsItsPortAndTakesAPhoneOnceTheyAreBack) {
#ifdef TOVELO_SANITIZED
    // UBSan proves a vtable readable by writing it into a pipe; with no descriptor left it reports every
    // vtable it has not cached yet as invalid (no suppression reaches that report). The release build runs this.
    GTEST_SKIP() << "UBSan needs free descriptors for its own checks";
#endif
    KnownPhone known;
    LiveReceiver rx(known.options);
    ASSERT_TRUE(rx.waitForStatus(isReady));
    const uint16_t port = rx.tcpPort();

    int flooded[2];
    int release[2];
    ASSERT_EQ(::pipe2(flooded, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Room for a few connections only, fewer than one address may keep waiting.
    const rlimit low{static_cast<rlim_t>(highestOpenDescriptor() + 4), saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    // The flood comes from a child with the full limit; it holds its connections until told to let go.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setrlimit(RLIMIT_NOFILE, &saved);
        int held = 0;
        for (int i = 0; i < 64; ++i) held += connectRaw(port) >= 0 ? 1 : 0;
        const char done = static_cast<char>(held);
        (void)!::write(flooded[1], &done, 1);
        char go = 0;
        (void)!::read(release[0], &go, 1);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    char held = 0;
    ASSERT_EQ(::read(flooded[0], &held, 1), 1);
    EXPECT_EQ(held, 64);
    // The listener takes what fits, then keeps meeting the shortage.
    EXPECT_TRUE(LiveReceiver::eventually([&] { return rx.sessionCount() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto statuses = rx.statuses();
    EXPECT_TRUE(std::none_of(statuses.begin(), statuses.end(), isFailure));
    EXPECT_EQ(rx.tcpPort(), port);

    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    for (int fd : {flooded[0], flooded[1], release[0], release[1]}) ::close(fd);

    auto phone = PhoneClient::make(known.id);
    ASSERT_FALSE(phone->connect("127.0.0.1", port));
    EXPECT_EQ(phone->handshake(Admission::storedKey, known.key), Outcome::approved);
}

}  // namespace
}  // namespace tovelo::test
