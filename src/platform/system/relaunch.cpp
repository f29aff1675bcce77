#include "platform/system/relaunch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace tovelo {

namespace {

// Between fork and exec only async-signal-safe calls: the other threads of this process may have held any
// lock of the C library when they vanished from the child.
[[noreturn]] void waitThenExec(const char* lockPath, const char* program, char* const argv[], int highestFd) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) ::_exit(127);
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
    // The lock's own descriptor first of all: holding it, this process would wait for itself.
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
        for (int fd = 3; fd <= highestFd; ++fd) ::close(fd);
    // The receiver holds its quit signals to read them from a descriptor; the waiting and the new copy
    // start clean.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // A shared lock over the whole file is granted once the holder's exclusive one is gone, however that
    // process ended; it is let go at once so that the new copy can take the lock itself.
    const int fd = ::open(lockPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        struct flock shared {};
        shared.l_type = F_RDLCK;
        shared.l_whence = SEEK_SET;
        while (::fcntl(fd, F_OFD_SETLKW, &shared) != 0 && errno == EINTR) {
        }
        ::close(fd);
    }
    ::execv(program, argv);
    ::_exit(127);
}

}  // namespace

bool startAfterLockReleased(const std::filesystem::path& lockPath, const std::filesystem::path& program) {
    const std::string lockText = lockPath.string();
    const std::string programText = program.string();
    char* const argv[] = {const_cast<char*>(programText.c_str()), nullptr};
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    const int highestFd = openMax > 0 && openMax <= INT_MAX ? int(openMax) - 1 : 65535;

    // The child forks once more and ends at once: the waiting process is nobody's child to reap here.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const pid_t waiter = ::fork();
        if (waiter == 0) waitThenExec(lockText.c_str(), programText.c_str(), argv, highestFd);
        ::_exit(waiter < 0 ? 1 : 0);
    }
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string replaceProcessWith(const std::filesystem::path& program) {
    const std::string text = program.string();
    char* const argv[] = {const_cast<char*>(text.c_str()), nullptr};
    sigset_t none;
    sigset_t held;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, &held);
    execv(text.c_str(), argv);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &held, nullptr);
    return std::strerror(error);
}

}  // namespace tovelo
