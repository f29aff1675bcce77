// Child processes started directly (no shell): arguments travel as a vector, never as a command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovelo {

struct ChildOutput {
    std::optional<int> exitCode;  // empty when a signal ended the child
    std::string output;           // everything the child wrote to its standard output
    bool succeeded() const { return exitCode == 0; }
};

// Runs program (a path) with arguments, standard input and error on the null device and standard output into
// a pipe; reads the pipe to its end and waits for the child. Nothing when it cannot be launched. Descriptors
// of this process other than the three standard ones are not passed on.
std::optional<ChildOutput> runCapturingOutput(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments);

// The same for the executable this process runs (/proc/self/exe), e.g. to ask a fresh copy of it a question.
std::optional<ChildOutput> runSelfCapturingOutput(const std::vector<std::string>& arguments);

// Runs program (a path, or a name looked up in PATH) with all three standard streams on the null device and
// waits for it. The exit code; nothing when it cannot be launched or a signal ended it.
std::optional<int> runAndWait(const std::string& program, const std::vector<std::string>& arguments);

// Starts program like runAndWait but does not wait; no zombie stays and no thread is left running. False when
// it cannot be launched.
bool launchDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace tovelo
