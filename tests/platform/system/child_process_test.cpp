#include "platform/system/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

namespace tovelo {
namespace {

// The shell here is only a convenient fixture child; the runner itself never uses one.
std::optional<ChildOutput> runShell(const std::string& script) {
    return runCapturingOutput("/bin/sh", {"-c", script});
}

TEST(ChildProcess, CapturesStandardOutputAndExitCode) {
    struct Case {
        const char* script;
        std::optional<int> exitCode;
        const char* output;
    };
    const Case cases[] = {
        {"echo 1", 0, "1\n"},
        {"printf 'out'; echo err >&2; exit 3", 3, "out"},  // standard error is not captured
        {"kill -KILL $$", std::nullopt, ""},               // ended by a signal: no exit code
        {"read line; echo \"[$line]\"", 0, "[]\n"},        // standard input is empty, not ours
    };
    for (const auto& c : cases) {
        const auto result = runShell(c.script);
        ASSERT_TRUE(result) << c.script;
        EXPECT_EQ(result->exitCode, c.exitCode) << c.script;
        EXPECT_EQ(result->output, c.output) << c.script;
    }
}

TEST(ChildProcess, ArgumentsArriveVerbatimWithoutShell) {
    const std::vector<std::string> arguments = {"a b", "$HOME", "'quoted'", "; rm -rf /", ""};
    const auto result = runCapturingOutput(
        "/usr/bin/printf", {"[%s]", arguments[0], arguments[1], arguments[2], arguments[3], arguments[4]});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "[a b][$HOME]['quoted'][; rm -rf /][]");
}

TEST(ChildProcess, ReadsOutputLargerThanThePipe) {
    const auto result = runCapturingOutput("/usr/bin/head", {"-c", "300000", "/dev/zero"});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded());
    EXPECT_EQ(result->output.size(), 300000u);
}

TEST(ChildProcess, DoesNotPassOnOtherDescriptors) {
    const int inherited = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(inherited, 3);
    const auto result = runCapturingOutput("/bin/ls", {"/proc/self/fd"});
    close(inherited);
    ASSERT_TRUE(result);
    std::set<std::string> descriptors;
    std::istringstream lines(result->output);
    for (std::string line; std::getline(lines, line);) descriptors.insert(line);
    // 0, 1, 2 and the one ls opens to read the folder.
    EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2", "3"}));
}

TEST(ChildProcess, StartsWithDefaultSignalHandling) {
    // What a server and a terminal front end typically do to their own signals.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigset_t previousMask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousPipe {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);

    const auto result = runCapturingOutput("/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"});

    sigaction(SIGPIPE, &previousPipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ASSERT_TRUE(result);
    unsigned long long blockedMask = ~0ull;
    unsigned long long ignoredMask = ~0ull;
    ASSERT_EQ(std::sscanf(result->output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blockedMask, &ignoredMask),
              2)
        << result->output;
    // Only the standard signals 1..31: glibc's spawn leaves its own internal signals (32, 33) ignored.
    EXPECT_EQ(blockedMask & 0x7fffffffull, 0u) << result->output;
    EXPECT_EQ(ignoredMask & 0x7fffffffull, 0u) << result->output;
}

TEST(ChildProcess, ReportsLaunchFailure) {
    EXPECT_FALSE(runCapturingOutput("/nonexistent/program", {}));
    EXPECT_FALSE(runCapturingOutput("/dev/null", {}));  // not executable
    EXPECT_FALSE(runAndWait("tovelo-no-such-program", {}));
    EXPECT_FALSE(launchDetached("/nonexistent/program", {}));
}

TEST(ChildProcess, RunsOwnExecutable) {
    const auto result =
        runSelfCapturingOutput({"--gtest_list_tests", "--gtest_filter=ChildProcess.RunsOwn*"});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded());
    const std::string listing = "ChildProcess.\n  RunsOwnExecutable\n";
    ASSERT_GE(result->output.size(), listing.size());
    EXPECT_EQ(result->output.substr(result->output.size() - listing.size()), listing);
}

TEST(ChildProcess, WaitsForProgramsFoundInPath) {
    EXPECT_EQ(runAndWait("true", {}), 0);
    EXPECT_EQ(runAndWait("sh", {"-c", "exit 7"}), 7);
    EXPECT_TRUE(launchDetached("true", {}));
}

// A program that runs on after the launch leaves no thread of this process waiting for it, so nothing
// of the launch outlives a caller that ends.
TEST(ChildProcess, LaunchingDetachedLeavesNoThreadBehind) {
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
    };
    const auto before = threads();
    EXPECT_TRUE(launchDetached("sleep", {"2"}));
    EXPECT_EQ(threads(), before);
}

}  // namespace
}  // namespace tovelo
