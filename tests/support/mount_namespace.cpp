#include "mount_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tovelo::testing {

namespace {

// Exit statuses the child keeps for itself.
constexpr int noNamespace = 200;

bool writeFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

bool enterMountNamespace() {
    if (unshare(CLONE_NEWNS) != 0) {
        // Without root: a user namespace mapping this user to root inside it.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    // Mounts made here must not travel back to the machine.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

std::optional<int> inMountNamespace(const std::function<int()>& body, std::string* whyNot) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        close(pipeFds[0]);
        if (!enterMountNamespace()) {
            const std::string reason = std::string("no mount namespace: ") + std::strerror(errno);
            (void)!write(pipeFds[1], reason.data(), reason.size());
            _exit(noNamespace);
        }
        _exit(body());
    }
    close(pipeFds[1]);
    std::string reason;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) reason.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) {
        if (whyNot) *whyNot = "the child ended by a signal";
        return -1;
    }
    if (WEXITSTATUS(status) == noNamespace && !reason.empty()) {
        if (whyNot) *whyNot = reason;
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

bool bindReadOnly(const std::string& folder) {
    return mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

}  // namespace tovelo::testing
