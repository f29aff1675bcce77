// An open-file-description lock (F_OFD_SETLK): unlike a classic record lock it is not dropped when some
// other descriptor of the file closes, and it shuts out a second attempt from the same process as well.
#include "platform/system/instance_lock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/dispatch/clock.hpp"
#include "platform/system/private_folder.hpp"

namespace tovelo {

namespace fs = std::filesystem;

namespace {

constexpr auto pidWait = std::chrono::milliseconds(10);  // a copy that just took the lock writes its id now
constexpr int pidReadAttempts = 50;
constexpr auto quitPoll = std::chrono::milliseconds(20);

struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;  // must be 0 for open-file-description locks
    return lock;
}

std::optional<pid_t> readPid(int fd) {
    char text[32];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text, text + n, pid);
    if (error != std::errc{} || pid <= 0 || (end != text + n && *end != '\n')) return std::nullopt;
    return pid;
}

// The id written by the holder, which may still be about to write it.
std::optional<pid_t> readHolderPid(int fd) {
    for (int attempt = 0; attempt < pidReadAttempts; ++attempt) {
        if (auto pid = readPid(fd)) return pid;
        std::this_thread::sleep_for(pidWait);
    }
    return std::nullopt;
}

bool isLockedElsewhere(int fd) {
    struct flock probe = wholeFile(F_WRLCK);
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

int openLockFile(const fs::path& path, int flags) {
    return ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Whether the process numbered pid holds the exclusive lock on file through a descriptor of its own, as its
// descriptors' entries under /proc show it. Having the file open is not enough: a copy asking the holder to
// quit has it open too.
bool holdsLockOn(pid_t pid, const struct stat& file) {
    const fs::path process = fs::path("/proc") / std::to_string(pid);
    std::error_code error;
    for (fs::directory_iterator entry(process / "fd", error), end; !error && entry != end;
         entry.increment(error)) {
        struct stat info {};
        if (::stat(entry->path().c_str(), &info) != 0 || info.st_dev != file.st_dev ||
            info.st_ino != file.st_ino)
            continue;
        std::ifstream fdinfo(process / "fdinfo" / entry->path().filename());
        for (std::string line; std::getline(fdinfo, line);)
            if (line.starts_with("lock:") && line.find(" WRITE ") != std::string::npos) return true;
    }
    return false;
}

bool isOwnFolder(const fs::path& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

fs::path InstanceLock::defaultPath(const fs::path& fallbackFolder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && fs::path(runtime).is_absolute() && isOwnFolder(runtime))
        return fs::path(runtime) / runtimeFileName;
    return fallbackFolder / fallbackFileName;
}

InstanceLock::Acquired InstanceLock::acquire(const fs::path& path) {
    const fs::path folder = path.parent_path();
    std::error_code error;
    if (!fs::is_directory(folder, error) && !makePrivateFolder(folder))
        return Failed{"cannot make the folder " + folder.string()};
    const int fd = openLockFile(path, O_RDWR | O_CREAT);
    if (fd < 0) return Failed{"cannot open " + path.string() + ": " + std::strerror(errno)};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Failed{path.string() + " is not a file of this user"};
    }
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int why = errno;
        if (why != EAGAIN && why != EACCES) {
            ::close(fd);
            return Failed{"cannot lock " + path.string() + ": " + std::strerror(why)};
        }
        HeldElsewhere held{readHolderPid(fd)};
        ::close(fd);
        return held;
    }
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        ::close(fd);
        return Failed{"cannot write " + path.string() + ": " + std::strerror(errno)};
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(path, fd));
}

std::optional<pid_t> InstanceLock::holder(const fs::path& path) {
    const int fd = openLockFile(path, O_RDONLY);
    if (fd < 0) return std::nullopt;
    std::optional<pid_t> pid;
    if (isLockedElsewhere(fd)) pid = readHolderPid(fd);
    ::close(fd);
    return pid;
}

bool InstanceLock::askHolderToQuit(const fs::path& path, double timeoutSeconds) {
    const int fd = openLockFile(path, O_RDONLY);
    if (fd < 0) return errno == ENOENT;  // nobody ever locked it
    bool free = !isLockedElsewhere(fd);
    if (!free) {
        const auto pid = readHolderPid(fd);
        // The number in the file may be stale: its process may have ended without emptying the file and the
        // number gone to another process, while a new holder has yet to write its own. So the process is
        // pinned by a pidfd first and signalled through it only when it is seen holding the lock itself;
        // should it end in between, the signal finds it gone instead of reaching whoever has its number.
        struct stat file {};
        const int process =
            pid && ::fstat(fd, &file) == 0 ? static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)) : -1;
        if (process >= 0) {
            if (holdsLockOn(*pid, file)) ::syscall(SYS_pidfd_send_signal, process, SIGTERM, nullptr, 0);
            ::close(process);
        }
        const double deadline = monotonicSeconds() + timeoutSeconds;
        while (!(free = !isLockedElsewhere(fd)) && monotonicSeconds() < deadline)
            std::this_thread::sleep_for(quitPoll);
    }
    ::close(fd);
    return free;
}

InstanceLock::~InstanceLock() {
    // Emptied first: once the lock is gone, no reader may take the old id for a running receiver.
    [[maybe_unused]] const int ignored = ::ftruncate(fd_, 0);
    ::close(fd_);
}

}  // namespace tovelo
