#include "x11_test_server.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/x11/x11_quiet_errors.hpp"

extern char** environ;

namespace tovelo::testing {
namespace {

std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

bool addMonitor(Display* display, Window root, const char* name, int x, int y, int width, int height,
                RROutput output) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, output ? 1 : 0);
    if (!monitor) return false;
    monitor->name = XInternAtom(display, name, False);
    monitor->primary = output ? True : False;
    monitor->x = x, monitor->y = y, monitor->width = width, monitor->height = height;
    monitor->mwidth = width * 254 / 960, monitor->mheight = height * 254 / 960;
    if (output) monitor->outputs[0] = output;
    XRRSetMonitor(display, root, monitor);
    XRRFreeMonitors(monitor);
    return true;
}

// Splits the screen into the two monitors; the first takes over the screen's output so that the
// automatic whole-screen monitor goes away.
bool splitIntoMonitors(const std::string& displayName, std::string& why) {
    // The receiver in this process may be opening and closing displays of its own meanwhile.
    std::lock_guard extensions(x11ExtensionMutex());
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) {
        why = "cannot open " + displayName;
        return false;
    }
    const Window root = DefaultRootWindow(display);
    RROutput output = 0;
    if (XRRScreenResources* resources = XRRGetScreenResources(display, root)) {
        if (resources->noutput > 0) output = resources->outputs[0];
        XRRFreeScreenResources(resources);
    }
    addMonitor(display, root, "left", 0, 0, 1920, 1080, output);
    addMonitor(display, root, "right", 1920, 0, 1440, 900, 0);
    XSync(display, False);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    if (monitors) XRRFreeMonitors(monitors);
    XCloseDisplay(display);
    if (count != 2) why = "expected two monitors, found " + std::to_string(count);
    return count == 2;
}

}  // namespace

bool X11TestServer::xvfbInstalled() {
    return !findOnPath("Xvfb").empty();
}

std::optional<std::string> X11TestServer::spawn(const std::string& display,
                                                const std::vector<std::string>& extra, pid_t& pid,
                                                std::string& why) {
    const std::string xvfb = findOnPath("Xvfb");
    if (xvfb.empty()) {
        why = "Xvfb is not installed";
        return std::nullopt;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        why = "pipe failed";
        return std::nullopt;
    }
    // Xvfb picks a free display number itself (unless told one) and writes it to the pipe once it accepts
    // clients.
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {xvfb,           "-displayfd", fd,          "-screen", "0",
                                     "3360x1080x24", "-noreset",   "-nolisten", "tcp"};
    if (!display.empty()) args.insert(args.begin() + 1, display);
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, xvfb.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        pid = 0;
        why = "cannot run Xvfb";
        return std::nullopt;
    }

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        why = "Xvfb did not report a display";
        return std::nullopt;
    }
    return ":" + number.substr(0, number.find('\n'));
}

std::unique_ptr<X11TestServer> X11TestServer::start(std::string& why, std::vector<std::string> extra) {
    pid_t pid = 0;
    const auto display = spawn({}, extra, pid, why);
    if (!display) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        return nullptr;
    }
    std::unique_ptr<X11TestServer> server(new X11TestServer(pid, *display));
    server->extra_ = std::move(extra);
    if (!splitIntoMonitors(server->displayName(), why)) return nullptr;
    return server;
}

void X11TestServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
}

bool X11TestServer::restart(std::string& why) {
    stop();
    const auto display = spawn(displayName_, extra_, pid_, why);
    return display && splitIntoMonitors(displayName_, why);
}

bool X11TestServer::setKeyboardLayouts(const std::string& layouts) const {
    const std::string program = findOnPath("setxkbmap");
    if (program.empty()) return false;
    std::vector<std::string> args = {program, "-display", displayName_, "-layout", layouts, "-option", ""};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

X11TestServer::~X11TestServer() {
    stop();
}

}  // namespace tovelo::testing
