#include "platform/system/relaunch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace tovelo {

bool startAfterProcessEnds(pid_t pid, const std::filesystem::path& program) {
    const std::string pidText = std::to_string(pid);
    const std::string programText = program.string();
    std::vector<char*> argv = {const_cast<char*>("sh"),
                               const_cast<char*>("-c"),
                               const_cast<char*>(relaunchScript),
                               const_cast<char*>("sh"),
                               const_cast<char*>(pidText.c_str()),
                               const_cast<char*>(programText.c_str()),
                               nullptr};

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&files) != 0) return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&files);
        return false;
    }
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    // The receiver blocks its quit signals to read them from a descriptor; the new copy starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    const int status = posix_spawn(&child, "/bin/sh", &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    return status == 0;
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
