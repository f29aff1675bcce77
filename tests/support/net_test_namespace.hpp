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
    std::string receiverNamespace;  // the network namespace the receiver under test runs in
    std::string phoneNamespace;     // the one across the veth pair, where phones run
    std::string stateDir;
};

// The harness that is up now, or nothing with the reason in `whyNot`.
std::optional<TestNetwork> findTestNetwork(std::string* whyNot);

// Moves the calling thread into the receiver's network namespace of the harness, so that the sockets it
// and the threads it starts from now on open are the receiver's, never the machine's (whose port 47321
// another receiver may hold). Call before any thread starts. False, with the reason in `whyNot`, when the
// harness is not up or the namespace cannot be entered.
bool enterReceiverNamespace(std::string* whyNot);

// The network namespace named `name` (made with `ip netns add`), entered by the calling thread.
bool enterNamespace(const std::string& name, std::string* whyNot);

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
