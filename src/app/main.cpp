// Program entry: the permission check mode, help and version, or the receiver itself.
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "app/receiver_app.hpp"

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv, argv + argc);
    const tovelo::CommandLine commandLine = tovelo::parseCommandLine(arguments);
    constexpr std::string_view program = "tovelo-receiver";
    switch (commandLine.mode) {
        case tovelo::CommandLine::Mode::inputCheck:
            return tovelo::runInputCheck();
        case tovelo::CommandLine::Mode::help:
            std::fputs(tovelo::usageText(program).c_str(), stdout);
            return 0;
        case tovelo::CommandLine::Mode::version:
            std::fputs(tovelo::versionText().c_str(), stdout);
            return 0;
        case tovelo::CommandLine::Mode::usageError:
            std::fprintf(stderr, "tovelo-receiver: %s\nTry 'tovelo-receiver --help'.\n",
                         commandLine.problem.c_str());
            return 2;
        case tovelo::CommandLine::Mode::run:
            break;
    }
    return tovelo::runReceiver(commandLine, argc, argv);
}
