// What the command line asks the program to do.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tovelo {

struct CommandLine {
    enum class Mode { run, inputCheck, help, version, usageError };
    Mode mode = Mode::run;
    bool terminalFrontEnd = false;  // asked for explicitly
    std::string problem;            // for usageError: what was wrong
};

// Every element counts, the program path included: "--input-check" (or its older name
// "--accessibility-check") anywhere wins over the rest, so that a script gets its one-line answer whatever
// else is there.
CommandLine parseCommandLine(std::span<const std::string_view> arguments);

std::string usageText(std::string_view program);
std::string versionText();

}  // namespace tovelo
