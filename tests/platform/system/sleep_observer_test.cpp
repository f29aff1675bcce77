#include "platform/system/sleep_observer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/system/child_process.hpp"

extern char** environ;

namespace tovelo {
namespace {

using namespace std::chrono_literals;

// A dbus-daemon of the test's own, standing in for the system bus through DBUS_SYSTEM_BUS_ADDRESS.
class PrivateSystemBus {
  public:
    PrivateSystemBus() {
        folder_ = std::filesystem::path(::testing::TempDir()) / ("system-bus-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path="
            << (folder_ / "socket").string()
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        const std::string config = "--config-file=" + (folder_ / "bus.conf").string();
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config.c_str()),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
        if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
        close(fds[0]);
    }
    ~PrivateSystemBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(folder_);
    }
    const std::string& address() const { return address_; }

  private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::string address_;
};

// Sets an environment variable for one test.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Plays logind: owns its bus name and emits PrepareForSleep.
class FakeLogind {
  public:
    explicit FakeLogind(const std::string& address) {
        if (sd_bus_new(&bus_) < 0) return;
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        if (sd_bus_start(bus_) < 0) return;
        owned_ = sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
    }
    ~FakeLogind() { sd_bus_flush_close_unref(bus_); }
    bool ownsName() const { return owned_; }
    void prepareForSleep(bool goingToSleep) {
        ASSERT_GE(sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", "b", int(goingToSleep)),
                  0);
        ASSERT_GE(sd_bus_flush(bus_), 0);
    }

  private:
    sd_bus* bus_ = nullptr;
    bool owned_ = false;
};

class WakeCounter {
  public:
    SleepObserver::WakeHandler handler() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++wakes_;
            changed_.notify_all();
        };
    }
    // Waits (bounded) until at least count wakes arrived; the number seen.
    int waitFor(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return wakes_ >= count; });
        return wakes_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int wakes_ = 0;
};

TEST(LogindSleepObserver, CallsBackOnWakeFromLogindOnly) {
    PrivateSystemBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    ScopedEnvironment systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ownsName());

    WakeCounter wakes;
    LogindSleepObserver observer;
    ASSERT_TRUE(observer.start(wakes.handler()));

    // Any client may send a signal with logind's path and interface; it must not count as a wake.
    ASSERT_EQ(runAndWait("dbus-send", {"--bus=" + bus.address(), "--type=signal", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:false"}),
              0);
    logind.prepareForSleep(true);  // going to sleep: nothing to do yet
    logind.prepareForSleep(false);
    EXPECT_GE(wakes.waitFor(1), 1);
    logind.prepareForSleep(false);
    EXPECT_EQ(wakes.waitFor(2), 2);
    observer.cancel();
}

TEST(LogindSleepObserver, StartFailsWithoutSystemBus) {
    ScopedEnvironment systemBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    LogindSleepObserver observer;
    EXPECT_FALSE(observer.start([] {}));
}

}  // namespace
}  // namespace tovelo
