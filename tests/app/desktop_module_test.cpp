// Where the desktop module may be loaded from: only from the program's own library folder, and only when
// no one but the user and root can have put or changed it there. And the real program started from the
// desktop (no terminal) with a module it cannot use: it says why through the desktop's notification
// service and ends, instead of listening for phones unseen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "receiver_process.hpp"
#include "ui/qt/module_folder.hpp"

namespace tovelo {
namespace {

namespace fs = std::filesystem;
using Outcome = TrustedModuleFolder::Outcome;
constexpr uid_t nobody = 65534;
constexpr const char* moduleName = "libtovelo-desktop.so";

// A copy as unpacked: bin/ with the program, lib/tovelo-receiver/ with the module, all the user's and
// closed to others, in a private folder of /tmp (root's sticky folder, which may be crossed).
struct Tree {
    fs::path root;
    explicit Tree(const std::string& prefix = "tovelo-module-") {
        std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (::mkdtemp(pattern.data())) root = pattern;
        fs::create_directories(moduleFolder());
        fs::create_directories(bin());
        for (const auto& folder : {root, bin(), lib(), moduleFolder()}) ::chmod(folder.c_str(), 0755);
        std::ofstream(module()) << "a module";
        ::chmod(module().c_str(), 0644);
    }
    ~Tree() {
        std::error_code error;
        fs::remove_all(root, error);
    }
    fs::path bin() const { return root / "bin"; }
    fs::path lib() const { return root / "lib"; }
    fs::path moduleFolder() const { return lib() / "tovelo-receiver"; }
    fs::path module() const { return moduleFolder() / moduleName; }
    TrustedModuleFolder open() const { return TrustedModuleFolder::open(bin(), moduleFolder(), moduleName); }
};

struct Case {
    const char* what;
    bool needsRoot;                               // gives a part to another user
    std::function<fs::path(const Tree&)> change;  // returns the part the problem names
    Outcome expected;
    std::string problem;  // after the part's quoted path
};

TEST(DesktopModuleFolder, OnlyAFolderNoOneElseCanChangeIsTrusted) {
    const auto chown = [](const fs::path& p) {
        EXPECT_EQ(::lchown(p.c_str(), nobody, nobody), 0);
        return p;
    };
    const auto chmod = [](const fs::path& p, mode_t mode) {
        EXPECT_EQ(::chmod(p.c_str(), mode), 0);
        return p;
    };
    const std::vector<Case> cases = {
        {"as unpacked", false, [](const Tree&) { return fs::path(); }, Outcome::trusted, ""},
        {"module of another user", true, [&](const Tree& t) { return chown(t.module()); }, Outcome::refused,
         " belongs to another user"},
        {"module's folder of another user", true, [&](const Tree& t) { return chown(t.moduleFolder()); },
         Outcome::refused, " belongs to another user"},
        {"folder above of another user", true, [&](const Tree& t) { return chown(t.lib()); },
         Outcome::refused, " belongs to another user"},
        {"program's folder of another user", true, [&](const Tree& t) { return chown(t.bin()); },
         Outcome::refused, " belongs to another user"},
        {"module writable by the group", false, [&](const Tree& t) { return chmod(t.module(), 0664); },
         Outcome::refused, " can be changed by other users"},
        {"module writable by others", false, [&](const Tree& t) { return chmod(t.module(), 0646); },
         Outcome::refused, " can be changed by other users"},
        {"module's folder writable by others", false,
         [&](const Tree& t) { return chmod(t.moduleFolder(), 0757); }, Outcome::refused,
         " can be changed by other users"},
        {"module's folder a sticky shared one", false,
         [&](const Tree& t) { return chmod(t.moduleFolder(), 01777); }, Outcome::refused,
         " can be changed by other users"},
        {"folder above writable by the group", false, [&](const Tree& t) { return chmod(t.lib(), 0775); },
         Outcome::refused, " can be changed by other users"},
        {"folder above root's sticky shared one", false,
         [&](const Tree& t) {
             chmod(t.lib(), 01777);
             return fs::path();
         },
         Outcome::trusted, ""},
        {"program's folder writable by the group", false, [&](const Tree& t) { return chmod(t.bin(), 0775); },
         Outcome::refused, " can be changed by other users"},
        {"program's folder a sticky shared one", false, [&](const Tree& t) { return chmod(t.bin(), 01777); },
         Outcome::refused, " can be changed by other users"},
        {"module a symbolic link", false,
         [](const Tree& t) {
             fs::rename(t.module(), t.root / "elsewhere.so");
             fs::create_symlink(t.root / "elsewhere.so", t.module());
             return t.module();
         },
         Outcome::refused, " is a symbolic link"},
        {"folder above a symbolic link", false,
         [](const Tree& t) {
             fs::rename(t.lib(), t.root / "elsewhere");
             fs::create_directory_symlink(t.root / "elsewhere", t.lib());
             return t.lib();
         },
         Outcome::refused, " is a symbolic link"},
        {"module missing", false,
         [](const Tree& t) {
             fs::remove(t.module());
             return t.module();
         },
         Outcome::missing, " is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;
        Tree tree;
        ASSERT_FALSE(tree.root.empty());
        const fs::path part = c.change(tree);
        const auto opened = tree.open();
        EXPECT_EQ(opened.outcome(), c.expected);
        if (c.expected == Outcome::trusted) {
            struct stat loaded {
            }, module{};
            ASSERT_EQ(::stat(opened.loadPath().c_str(), &loaded), 0);
            ASSERT_EQ(::stat(tree.module().c_str(), &module), 0);
            EXPECT_EQ(loaded.st_ino, module.st_ino);
        } else {
            EXPECT_EQ(opened.problem(), "“" + part.string() + "”" + c.problem);
            EXPECT_EQ(opened.loadPath(), "");
        }
    }
}

// What was checked is what is loaded: a folder put in the checked one's place afterwards is not used.
TEST(DesktopModuleFolder, TheCheckedFolderIsTheOneLoadedFrom) {
    Tree tree;
    const auto opened = tree.open();
    ASSERT_EQ(opened.outcome(), Outcome::trusted);
    struct stat checked {};
    ASSERT_EQ(::stat(tree.module().c_str(), &checked), 0);
    fs::rename(tree.moduleFolder(), tree.lib() / "moved");
    fs::create_directory(tree.moduleFolder());
    std::ofstream(tree.module()) << "planted";
    struct stat loaded {};
    ASSERT_EQ(::stat(opened.loadPath().c_str(), &loaded), 0);
    EXPECT_EQ(loaded.st_ino, checked.st_ino);
}

// A child whose standard output is read line by line.
struct Child {
    pid_t pid = -1;
    FILE* output = nullptr;

    explicit Child(const std::vector<std::string>& arguments) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 2);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> argv;
            for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        output = ::fdopen(fds[0], "r");
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (output) std::fclose(output);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line, or nothing within the time.
    std::string line(int milliseconds = 10000) const {
        if (!output) return {};
        pollfd p{::fileno(output), POLLIN, 0};
        if (::poll(&p, 1, milliseconds) <= 0) return {};
        char buffer[2048];
        if (!std::fgets(buffer, sizeof buffer, output)) return {};
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
};

// A display as far as the program can tell: the socket a Wayland compositor would listen on, in a private
// runtime folder of the tree.
struct WaylandSocket {
    fs::path run;
    int fd = -1;
    explicit WaylandSocket(const Tree& tree) : run(tree.root / "run") {
        fs::create_directory(run);
        ::chmod(run.c_str(), 0700);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un place{};
        place.sun_family = AF_UNIX;
        std::snprintf(place.sun_path, sizeof place.sun_path, "%s", (run / "wayland-test").c_str());
        // Bound, not listening: whatever tries to talk to the compositor is turned away at once.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&place), sizeof place), 0);
    }
    ~WaylandSocket() { ::close(fd); }
    WaylandSocket(const WaylandSocket&) = delete;
    WaylandSocket& operator=(const WaylandSocket&) = delete;
};

// The program's world: the tree's own home and runtime folder, the display above, no system bus.
std::map<std::string, std::optional<std::string>> environmentIn(const Tree& tree,
                                                                const WaylandSocket& display,
                                                                std::optional<std::string> sessionBus) {
    const fs::path home = tree.root / "home";
    return {{"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_STATE_HOME", (home / "state").string()},
            {"XDG_RUNTIME_DIR", display.run.string()},
            {"WAYLAND_DISPLAY", "wayland-test"},
            {"DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", std::move(sessionBus)},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovelo-test-bus"}};
}

// The program and its module copied into the tree.
void install(const Tree& tree) {
    fs::copy_file(TOVELO_RECEIVER_BINARY, tree.bin() / "tovelo-receiver");
    fs::copy_file(TOVELO_DESKTOP_MODULE, tree.module(), fs::copy_options::overwrite_existing);
}

TEST(DesktopModuleWithoutATerminal, SaysWhyOnTheDesktopAndQuits) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs dbus-daemon and python3";
    const std::vector<Case> cases = {
        {"module's folder writable by the group", false,
         [](const Tree& t) {
             ::chmod(t.moduleFolder().c_str(), 0775);
             return t.moduleFolder();
         },
         Outcome::refused, " can be changed by other users"},
        {"module of another user", true,
         [](const Tree& t) {
             EXPECT_EQ(::chown(t.module().c_str(), nobody, nobody), 0);
             return t.module();
         },
         Outcome::refused, " belongs to another user"},
        {"module missing", false,
         [](const Tree& t) {
             fs::remove(t.module());
             return t.module();
         },
         Outcome::missing, " is missing"},
    };
    Child bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const std::string address = bus.line();
    ASSERT_FALSE(address.empty()) << "no session bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    Child service({"/usr/bin/python3", TOVELO_NOTIFICATION_SCRIPT});
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_EQ(service.line(), "ready");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;
        // The folder's name has a character the notification's body must not take as markup.
        Tree tree("tovelo&module-");
        ASSERT_FALSE(tree.root.empty());
        install(tree);
        const fs::path part = c.change(tree);
        const WaylandSocket display(tree);
        const auto result = testing::runProgram((tree.bin() / "tovelo-receiver").string(), {},
                                                environmentIn(tree, display, address), 20);
        EXPECT_EQ(result.status, 1) << "it ends instead of listening for phones unseen";
        std::string escaped = "“" + part.string() + "”" + c.problem;
        escaped.replace(escaped.find('&'), 1, "&amp;");
        const std::string notified = service.line(5000);
        EXPECT_TRUE(notified.starts_with("notify Tovelo Receiver can’t open its window | It quit because "))
            << notified;
        EXPECT_NE(notified.find(escaped), std::string::npos) << notified;
    }
}

// In a terminal the receiver has somewhere to show itself: a refused module is said there, and it runs.
TEST(DesktopModuleInATerminal, ARefusedModuleIsSaidAndTheTerminalIsUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network of its own";
    Tree tree;
    install(tree);
    ::chmod(tree.moduleFolder().c_str(), 0775);
    const WaylandSocket display(tree);
    const fs::path errors = tree.root / "errors";
    {
        // In a network of its own: its ports are never the machine's.
        testing::ReceiverProcess receiver("/usr/bin/unshare",
                                          {"-n", (tree.bin() / "tovelo-receiver").string()},
                                          environmentIn(tree, display, std::nullopt), errors.string());
        EXPECT_TRUE(receiver.waitForLine(
            [](const std::string& line) { return line.starts_with("Visible to phones as"); }, 20))
            << receiver.output();
        receiver.signal(SIGTERM);
        EXPECT_EQ(receiver.waitForExit(10), 0);
    }
    std::ifstream file(errors);
    const std::string written{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(written, "tovelo-receiver: its desktop module “" + tree.module().string() +
                           "” was not loaded: “" + tree.moduleFolder().string() +
                           "” can be changed by other users; using the terminal.\n");
}

}  // namespace
}  // namespace tovelo
