#include "platform/system/present_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

namespace tovelo {
namespace {

namespace fs = std::filesystem;

// A listener on a context turning on its own thread, as the server queue's does in the receiver.
class PresentSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tovelo-present-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        path = root / PresentListener::fileName;
    }
    void TearDown() override {
        stop();
        fs::remove_all(root);
    }
    std::shared_ptr<PresentListener> listen() {
        std::shared_ptr<PresentListener> listener;
        std::string problem;
        listener = PresentListener::listen(
            context, path, [this] { ++asked; }, problem);
        EXPECT_NE(listener, nullptr) << problem;
        if (!thread.joinable()) thread = std::thread([this] { context.run(); });
        return listener;
    }
    // Lets the listener go on its own thread, as the receiver does.
    void drop(std::shared_ptr<PresentListener>& listener) {
        std::promise<void> dropped;
        asio::post(context, [&listener, &dropped] {
            listener.reset();
            dropped.set_value();
        });
        dropped.get_future().wait();
    }
    void stop() {
        guard.reset();
        context.stop();
        if (thread.joinable()) thread.join();
    }
    // Connects and sends bytes as they are; what comes back before the listener closes.
    std::string exchange(const std::string& bytes) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return "(refused)";
        }
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        std::string answer;
        char buffer[64];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, std::size_t(n));
        close(fd);
        return answer;
    }

    fs::path root;
    fs::path path;
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(context);
    std::thread thread;
    std::atomic<int> asked{0};
};

TEST_F(PresentSocketTest, ASecondStartIsAnsweredAndTheListenerIsAskedOnce) {
    auto listener = listen();
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "others could reach the socket";
    EXPECT_TRUE(askToPresent(path, 5));
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(askToPresent(path, 5));
    EXPECT_EQ(asked.load(), 2);
    drop(listener);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the socket file outlived its listener";
    EXPECT_FALSE(askToPresent(path, 5)) << "nothing listens";
}

// Only the one fixed request counts: anything else is neither acted on nor answered.
TEST_F(PresentSocketTest, AnythingButTheRequestIsIgnored) {
    auto listener = listen();
    const std::string requests[] = {
        "", "presen", "PRESENT\n", "quit\n\n\n", "present", std::string("present\0", 8), "<b>x</b>"};
    for (const auto& request : requests) {
        EXPECT_EQ(exchange(request), "") << "answered " << request;
    }
    EXPECT_EQ(asked.load(), 0);
    EXPECT_EQ(exchange(std::string(presentRequest)), presentAnswer);
    EXPECT_EQ(asked.load(), 1);
}

// A file left where the socket goes, by a copy that ended without removing it, does not keep a new receiver
// from listening; without a listener a second start hears nothing from it.
TEST_F(PresentSocketTest, AStaleFileIsReplaced) {
    {
        // A socket bound by a process that is gone: the file stays, nobody accepts.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    EXPECT_FALSE(askToPresent(path, 5));
    auto listener = listen();
    EXPECT_TRUE(askToPresent(path, 5));
    EXPECT_EQ(asked.load(), 1);
    drop(listener);

    std::ofstream(path) << "not a socket";
    listener = listen();
    EXPECT_TRUE(askToPresent(path, 5));
    drop(listener);
}

}  // namespace
}  // namespace tovelo
