// A copy of the real program started from the download folder of a private home moves itself: the new copy
// runs from ~/.local/bin once the old one has quit, and a copy that cannot be written stays where it is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "receiver_process.hpp"

namespace tovelo::testing {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The parent of a process, from /proc/<pid>/stat (the field after the parenthesised name and the state).
pid_t parentOf(const fs::path& process) {
    const std::string stat = contents(process / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    fields >> state >> parent;
    return parent;
}

// The processes running program, by their executable; with onlyOurs, only the children of this test (the
// receiver's own short-lived permission probes run the same program).
std::vector<pid_t> processesRunning(const fs::path& program, bool onlyOurs = false) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        const auto exe = fs::read_symlink(entry.path() / "exe", ignored);
        if (ignored || exe != program) continue;
        if (onlyOurs && parentOf(entry.path()) != getpid()) continue;
        found.push_back(pid_t(std::stoi(name)));
    }
    return found;
}

class MoveEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (system("unshare -n true 2>/dev/null") != 0)
            GTEST_SKIP() << "no network namespace for the receiver";
        // The moved copy is started by a process that outlives the old copy; as a subreaper this test
        // becomes its parent and can end it.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        root_ = fs::path(::testing::TempDir()) / ("move-e2e-" + std::to_string(getpid()));
        fs::remove_all(root_);
        home_ = root_ / "home";
        download_ = home_ / "Downloads" / "tovelo-receiver";
        fs::create_directories(download_.parent_path());
        fs::copy_file(TOVELO_RECEIVER_BINARY, download_);
    }
    void TearDown() override {
        for (pid_t pid : processesRunning(home_ / ".local" / "bin" / "tovelo-receiver")) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        fs::remove_all(root_);
    }
    // The copy in the download folder, with no display, no system bus and a network of its own.
    std::unique_ptr<ReceiverProcess> startDownloadedCopy() { return startCopy(download_); }
    std::unique_ptr<ReceiverProcess> startCopy(const fs::path& program) {
        return std::make_unique<ReceiverProcess>("/usr/bin/unshare",
                                                 std::vector<std::string>{"-n", program.string()},
                                                 std::map<std::string, std::optional<std::string>>{
                                                     {"HOME", home_.string()},
                                                     {"XDG_CONFIG_HOME", std::nullopt},
                                                     {"XDG_DATA_HOME", std::nullopt},
                                                     {"XDG_RUNTIME_DIR", std::nullopt},
                                                     {"DISPLAY", std::nullopt},
                                                     {"WAYLAND_DISPLAY", std::nullopt},
                                                     {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"},
                                                 });
    }
    static bool panelSays(ReceiverProcess& receiver, const std::string& text) {
        return bool(receiver.waitForLine(
            [&](const std::string& line) { return line.find(text) != std::string::npos; }, 20));
    }

    fs::path root_;
    fs::path home_;
    fs::path download_;
};

TEST_F(MoveEndToEnd, TheMovedCopyStartsFromLocalOnceTheOldOneHasQuit) {
    auto old = startDownloadedCopy();
    ASSERT_TRUE(panelSays(*old, "[m] Install in ~/.local")) << old->output();
    ASSERT_TRUE(panelSays(*old, "Open at login: off (not while running from the download)"));
    EXPECT_FALSE(fs::exists(home_ / ".config" / "autostart" / "org.tovelo.receiver.desktop"));

    old->type("m");
    EXPECT_EQ(old->waitForExit(20), 0) << old->output();

    const fs::path moved = home_ / ".local" / "bin" / "tovelo-receiver";
    std::vector<pid_t> running;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The new copy proves it runs by registering itself at login, which the old one was not allowed to.
    const fs::path autostart = home_ / ".config" / "autostart" / "org.tovelo.receiver.desktop";
    while (
        std::chrono::steady_clock::now() < deadline &&
        (running.empty() || contents(autostart).find("Exec=" + moved.string() + "\n") == std::string::npos)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        running = processesRunning(moved, true);
    }
    ASSERT_EQ(running.size(), 1u) << "the moved copy is not running";
    EXPECT_NE(contents(autostart).find("Exec=" + moved.string() + "\n"), std::string::npos)
        << contents(autostart);
    EXPECT_NE(contents(home_ / ".local" / "share" / "applications" / "org.tovelo.receiver.desktop")
                  .find("Exec=" + moved.string() + "\n"),
              std::string::npos);
    EXPECT_TRUE(processesRunning(download_).empty());

    // It quits on the quit signal like any receiver.
    kill(running[0], SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(running[0], &status, 0), running[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(MoveEndToEnd, AFailedCopyIsReportedAndTheCopyGoesOnFromWhereItIs) {
    // A file where the programs folder should be: nothing can be copied into it, even as root.
    fs::create_directories(home_ / ".local");
    std::ofstream(home_ / ".local" / "bin") << "in the way";
    auto old = startDownloadedCopy();
    ASSERT_TRUE(panelSays(*old, "[m] Install in ~/.local")) << old->output();
    old->type("m");
    ASSERT_TRUE(panelSays(*old, "Couldn’t move Tovelo Receiver")) << old->output();
    EXPECT_TRUE(panelSays(*old, "Copy it from the download into ~/.local/bin, then open it from there."));
    // Still running, still offering the move.
    old->type("");
    EXPECT_TRUE(old->isRunning());
    old->type("q");
    EXPECT_EQ(old->waitForExit(20), 0) << old->output();
}

TEST_F(MoveEndToEnd, ACopyFromTheDownloadOffersToTakeTheRunningCopysPlace) {
    const fs::path installed = home_ / ".local" / "bin" / "tovelo-receiver";
    fs::create_directories(installed.parent_path());
    fs::copy_file(TOVELO_RECEIVER_BINARY, installed);
    auto running = startCopy(installed);
    ASSERT_TRUE(panelSays(*running, "[q] Quit Tovelo Receiver")) << running->output();

    // Not now: it leaves the running copy alone.
    auto declined = startDownloadedCopy();
    ASSERT_TRUE(panelSays(*declined, "Type m to Install in ~/.local")) << declined->output();
    declined->type("");
    EXPECT_EQ(declined->waitForExit(20), 1);
    EXPECT_TRUE(running->isRunning());

    // Moved: the running copy is asked to quit, and the new one takes its place in the same terminal.
    auto mover = startDownloadedCopy();
    ASSERT_TRUE(panelSays(*mover, "Type m to Install in ~/.local")) << mover->output();
    mover->type("m");
    EXPECT_EQ(running->waitForExit(20), 0) << running->output();
    ASSERT_TRUE(panelSays(*mover, "[q] Quit Tovelo Receiver")) << mover->output();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(mover->pid()) + "/exe"), installed);
    mover->type("q");
    EXPECT_EQ(mover->waitForExit(20), 0) << mover->output();
}

}  // namespace
}  // namespace tovelo::testing
