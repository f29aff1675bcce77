#include "platform/system/relaunch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/system/instance_lock.hpp"

namespace tovelo {
namespace {

namespace fs = std::filesystem;

// Waits for something another process does; true when it happened within seconds.
bool eventually(const std::function<bool()>& happened, double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!happened()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Whether the kernel lists a lock request waiting on the file (a "->" line of /proc/locks).
bool someoneWaitsForLockOn(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find(" -> ") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

class Relaunch : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tovelo-relaunch-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // The waiting process outlives whoever started it; as a subreaper this test collects it.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void TearDown() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        fs::remove_all(root);
    }
    fs::path root;
};

// The copy that asks for the relaunch ends while the lock is still held (as a receiver that quits before
// another lets go, or whose process number is given to another process): the new copy waits for the lock,
// not for that process, and starts as soon as the lock is let go.
TEST_F(Relaunch, TheNewCopyStartsWhenTheLockIsLetGoNotWhenItsStarterEnds) {
    const fs::path lockPath = root / "tovelo-receiver.lock";
    const fs::path started = root / "started";
    const fs::path program = root / "new-copy";
    std::ofstream(program) << "#!/bin/sh\necho $$ > '" << started.string() << ".tmp' && mv '"
                           << started.string() << ".tmp' '" << started.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);

    auto held = InstanceLock::acquire(lockPath);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(held));

    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) ::_exit(startAfterLockReleased(lockPath, program) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_TRUE(eventually([&] { return someoneWaitsForLockOn(lockPath); })) << "nobody waits for the lock";
    EXPECT_FALSE(fs::exists(started)) << "started while the lock was held";

    held = InstanceLock::Failed{};  // lets go of it
    ASSERT_TRUE(eventually([&] { return fs::exists(started); })) << "not started once the lock was free";
    std::ifstream text(started);
    pid_t newCopy = 0;
    text >> newCopy;
    ASSERT_GT(newCopy, 0);
    ASSERT_EQ(::waitpid(newCopy, &status, 0), newCopy);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tovelo
