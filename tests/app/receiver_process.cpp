#include "receiver_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace tovelo::testing {

namespace {
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (!changes.contains(name)) result.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value) result.push_back(name + "=" + *value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Spawns with standard input from inFd (or /dev/null when -1) and standard output into outFd.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::map<std::string, std::optional<std::string>>& environment, int inFd, int outFd,
            const std::string& errorFile = {}) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto env = environmentWith(environment);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, inFd, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                     errorFile.empty() ? "/dev/null" : errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::optional<int> waitFor(pid_t pid, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
}  // namespace

ReceiverProcess::ReceiverProcess(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::optional<std::string>>& environment,
                                 const std::string& errorFile, const std::string& netns) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    // A pseudo-terminal in raw mode: the program sees a terminal, the test reads its bytes unchanged.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[64] = {};
    int output = -1;
    if (terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0 &&
        ptsname_r(terminal, name, sizeof name) == 0) {
        output = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    termios mode{};
    if (output < 0 || tcgetattr(output, &mode) != 0) {
        for (int fd : {in[0], in[1], terminal, output})
            if (fd >= 0) close(fd);
        return;
    }
    cfmakeraw(&mode);
    tcsetattr(output, TCSANOW, &mode);
    if (netns.empty()) {
        pid_ = spawn(program, arguments, environment, in[0], output, errorFile);
    } else {
        // ip execs the program in place: the process id stays the program's, for signals and waiting.
        std::vector<std::string> inNamespace = {"netns", "exec", netns, program};
        inNamespace.insert(inNamespace.end(), arguments.begin(), arguments.end());
        pid_ = spawn("/usr/sbin/ip", inNamespace, environment, in[0], output, errorFile);
    }
    close(in[0]);
    close(output);
    input_ = in[1];
    reader_ = std::thread([this, fd = terminal] { readLoop(fd); });
}

ReceiverProcess::~ReceiverProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitFor(pid_, 5);
    }
    if (input_ >= 0) close(input_);
    if (reader_.joinable()) reader_.join();
}

void ReceiverProcess::readLoop(int fd) {
    // Each redraw starts by clearing the screen: a line break for the reader here.
    constexpr std::string_view clearScreen = "\x1b[H\x1b[2J";
    std::string pending;
    char buffer[4096];
    for (;;) {
        // EIO once the program and everything it started have closed the terminal.
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t at; (at = pending.find(clearScreen)) != std::string::npos;)
            pending = pending.substr(0, at) + '\n' + pending.substr(at + clearScreen.size());
        std::lock_guard lock(mutex_);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            lines_.push_back(Line{Clock::now(), pending.substr(0, end)});
            pending.erase(0, end + 1);
        }
        arrived_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    arrived_.notify_all();
}

void ReceiverProcess::type(const std::string& line) {
    const std::string text = line + "\n";
    if (input_ >= 0) [[maybe_unused]]
        auto written = write(input_, text.data(), text.size());
}

void ReceiverProcess::signal(int number) {
    if (pid_ > 0) kill(pid_, number);
}

std::optional<int> ReceiverProcess::waitForExit(double timeoutSeconds) {
    if (pid_ <= 0) return std::nullopt;
    auto status = waitFor(pid_, timeoutSeconds);
    if (!status) return std::nullopt;
    pid_ = -1;
    return status;
}

std::optional<ReceiverProcess::Line> ReceiverProcess::waitForLine(
    const std::function<bool(const std::string&)>& matches, double timeoutSeconds, std::size_t from,
    std::size_t* index) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    std::unique_lock lock(mutex_);
    std::size_t next = from;
    for (;;) {
        for (; next < lines_.size(); ++next) {
            if (matches(lines_[next].text)) {
                if (index) *index = next;
                return lines_[next];
            }
        }
        if (ended_) return std::nullopt;
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && next >= lines_.size()) {
            return std::nullopt;
        }
    }
}

std::size_t ReceiverProcess::lineCount() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::vector<ReceiverProcess::Line> ReceiverProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string ReceiverProcess::output() const {
    std::string text;
    for (const auto& line : lines()) text += line.text + "\n";
    return text;
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::optional<std::string>>& environment,
                         double timeoutSeconds, const std::string& errorFile) {
    ProgramResult result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    const pid_t pid = spawn(program, arguments, environment, -1, out[1], errorFile);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return result;
    }
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            result.output.append(buffer, static_cast<std::size_t>(got));
        }
    });
    auto status = waitFor(pid, timeoutSeconds);
    if (!status) {
        kill(pid, SIGKILL);
        waitFor(pid, 5);
    }
    reader.join();
    close(out[0]);
    result.status = status.value_or(-1);
    return result;
}

}  // namespace tovelo::testing
