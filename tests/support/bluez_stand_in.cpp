#include "bluez_stand_in.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace tovelo::test {

namespace {

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
            int stdoutFd) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment(extraEnvironment);
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) environment.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void end(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

}  // namespace

std::unique_ptr<BluezStandIn> BluezStandIn::start(std::string* whyNot) {
    const std::string python = "/usr/bin/python3";
    if (access(python.c_str(), X_OK) != 0 || access("/usr/bin/dbus-daemon", X_OK) != 0) {
        *whyNot = "needs /usr/bin/python3 and /usr/bin/dbus-daemon";
        return nullptr;
    }
    if (!std::filesystem::exists("/usr/lib/python3/dist-packages/dbusmock")) {
        *whyNot = "needs python3-dbusmock";
        return nullptr;
    }
    std::unique_ptr<BluezStandIn> standIn(new BluezStandIn());
    char dir[] = "/tmp/tovelo-bluez-XXXXXX";
    if (!mkdtemp(dir)) {
        *whyNot = "cannot make a folder for the bus";
        return nullptr;
    }
    standIn->dir_ = dir;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return nullptr;
    standIn->busPid_ = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                              "--address=unix:dir=" + standIn->dir_},
                             {}, pipeFds[1]);
    close(pipeFds[1]);
    std::string address;
    char buffer[512];
    pollfd readable{pipeFds[0], POLLIN, 0};
    while (address.find('\n') == std::string::npos && poll(&readable, 1, 5000) > 0) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        address.append(buffer, size_t(n));
    }
    close(pipeFds[0]);
    if (address.find('\n') == std::string::npos) {
        *whyNot = "dbus-daemon gave no address";
        return nullptr;
    }
    standIn->busAddress_ = address.substr(0, address.find('\n'));
    if (!standIn->startDaemon()) {
        *whyNot = "the bluetoothd stand-in did not come up";
        return nullptr;
    }
    return standIn;
}

BluezStandIn::~BluezStandIn() {
    end(daemonPid_);
    end(busPid_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

void BluezStandIn::stopDaemon() {
    end(daemonPid_);
}

bool BluezStandIn::startDaemon() {
    end(daemonPid_);
    daemonPid_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", TOVELO_BLUEZ_TEMPLATE},
                       {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_}, -1);
    if (daemonPid_ <= 0) return false;
    // Up once it owns its name.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string ignored;
        if (call("Registrations", "s", "hci-none", {}, false, &ignored)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool BluezStandIn::call(const char* member, const char* types, const std::string& a, const std::string& b,
                        bool flag, std::string* reply) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    sd_bus_set_address(bus, busAddress_.c_str());
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* answer = nullptr;
    int r = 0;
    const std::string_view signature(types);
    if (signature == "s") {
        r = sd_bus_call_method(bus, "org.bluez", "/", "org.bluez.Mock", member, &error, &answer, types,
                               a.c_str());
    } else if (signature == "ss") {
        r = sd_bus_call_method(bus, "org.bluez", "/", "org.bluez.Mock", member, &error, &answer, types,
                               a.c_str(), b.c_str());
    } else if (signature == "sb") {
        r = sd_bus_call_method(bus, "org.bluez", "/", "org.bluez.Mock", member, &error, &answer, types,
                               a.c_str(), int(flag));
    } else if (signature == "o") {
        r = sd_bus_call_method(bus, "org.bluez", "/", "org.bluez.Mock", member, &error, &answer, types,
                               a.c_str());
    } else if (signature == "b") {
        r = sd_bus_call_method(bus, "org.bluez", "/", "org.bluez.Mock", member, &error, &answer, types,
                               int(flag));
    }
    if (r >= 0 && reply) {
        const char* text = nullptr;
        if (sd_bus_message_read_basic(answer, 's', &text) > 0 && text) *reply = text;
    }
    sd_bus_message_unref(answer);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

bool BluezStandIn::addAdapter(const std::string& name) {
    return call("AddLeAdapter", "ss", name, "studio");
}

bool BluezStandIn::removeAdapter(const std::string& name) {
    return call("RemoveAdapterWithDevices", "s", name);
}

bool BluezStandIn::setPowered(const std::string& name, bool powered) {
    return call("SetPowered", "sb", name, {}, powered);
}

bool BluezStandIn::unsubscribe(const std::string& devicePath) {
    return call("Unsubscribe", "o", devicePath);
}

bool BluezStandIn::refuseRegistrations(bool refuse) {
    return call("RefuseRegistrations", "b", {}, {}, refuse);
}

std::string BluezStandIn::registrations(const std::string& name) {
    std::string reply;
    call("Registrations", "s", name, {}, false, &reply);
    return reply;
}

}  // namespace tovelo::test
