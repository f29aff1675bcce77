// Access to the private DNS-SD world that netns_avahi.sh builds for the Wi-Fi end-to-end tests, and a
// small runner for the outside programs those tests call (the phone simulator, avahi-browse).
#pragma once

#include <optional>
#include <string>

namespace tovelo::test {

struct TestNetwork {
    std::string receiverBus;  // D-Bus address of the receiver side's bus (its avahi-daemon)
    std::string phoneBus;     // D-Bus address of the phone side's bus
    std::string receiverAddress;
    std::string stateDir;
};

// The harness that is up now, or nothing with the reason in `whyNot`.
std::optional<TestNetwork> findTestNetwork(std::string* whyNot);

// Points this process's D-Bus system bus at the receiver side of the harness, or at nowhere when the
// harness is not up, so that no test can ever reach the machine's own avahi-daemon. Call before any
// thread starts.
void confineSystemBus();

struct CommandResult {
    int status = -1;
    std::string output;  // standard output
};
// Runs `command` with /bin/sh, ended after `timeoutSeconds`. Test-made command lines only.
CommandResult runCommand(const std::string& command, double timeoutSeconds);

// Single-quoted for the shell.
std::string shellQuoted(const std::string& text);

}  // namespace tovelo::test
