// What the command line asks for: the check mode wins wherever it appears, the rest as tools usually read it.
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovelo {
namespace {

TEST(CommandLine, ReadsTheModeAndRefusesWhatItDoesNotKnow) {
    using Mode = CommandLine::Mode;
    struct Case {
        std::vector<std::string_view> arguments;
        Mode mode;
        bool terminal = false;
    };
    const std::vector<Case> cases = {
        {{"tovelo-receiver"}, Mode::run},
        {{"tovelo-receiver", "--terminal"}, Mode::run, true},
        {{"tovelo-receiver", "-t"}, Mode::run, true},
        {{"tovelo-receiver", "--input-check"}, Mode::inputCheck},
        {{"tovelo-receiver", "--bogus", "--input-check"}, Mode::inputCheck},
        {{"--input-check"}, Mode::inputCheck},  // even as the program path
        // The older name stays for the scripts that know it.
        {{"tovelo-receiver", "--accessibility-check"}, Mode::inputCheck},
        {{"tovelo-receiver", "--bogus", "--accessibility-check"}, Mode::inputCheck},
        {{"--accessibility-check"}, Mode::inputCheck},
        {{"tovelo-receiver", "--help"}, Mode::help},
        {{"tovelo-receiver", "--terminal", "-h"}, Mode::help, true},
        {{"tovelo-receiver", "--version"}, Mode::version},
        {{"tovelo-receiver", "--bogus"}, Mode::usageError},
        {{"tovelo-receiver", "extra"}, Mode::usageError},
        {{"tovelo-receiver", "--accessibility-check=1"}, Mode::usageError},
        {{"tovelo-receiver", "--input-check=1"}, Mode::usageError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const auto parsed = parseCommandLine(c.arguments);
        EXPECT_EQ(parsed.mode, c.mode);
        EXPECT_EQ(parsed.terminalFrontEnd, c.terminal);
        EXPECT_EQ(parsed.problem.empty(), c.mode != Mode::usageError);
    }
    EXPECT_TRUE(versionText().starts_with("tovelo-receiver "));
}

}  // namespace
}  // namespace tovelo
