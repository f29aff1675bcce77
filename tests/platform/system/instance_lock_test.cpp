#include "platform/system/instance_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tovelo {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tovelo-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) savedRuntimeDir = old;
    }
    void TearDown() override {
        if (savedRuntimeDir) {
            ::setenv("XDG_RUNTIME_DIR", savedRuntimeDir->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        fs::remove_all(root);
    }
    static std::string contents(const fs::path& path) {
        std::ifstream file(path);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path root;
    std::optional<std::string> savedRuntimeDir;
};

TEST_F(InstanceLockTest, SecondAttemptIsRefusedWithTheHoldersIdUntilReleased) {
    const fs::path path = root / "settings" / "receiver.lock";
    auto first = InstanceLock::acquire(path);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(first));
    EXPECT_EQ(contents(path), std::to_string(::getpid()) + "\n");
    struct stat info {};
    ASSERT_EQ(::stat((root / "settings").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << "the folder it made is the user's alone";

    // Refused even within one process: the lock belongs to the open file, not to the process.
    auto second = InstanceLock::acquire(path);
    ASSERT_TRUE(std::holds_alternative<InstanceLock::HeldElsewhere>(second));
    EXPECT_EQ(std::get<InstanceLock::HeldElsewhere>(second).holder, ::getpid());
    EXPECT_EQ(InstanceLock::holder(path), ::getpid());

    first = InstanceLock::Failed{};  // releases it
    EXPECT_EQ(InstanceLock::holder(path), std::nullopt);
    EXPECT_EQ(contents(path), "") << "no stale id for anyone to act on";
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(InstanceLock::acquire(path)));
}

TEST_F(InstanceLockTest, DefaultPathIsTheUsersRuntimeFolderElseTheFallback) {
    const fs::path fallback = root / "config";
    fs::create_directories(root / "run");
    struct Case {
        std::optional<std::string> runtimeDir;
        fs::path expected;
    };
    const Case cases[] = {
        {(root / "run").string(), root / "run" / "tovelo-receiver.lock"},
        {std::nullopt, fallback / "receiver.lock"},
        {"", fallback / "receiver.lock"},
        {"relative/run", fallback / "receiver.lock"},
        {(root / "missing").string(), fallback / "receiver.lock"},
    };
    for (const auto& c : cases) {
        if (c.runtimeDir) {
            ::setenv("XDG_RUNTIME_DIR", c.runtimeDir->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        EXPECT_EQ(InstanceLock::defaultPath(fallback), c.expected) << c.runtimeDir.value_or("(unset)");
    }
    if (::geteuid() == 0) {
        // Another user's folder is no place for this user's lock.
        fs::create_directories(root / "theirs");
        ASSERT_EQ(::chown((root / "theirs").c_str(), 4242, 4242), 0);
        ::setenv("XDG_RUNTIME_DIR", (root / "theirs").c_str(), 1);
        EXPECT_EQ(InstanceLock::defaultPath(fallback), fallback / "receiver.lock");
    }
}

// The other copy is a child process that takes the lock the same way and quits on SIGTERM.
TEST_F(InstanceLockTest, AskingTheHolderToQuitEndsItAndFreesTheLock) {
    const fs::path path = root / "tovelo-receiver.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls between fork and exit.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) ::_exit(1);
        char text[24];
        const int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
        if (::write(fd, text, static_cast<size_t>(length)) != length) ::_exit(1);
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    auto refused = InstanceLock::acquire(path);
    ASSERT_TRUE(std::holds_alternative<InstanceLock::HeldElsewhere>(refused));
    EXPECT_EQ(std::get<InstanceLock::HeldElsewhere>(refused).holder, child);

    EXPECT_TRUE(InstanceLock::askHolderToQuit(path, 10));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(InstanceLock::acquire(path)));
    EXPECT_TRUE(InstanceLock::askHolderToQuit(path, 0)) << "nobody to ask: already free";
}

// The file names a process that does not hold the lock: the holder ended without emptying it and its
// number went to another process, or a new holder has yet to write its own. That process is left alone.
TEST_F(InstanceLockTest, AProcessNamedInTheFileButNotHoldingTheLockIsNotSignalled) {
    const fs::path path = root / "tovelo-receiver.lock";
    // The bystander holds SIGTERM, so that a signal sent to it stays pending where this test can see it.
    // Forked before the lock is taken: a child of the holder would share its lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t bystander = ::fork();
    ASSERT_GE(bystander, 0);
    if (bystander == 0) {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    auto held = InstanceLock::acquire(path);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(held));
    std::ofstream(path, std::ios::trunc) << bystander << "\n";
    ASSERT_EQ(InstanceLock::holder(path), bystander);

    EXPECT_FALSE(InstanceLock::askHolderToQuit(path, 0)) << "the lock is still held";
    std::ifstream status("/proc/" + std::to_string(bystander) + "/status");
    std::string line;
    std::optional<unsigned long long> pending;
    while (std::getline(status, line))
        if (line.starts_with("ShdPnd:")) pending = std::stoull(line.substr(7), nullptr, 16);
    ASSERT_TRUE(pending);
    EXPECT_EQ(*pending & (1ull << (SIGTERM - 1)), 0u) << "SIGTERM was sent to the bystander";

    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, nullptr, 0);
}

}  // namespace
}  // namespace tovelo
