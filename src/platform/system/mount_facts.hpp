// What the file system under a path is: where it is mounted, whether it is read-only, whether it is a
// removable medium, whether it lives in memory only. Read from /proc/self/mountinfo, statvfs, statfs and
// sysfs.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tovelo {

struct MountFacts {
    std::filesystem::path mountPoint;
    bool readOnly = false;
    // A removable medium (sysfs says so), or mounted where desktops mount removable media (/media,
    // /run/media).
    bool removable = false;
    // Kept in memory (tmpfs, ramfs): gone at the next start of the computer.
    bool inMemory = false;
};

// The facts for an existing path; nothing when the path or the mount table cannot be read.
std::optional<MountFacts> mountFactsFor(const std::filesystem::path& path);

// One line of mountinfo (proc(5)) as far as the facts need it.
struct MountInfoEntry {
    std::filesystem::path mountPoint;
    unsigned major = 0;
    unsigned minor = 0;
};
std::optional<MountInfoEntry> parseMountInfoLine(std::string_view line);

}  // namespace tovelo
