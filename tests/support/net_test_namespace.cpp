#include "net_test_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

namespace tovelo::test {

namespace {

std::string stateDir() {
    const char* dir = std::getenv("TOVELO_TEST_NET_DIR");
    return dir != nullptr && *dir != '\0' ? dir : "/run/tovelo-netns-avahi";
}

}  // namespace

std::optional<TestNetwork> findTestNetwork(std::string* whyNot) {
    const std::string dir = stateDir();
    std::ifstream unavailable(dir + "/unavailable");
    std::string reason;
    if (unavailable && std::getline(unavailable, reason)) {
        if (whyNot) *whyNot = "the test network could not be built: " + reason;
        return std::nullopt;
    }
    std::ifstream env(dir + "/env");
    if (!env) {
        if (whyNot) *whyNot = "the test network is not up (run tests/support/netns_avahi.sh up as root)";
        return std::nullopt;
    }
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(env, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return TestNetwork{values["TOVELO_RX_BUS"],   values["TOVELO_PHONE_BUS"],   values["TOVELO_RX_ADDRESS"],
                       values["TOVELO_RX_NETNS"], values["TOVELO_PHONE_NETNS"], dir};
}

bool enterNamespace(const std::string& name, std::string* whyNot) {
    const std::string path = "/run/netns/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        if (whyNot) *whyNot = "cannot enter the network namespace " + name + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

bool enterReceiverNamespace(std::string* whyNot) {
    auto network = findTestNetwork(whyNot);
    if (!network) return false;
    if (network->receiverNamespace.empty()) {
        if (whyNot) *whyNot = "the test network has no receiver namespace (set up by an older harness)";
        return false;
    }
    return enterNamespace(network->receiverNamespace, whyNot);
}

void confineSystemBus() {
    auto network = findTestNetwork(nullptr);
    const std::string bus = network ? network->receiverBus : "unix:path=/nonexistent/tovelo-test-bus";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

CommandResult runCommand(const std::string& command, double timeoutSeconds) {
    const std::string line = "timeout " + std::to_string(timeoutSeconds) + " sh -c " + shellQuoted(command) +
                             " </dev/null 2>/dev/null";
    CommandResult result;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace tovelo::test
