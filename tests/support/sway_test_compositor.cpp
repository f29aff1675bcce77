#include "sway_test_compositor.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tovelo::testing {
namespace {

constexpr const char* swayBinary = "/usr/bin/sway";
constexpr const char* userPrefix = "tovelo-sway-";
constexpr uint32_t ipcRunCommand = 0;
constexpr uint32_t ipcGetOutputs = 3;
constexpr uint32_t ipcGetTree = 4;
constexpr uint32_t ipcGetVersion = 7;

// Runs a program quietly and answers whether it exited with status 0.
bool run(const std::vector<std::string>& arguments) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO), dup2(null, STDOUT_FILENO), dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The password database is locked while another process edits it: try again for a while.
bool runWithRetries(const std::vector<std::string>& arguments) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (run(arguments)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Users of test processes that no longer run (killed before they could clean up).
void removeAbandonedUsers() {
    std::ifstream passwd("/etc/passwd");
    std::vector<std::string> abandoned;
    for (std::string line; std::getline(passwd, line);) {
        if (!line.starts_with(userPrefix)) continue;
        const std::string name = line.substr(0, line.find(':'));
        const std::string rest = name.substr(std::strlen(userPrefix));
        const pid_t owner = static_cast<pid_t>(std::atol(rest.c_str()));
        if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) abandoned.push_back(name);
    }
    for (const auto& name : abandoned) run({"/usr/sbin/userdel", "--force", name});
}

}  // namespace

std::unique_ptr<SwayTestCompositor> SwayTestCompositor::start(std::string& why, int width, int height) {
    if (access(swayBinary, X_OK) != 0) {
        why = "sway is not installed";
        return nullptr;
    }
    if (geteuid() != 0) {
        why = "making the compositor's throwaway user needs root";
        return nullptr;
    }
    removeAbandonedUsers();
    static int counter = 0;
    std::unique_ptr<SwayTestCompositor> sway(new SwayTestCompositor);
    sway->user_ = userPrefix + std::to_string(getpid()) + "-" + std::to_string(++counter);
    if (!runWithRetries({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                         "--shell", "/usr/sbin/nologin", "--user-group", sway->user_})) {
        why = "useradd failed";
        sway->user_.clear();
        return nullptr;
    }
    const passwd* entry = getpwnam(sway->user_.c_str());
    if (!entry) {
        why = "the new user cannot be found";
        return nullptr;
    }
    sway->uid_ = entry->pw_uid;
    sway->gid_ = entry->pw_gid;

    char folder[] = "/tmp/tovelo-sway-XXXXXX";
    if (!mkdtemp(folder)) {
        why = "no runtime folder";
        return nullptr;
    }
    sway->runtimeDir_ = folder;
    if (chown(folder, sway->uid_, sway->gid_) != 0 || chmod(folder, 0700) != 0) {
        why = "cannot hand the runtime folder to the user";
        return nullptr;
    }
    sway->config_ = sway->runtimeDir_ + "/config";
    std::ofstream(sway->config_) << "xwayland disable\n"
                                 << "output HEADLESS-1 resolution " << width << "x" << height
                                 << " position 0 0\n"
                                 << "default_border none\n"
                                 << "default_floating_border none\n"
                                 << "focus_on_window_activation focus\n";
    chmod(sway->config_.c_str(), 0644);
    if (!sway->launch(why)) return nullptr;
    return sway;
}

bool SwayTestCompositor::launch(std::string& why) {
    const std::string log = runtimeDir_ + "/sway.log";
    pid_ = fork();
    if (pid_ < 0) {
        why = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        const int null = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        dup2(null, STDIN_FILENO);
        if (out >= 0) dup2(out, STDOUT_FILENO), dup2(out, STDERR_FILENO);
        if (chdir(runtimeDir_.c_str()) != 0) _exit(126);
        const std::string runtime = "XDG_RUNTIME_DIR=" + runtimeDir_;
        const std::string home = "HOME=" + runtimeDir_;
        const char* environment[] = {"PATH=/usr/bin:/bin",  runtime.c_str(),
                                     home.c_str(),          "WLR_BACKENDS=headless",
                                     "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
                                     "LANG=C.UTF-8",        nullptr};
        const std::string uid = "--reuid=" + std::to_string(uid_);
        const std::string gid = "--regid=" + std::to_string(gid_);
        const char* argv[] = {
            "/usr/bin/setpriv", uid.c_str(), gid.c_str(),     "--clear-groups", "--pdeathsig", "KILL", "--",
            swayBinary,         "-c",        config_.c_str(), nullptr};
        execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(environment));
        _exit(127);
    }
    // Ready once it answers on its IPC socket, which it opens after the Wayland one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (isAlive()) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            why = "sway exited at start; see " + log;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "sway did not answer; see " + log;
    return false;
}

void SwayTestCompositor::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool SwayTestCompositor::restart(std::string& why) {
    stop();
    return launch(why);
}

SwayTestCompositor::~SwayTestCompositor() {
    stop();
    if (!runtimeDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
    }
    if (!user_.empty()) runWithRetries({"/usr/sbin/userdel", "--force", user_});
}

std::map<std::string, std::string> SwayTestCompositor::clientEnvironment() const {
    return {{"XDG_RUNTIME_DIR", runtimeDir_}, {"WAYLAND_DISPLAY", socketName_}};
}

std::optional<std::string> SwayTestCompositor::ipc(uint32_t type, const std::string& payload) const {
    if (pid_ <= 0) return std::nullopt;
    const std::string path =
        runtimeDir_ + "/sway-ipc." + std::to_string(uid_) + "." + std::to_string(pid_) + ".sock";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::optional<std::string> reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // i3's IPC framing: magic, payload length and message type in host order, then the payload.
        std::string message = "i3-ipc";
        const auto length = static_cast<uint32_t>(payload.size());
        message.append(reinterpret_cast<const char*>(&length), 4);
        message.append(reinterpret_cast<const char*>(&type), 4);
        message += payload;
        const auto readExactly = [fd](char* into, std::size_t size) {
            std::size_t got = 0;
            while (got < size) {
                const ssize_t n = read(fd, into + got, size - got);
                if (n <= 0) return false;
                got += static_cast<std::size_t>(n);
            }
            return true;
        };
        char header[14];
        if (write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size()) &&
            readExactly(header, sizeof header)) {
            uint32_t replyLength = 0;
            std::memcpy(&replyLength, header + 6, 4);
            std::string body(replyLength, '\0');
            if (readExactly(body.data(), body.size())) reply = std::move(body);
        }
    }
    close(fd);
    return reply;
}

std::optional<std::string> SwayTestCompositor::command(const std::string& commands) const {
    return ipc(ipcRunCommand, commands);
}

std::optional<std::string> SwayTestCompositor::outputs() const {
    return ipc(ipcGetOutputs, "");
}

std::optional<std::string> SwayTestCompositor::tree() const {
    return ipc(ipcGetTree, "");
}

bool SwayTestCompositor::isAlive() const {
    return ipc(ipcGetVersion, "").has_value();
}

}  // namespace tovelo::testing
