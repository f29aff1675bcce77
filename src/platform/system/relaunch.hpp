// Starting the receiver again from another place: after this process has ended, or in its stead.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tovelo {

// What the waiting shell runs: $1 is the process to outlive, $2 the program to start. It polls every 0.2 s.
inline constexpr const char* relaunchScript =
    "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\"";

// Starts /bin/sh with relaunchScript in a session of its own, standard streams on the null device and no
// other descriptor of this process, so that it outlives this process and its terminal. False when the shell
// cannot be started.
bool startAfterProcessEnds(pid_t pid, const std::filesystem::path& program);

// Replaces this process's image with program, run without arguments, with no signal blocked. Returns only
// when that fails, with the system's description of why.
std::string replaceProcessWith(const std::filesystem::path& program);

}  // namespace tovelo
