#include "platform/system/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;

namespace tovelo {

namespace {

class FileActions {
  public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

struct Spawned {
    pid_t pid = -1;
    int outputFd = -1;  // read end of the standard-output pipe, when one was asked for
};

// Everything a launch needs, made beforehand, so that the launch itself allocates nothing and may also run
// in a freshly forked child. Standard input and error are on /dev/null, standard output goes into outputFd
// (when given) or /dev/null. Descriptors from 3 up are closed in the child so that sockets and files of this
// process never leak into it, whether or not they were opened close-on-exec.
class SpawnPlan {
  public:
    SpawnPlan(const std::string& program, const std::string& argv0, const std::vector<std::string>& arguments,
              int outputFd, bool searchPath)
        : program_(program), searchPath_(searchPath) {
        argv_.push_back(const_cast<char*>(argv0.c_str()));
        for (const auto& argument : arguments) argv_.push_back(const_cast<char*>(argument.c_str()));
        argv_.push_back(nullptr);

        posix_spawn_file_actions_addopen(actions_.get(), 0, "/dev/null", O_RDONLY, 0);
        if (outputFd >= 0)
            posix_spawn_file_actions_adddup2(actions_.get(), outputFd, 1);
        else
            posix_spawn_file_actions_addopen(actions_.get(), 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(actions_.get(), 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(actions_.get(), 3);

        // A child starts with default signal handling, whatever this process blocks or ignores (a server
        // typically ignores SIGPIPE, a front end may block SIGINT and SIGTERM for its own handling).
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnPlan() { posix_spawnattr_destroy(&attributes_); }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    // 0 or the error number of posix_spawn.
    int launch(pid_t& pid) {
        return searchPath_
                   ? posix_spawnp(&pid, program_.c_str(), actions_.get(), &attributes_, argv_.data(), environ)
                   : posix_spawn(&pid, program_.c_str(), actions_.get(), &attributes_, argv_.data(), environ);
    }

  private:
    const std::string program_;
    const bool searchPath_;
    std::vector<char*> argv_;
    FileActions actions_;
    posix_spawnattr_t attributes_;
};

std::optional<Spawned> spawn(const std::string& program, const std::string& argv0,
                             const std::vector<std::string>& arguments, bool capture, bool searchPath) {
    int pipeFds[2] = {-1, -1};
    if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    Spawned spawned;
    const int error =
        SpawnPlan(program, argv0, arguments, capture ? pipeFds[1] : -1, searchPath).launch(spawned.pid);
    if (capture) close(pipeFds[1]);
    if (error != 0) {
        if (capture) close(pipeFds[0]);
        return std::nullopt;
    }
    spawned.outputFd = capture ? pipeFds[0] : -1;
    return spawned;
}

// The child's exit code, or nothing when a signal ended it.
std::optional<int> waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

std::optional<ChildOutput> capture(const std::string& program, const std::string& argv0,
                                   const std::vector<std::string>& arguments) {
    auto spawned = spawn(program, argv0, arguments, true, false);
    if (!spawned) return std::nullopt;
    ChildOutput result;
    // Read before waiting: a child whose output fills the pipe would otherwise never exit.
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(spawned->outputFd, buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(spawned->outputFd);
    result.exitCode = waitFor(spawned->pid);
    return result;
}

}  // namespace

std::optional<ChildOutput> runCapturingOutput(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments) {
    return capture(program.string(), program.string(), arguments);
}

std::optional<ChildOutput> runSelfCapturingOutput(const std::vector<std::string>& arguments) {
    // /proc/self/exe stays valid even when the file was replaced on disk since start; the child sees the same
    // program under its real name.
    char target[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", target, sizeof target - 1);
    const std::string argv0 = length > 0 ? std::string(target, size_t(length)) : "/proc/self/exe";
    return capture("/proc/self/exe", argv0, arguments);
}

std::optional<int> runAndWait(const std::string& program, const std::vector<std::string>& arguments) {
    auto spawned = spawn(program, program, arguments, false, true);
    if (!spawned) return std::nullopt;
    return waitFor(spawned->pid);
}

bool launchDetached(const std::string& program, const std::vector<std::string>& arguments) {
    // Through a short-lived intermediate child that starts the program and exits at once: the program is
    // then adopted (and collected) by init, and this process waits only for the intermediate. No thread
    // is left behind to outlive the caller.
    SpawnPlan plan(program, program, arguments, -1, true);
    const pid_t intermediate = fork();
    if (intermediate < 0) return false;
    if (intermediate == 0) {
        pid_t pid = -1;
        _exit(plan.launch(pid) == 0 ? 0 : 127);
    }
    return waitFor(intermediate) == 0;
}

}  // namespace tovelo
