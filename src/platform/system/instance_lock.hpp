// One receiver per user: a lock file held for as long as the receiver runs, holding its process id, so that
// a second copy can say which process runs and a copy that must replace it can ask that one to quit.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tovelo {

class InstanceLock {
  public:
    static constexpr const char* runtimeFileName = "tovelo-receiver.lock";
    static constexpr const char* fallbackFileName = "receiver.lock";

    // $XDG_RUNTIME_DIR/tovelo-receiver.lock when the variable names an absolute folder of this user;
    // otherwise receiver.lock in fallbackFolder (the settings folder).
    static std::filesystem::path defaultPath(const std::filesystem::path& fallbackFolder);

    // Another process holds the lock; its process id when it could be read.
    struct HeldElsewhere {
        std::optional<pid_t> holder;
    };
    struct Failed {
        std::string reason;
    };
    using Acquired = std::variant<std::unique_ptr<InstanceLock>, HeldElsewhere, Failed>;

    // Takes the lock without waiting and writes this process's id into the file. The lock is tied to
    // the open file, not the process: a second attempt in the same process is refused too.
    static Acquired acquire(const std::filesystem::path& path);

    // The process that holds the lock at path, or nothing when it is free or its holder is unknown.
    static std::optional<pid_t> holder(const std::filesystem::path& path);

    // Asks the holder to quit as a quit signal from the system would (SIGTERM), then waits up to
    // timeoutSeconds for the lock to become free. The process named in the file is signalled only when it
    // holds the lock itself. True when the lock is free.
    static bool askHolderToQuit(const std::filesystem::path& path, double timeoutSeconds);

    // Lets go of the lock; the file stays, emptied, so that nothing races on its removal.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    InstanceLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_;
};

}  // namespace tovelo
