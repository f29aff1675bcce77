// Starting the receiver again from another place: after this process has let go of the one-receiver lock,
// or in its stead.
#pragma once

#include <filesystem>
#include <string>

namespace tovelo {

// Starts program, without arguments, once the lock file at lockPath is no longer locked: the waiting is done
// by a process of its own, in a session of its own, with its standard streams on the null device and no
// other descriptor of this process, so that it outlives this process and its terminal. What it waits on is
// the lock itself, not a process number that another process may be given meanwhile. False when that
// process cannot be started.
bool startAfterLockReleased(const std::filesystem::path& lockPath, const std::filesystem::path& program);

// Replaces this process's image with program, run without arguments, with no signal blocked. Returns only
// when that fails, with the system's description of why.
std::string replaceProcessWith(const std::filesystem::path& program);

}  // namespace tovelo
