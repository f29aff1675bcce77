#include "x11_witness.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

extern char** environ;

namespace tovelo::testing {
namespace {

constexpr const char* python = "/usr/bin/python3";
constexpr double startTimeout = 20.0;  // seconds for the application to come up with the focus

std::string scriptPath(const char* name) {
    return std::string(TOVELO_WITNESS_DIR) + "/" + name;
}

bool pythonHas(const char* statement) {
    const std::string command = std::string(python) + " -c \"" + statement + "\" >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace

const char* witnessName(WitnessKind kind) {
    switch (kind) {
        case WitnessKind::tk:
            return "Tk";
        case WitnessKind::gtk:
            return "GTK 3";
        case WitnessKind::qt:
            return "Qt 5";
        case WitnessKind::xterm:
            break;
    }
    return "xterm";
}

bool X11Witness::available(WitnessKind kind) {
    switch (kind) {
        case WitnessKind::tk:
            return pythonHas("import tkinter");
        case WitnessKind::gtk:
            return pythonHas("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk");
        case WitnessKind::qt:
            return pythonHas("from PyQt5 import QtWidgets");
        case WitnessKind::xterm:
            break;
    }
    return access("/usr/bin/xterm", X_OK) == 0 && access(python, X_OK) == 0;
}

std::unique_ptr<X11Witness> X11Witness::start(WitnessKind kind, const std::string& displayName,
                                              std::string& why) {
    char folderTemplate[] = "/tmp/tovelo-witness-XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        why = "cannot make a folder for the witness";
        return nullptr;
    }
    const std::string folder = folderTemplate;
    const std::string fifo = folder + "/reports";
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        why = "cannot make the report pipe";
        std::filesystem::remove_all(folder);
        return nullptr;
    }
    // Read end first, without waiting for a writer; the witness opens the write end.
    const int reports = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    std::vector<std::string> args;
    switch (kind) {
        case WitnessKind::tk:
            args = {python, scriptPath("x11_witness_tk.py"), fifo};
            break;
        case WitnessKind::gtk:
            args = {python, scriptPath("x11_witness_gtk.py"), fifo};
            break;
        case WitnessKind::qt:
            args = {python, scriptPath("x11_witness_qt.py"), fifo};
            break;
        case WitnessKind::xterm:
            args = {"/usr/bin/xterm",
                    "-u8",
                    "-geometry",
                    "80x20+0+0",
                    "-e",
                    python,
                    scriptPath("x11_witness_term.py"),
                    fifo};
            break;
    }
    std::vector<std::string> environment;
    const std::vector<std::string> replaced = {
        "DISPLAY=",       "WAYLAND_DISPLAY=", "LC_ALL=",          "XMODIFIERS=",
        "GTK_IM_MODULE=", "QT_IM_MODULE=",    "QT_QPA_PLATFORM=", "GDK_BACKEND="};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (std::none_of(replaced.begin(), replaced.end(),
                         [&](const std::string& r) { return entry.rfind(r, 0) == 0; }))
            environment.push_back(entry);
    }
    // Plain X11 input without an input method, in a UTF-8 locale, as on a desktop without one.
    for (const std::string& entry :
         {"DISPLAY=" + displayName, std::string("LC_ALL=C.UTF-8"), std::string("GDK_BACKEND=x11"),
          std::string("QT_QPA_PLATFORM=xcb"), std::string("NO_AT_BRIDGE=1"),
          std::string("GTK_IM_MODULE=gtk-im-context-simple"), std::string("XMODIFIERS=@im=none")})
        environment.push_back(entry);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        close(reports);
        std::filesystem::remove_all(folder);
        why = std::string("cannot run the ") + witnessName(kind) + " witness";
        return nullptr;
    }
    if (kind == WitnessKind::xterm) {
        // Without a window manager the keyboard follows the pointer: put it over the terminal.
        if (Display* display = XOpenDisplay(displayName.c_str())) {
            XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 100, 100);
            XCloseDisplay(display);
        }
    }
    std::unique_ptr<X11Witness> witness(new X11Witness(pid, reports, folder));
    const auto ready = witness->nextLine(startTimeout);
    if (ready != "ready") {
        why = std::string("the ") + witnessName(kind) + " witness did not take the focus";
        return nullptr;
    }
    return witness;
}

X11Witness::~X11Witness() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(reports_);
    std::filesystem::remove_all(folder_);
}

std::optional<std::string> X11Witness::nextLine(double timeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{reports_, POLLIN, 0};
        // Before the witness opens its end, and after it closes it, the pipe reads as ended: look again soon.
        if (poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 20))) < 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = read(reports_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
        } else {
            usleep(10000);
        }
    }
}

std::optional<WitnessReport> X11Witness::nextReport(double timeout) {
    const auto line = nextLine(timeout);
    if (!line) return std::nullopt;
    const auto json = nlohmann::json::parse(*line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    WitnessReport report;
    report.text = json.value("text", "");
    report.cursor = json.value("cursor", 0L);
    report.anchor = json.value("anchor", 0L);
    return report;
}

}  // namespace tovelo::testing
