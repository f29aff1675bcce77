#include "desktop_test_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace tovelo::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double startTimeout = 30;  // seconds; a compositor on a loaded machine takes a few

// Spawns a program in a process group of its own (so it goes with everything it started), output to nowhere.
pid_t spawn(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
            int keepFd = -1) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto equals = entry.find('=');
        if (equals != std::string::npos) merged[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) merged[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : merged) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (keepFd != 1) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* errors = std::getenv("TOVELO_COMPOSITOR_LOG");  // where to look when a compositor misbehaves
    posix_spawn_file_actions_addopen(&actions, 2, errors ? errors : "/dev/null",
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

void endGroup(pid_t& pid) {
    if (pid <= 0) return;
    killpg(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            killpg(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    killpg(pid, SIGKILL);  // whatever the leader left behind
    pid = -1;
}

bool acceptsClients(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

std::unique_ptr<DesktopTestSession> DesktopTestSession::create(std::string& why) {
    std::string pattern = (fs::temp_directory_path() / "tovelo-desktop-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        why = "cannot make a private folder";
        return nullptr;
    }
    std::unique_ptr<DesktopTestSession> session(new DesktopTestSession);
    session->folder_ = pattern;
    session->runtimeDir_ = pattern + "/run";
    for (const char* sub : {"/run", "/home", "/config", "/cache", "/data", "/bin", "/share/applications"})
        fs::create_directories(pattern + sub);
    fs::permissions(session->runtimeDir_, fs::perms::owner_all, fs::perm_options::replace);

    // The bus outlives the compositor, so a test can restart the compositor under the same clients.
    const std::string busPath = session->runtimeDir_ + "/bus";
    session->busAddress_ = "unix:path=" + busPath;
    session->busPid_ =
        spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + session->busAddress_},
              session->clientEnvironment());
    if (session->busPid_ <= 0) {
        why = "cannot run dbus-daemon";
        return nullptr;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!acceptsClients(busPath)) {
        if (Clock::now() > deadline) {
            why = "the session bus did not come up";
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return session;
}

DesktopTestSession::~DesktopTestSession() {
    stop();
    endGroup(busPid_);
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

std::map<std::string, std::string> DesktopTestSession::clientEnvironment() const {
    return {{"XDG_RUNTIME_DIR", runtimeDir_},
            {"WAYLAND_DISPLAY", socketName_},
            {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
            {"HOME", folder_ + "/home"},
            {"XDG_CONFIG_HOME", folder_ + "/config"},
            {"XDG_CACHE_HOME", folder_ + "/cache"},
            {"XDG_DATA_HOME", folder_ + "/data"},
            {"XDG_SESSION_TYPE", "wayland"},
            {"GSETTINGS_BACKEND", "memory"}};
}

void DesktopTestSession::enterFromThisProcess() const {
    for (const auto& [name, value] : clientEnvironment()) setenv(name.c_str(), value.c_str(), 1);
    unsetenv("DISPLAY");
}

bool DesktopTestSession::start(const Compositor& compositor, std::string& why) {
    stop();
    std::vector<std::string> arguments = compositor.arguments;
    for (auto& a : arguments)
        if (a == "{socket}") a = socketName_;
    auto environment = clientEnvironment();
    environment.erase("WAYLAND_DISPLAY");
    for (const auto& [name, value] : compositor.environment) environment[name] = value;
    compositorPid_ = spawn(arguments, environment);
    if (compositorPid_ <= 0) {
        why = "cannot run " + arguments.front();
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::duration<double>(startTimeout);
    while (!acceptsClients(socketPath())) {
        int status = 0;
        if (waitpid(compositorPid_, &status, WNOHANG) == compositorPid_) {
            compositorPid_ = -1;
            why = arguments.front() + " ended at start (TOVELO_COMPOSITOR_LOG=file keeps what it says)";
            return false;
        }
        if (Clock::now() > deadline) {
            why = arguments.front() + " did not open its Wayland socket";
            stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void DesktopTestSession::stop() {
    endGroup(compositorPid_);
    std::error_code ignored;
    fs::remove(socketPath(), ignored);
    fs::remove(socketPath() + ".lock", ignored);
}

bool DesktopTestSession::isAlive() const {
    return compositorPid_ > 0 && waitpid(compositorPid_, nullptr, WNOHANG) == 0 &&
           acceptsClients(socketPath());
}

DesktopTestSession::Compositor kwinCompositor(const DesktopTestSession& session, bool trustEveryone,
                                              std::string& why) {
    const std::string copy = session.folder() + "/bin/kwin_wayland";
    std::error_code error;
    if (!fs::exists(copy) && !fs::copy_file("/usr/bin/kwin_wayland", copy, error)) {
        why = "cannot copy /usr/bin/kwin_wayland: " + error.message();
        return {};
    }
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::replace, error);
    // Every window maximized, so a new window is under the pointer wherever an earlier test left it.
    std::ofstream(session.folder() + "/config/kwinrc") << "[Windows]\nPlacement=Maximizing\n";
    // KWin 6 finds a client's desktop entry through KDE's application index, which holds nothing without an
    // applications menu; a machine without Plasma has none, and then every client is refused fake input.
    fs::create_directories(session.folder() + "/config/menus", error);
    std::ofstream(session.folder() + "/config/menus/applications.menu")
        << "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
           "<Menu><Name>Applications</Name><DefaultAppDirs/><Include><All/></Include></Menu>\n";
    DesktopTestSession::Compositor kwin;
    kwin.arguments = {copy,
                      "--virtual",
                      "--socket",
                      "{socket}",
                      "--no-lockscreen",
                      "--no-global-shortcuts",
                      "--no-kactivities",
                      "--width",
                      "1280",
                      "--height",
                      "720"};
    if (trustEveryone) kwin.environment["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "1";
    kwin.environment["XDG_MENU_PREFIX"] = "";  // the menu above, not a desktop's prefixed one
    // Desktop entries a test installs are found here, before the system's.
    kwin.environment["XDG_DATA_DIRS"] = session.folder() + "/share:/usr/local/share:/usr/share";
    return kwin;
}

DesktopTestSession::Compositor mutterCompositor() {
    return {{"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x720",
             "--wayland-display", "{socket}"},
            {}};
}

}  // namespace tovelo::testing
