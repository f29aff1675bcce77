// The few options of the receiver, read the way command-line tools usually read them.
#include "app/command_line.hpp"

#include <algorithm>

#ifndef TOVELO_VERSION
#define TOVELO_VERSION "0.0.0"
#endif

namespace tovelo {

CommandLine parseCommandLine(std::span<const std::string_view> arguments) {
    CommandLine result;
    const auto named = [&](std::string_view option) {
        return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
    };
    // The older name is kept for the scripts that know it.
    if (named("--input-check") || named("--accessibility-check")) {
        result.mode = CommandLine::Mode::inputCheck;
        return result;
    }
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            result.mode = CommandLine::Mode::help;
            return result;
        }
        if (argument == "--version" || argument == "-V") {
            result.mode = CommandLine::Mode::version;
            return result;
        }
        if (argument == "--terminal" || argument == "-t") {
            result.terminalFrontEnd = true;
            continue;
        }
        result.mode = CommandLine::Mode::usageError;
        result.problem = argument.starts_with("-") ? "unknown option " + std::string(argument)
                                                   : "unexpected argument " + std::string(argument);
        return result;
    }
    return result;
}

std::string usageText(std::string_view program) {
    return "Usage: " + std::string(program) +
           " [--terminal]\n"
           "Lets a phone running the Tovelo app act as this computer's mouse, trackpad and keyboard.\n"
           "\n"
           "  -t, --terminal           show the receiver in this terminal, not on the desktop\n"
           "      --input-check        print 1 if this program can post input events here, else 0, and exit\n"
           "  -h, --help               show this help and exit\n"
           "  -V, --version            show the version and exit\n"
           "\n"
           "Without a display the terminal is used. In the terminal, type a command and Enter: p shows a\n"
           "pairing code, q quits; the panel names the others.\n"
           "Settings are kept in $XDG_CONFIG_HOME/tovelo-receiver/settings.json.\n";
}

std::string versionText() {
    return "tovelo-receiver " TOVELO_VERSION "\n";
}

}  // namespace tovelo
