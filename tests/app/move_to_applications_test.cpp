#include "app/move_to_applications.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/installed_files.hpp"
#include "mount_namespace.hpp"
#include "platform/system/login_item.hpp"

namespace tovelo {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class MoveToApplications : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) / ("move-" + std::to_string(getpid()));
        fs::remove_all(root_);
        home_ = root_ / "home";
        data_ = home_ / ".local" / "share";
        fs::create_directories(home_ / "Downloads");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path writeProgram(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        return path;
    }
    // What the portable archive unpacks to: bin/ beside lib/tovelo-receiver/ with a library and its link.
    fs::path unpackedTree(const fs::path& top) {
        fs::create_directories(top / "lib" / "tovelo-receiver");
        std::ofstream(top / "lib" / "tovelo-receiver" / "libicuuc.so.72.1") << "library";
        fs::create_symlink("libicuuc.so.72.1", top / "lib" / "tovelo-receiver" / "libicuuc.so.72");
        return writeProgram(top / "bin" / "tovelo-receiver", "new program");
    }

    fs::path root_;
    fs::path home_;
    fs::path data_;
};

TEST_F(MoveToApplications, PlansEveryCopyIntoLocalWithTheLibrariesItLoads) {
    const auto lone = planMove(writeProgram(home_ / "Downloads" / "tovelo-receiver", "x"), home_, data_);
    EXPECT_EQ(lone.destinationExecutable, home_ / ".local" / "bin" / "tovelo-receiver");
    EXPECT_FALSE(lone.sourceLibraries);

    const auto tree = planMove(unpackedTree(home_ / "Downloads" / "tovelo-receiver-1"), home_, data_);
    EXPECT_EQ(tree.destinationExecutable, home_ / ".local" / "bin" / "tovelo-receiver");
    EXPECT_EQ(tree.sourceLibraries, home_ / "Downloads" / "tovelo-receiver-1" / "lib" / "tovelo-receiver");
    EXPECT_EQ(tree.destinationLibraries, home_ / ".local" / "lib" / "tovelo-receiver");
    EXPECT_EQ(tree.desktopEntry(), data_ / "applications" / "org.tovelo.receiver.desktop");

    // A bin/ folder without the library folder is a lone program.
    const auto bare =
        planMove(writeProgram(home_ / "Downloads" / "x" / "bin" / "tovelo-receiver", "x"), home_, data_);
    EXPECT_EQ(bare.destinationExecutable, home_ / ".local" / "bin" / "tovelo-receiver");
    EXPECT_FALSE(bare.sourceLibraries);

    // The program loads its module from lib/tovelo-receiver beside its own folder, whatever that folder is
    // called: the move takes that folder along too, or the moved copy would start without its window.
    const fs::path renamed = home_ / "Downloads" / "unpacked";
    fs::create_directories(renamed / "lib" / "tovelo-receiver");
    const auto other = planMove(writeProgram(renamed / "programs" / "tovelo-receiver", "x"), home_, data_);
    EXPECT_EQ(other.sourceLibraries, renamed / "lib" / "tovelo-receiver");
    EXPECT_EQ(other.destinationLibraries, home_ / ".local" / "lib" / "tovelo-receiver");
}

TEST_F(MoveToApplications, CopiesTheTreeOverAnOlderCopyAndWritesTheEntryAndIcons) {
    writeProgram(home_ / ".local" / "bin" / "tovelo-receiver", "old program");
    fs::create_directories(home_ / ".local" / "lib" / "tovelo-receiver");
    std::ofstream(home_ / ".local" / "lib" / "tovelo-receiver" / "libstale.so") << "stale";
    const auto plan = planMove(unpackedTree(home_ / "Downloads" / "tovelo-receiver-1"), home_, data_);

    std::vector<std::string> steps;
    const auto outcome = moveToApplications(
        plan, home_,
        MoveSeams{[&] { steps.push_back("terminate"); },
                  [&](const fs::path& program) { steps.push_back("relaunch " + program.string()); }});

    ASSERT_TRUE(outcome.moved) << outcome.failureText;
    EXPECT_EQ(steps,
              (std::vector<std::string>{"terminate", "relaunch " + plan.destinationExecutable.string()}));
    EXPECT_EQ(contents(plan.destinationExecutable), "new program");
    EXPECT_EQ(access(plan.destinationExecutable.c_str(), X_OK), 0);
    const fs::path libraries = home_ / ".local" / "lib" / "tovelo-receiver";
    EXPECT_EQ(contents(libraries / "libicuuc.so.72"), "library");
    EXPECT_TRUE(fs::is_symlink(libraries / "libicuuc.so.72"));
    EXPECT_FALSE(fs::exists(libraries / "libstale.so"));
    // Nothing of the work in progress is left beside the destinations.
    for (const auto& folder : {home_ / ".local" / "bin", home_ / ".local" / "lib"})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();

    const std::string entry = contents(plan.desktopEntry());
    EXPECT_NE(entry.find("\nExec=" + plan.destinationExecutable.string() + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nTryExec=" + plan.destinationExecutable.string() + "\n"), std::string::npos);
    EXPECT_NE(entry.find("\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"), std::string::npos);
    ASSERT_FALSE(installedIcons.empty());
    for (const auto& icon : installedIcons) EXPECT_EQ(contents(data_ / "icons" / icon.path), icon.contents);
    EXPECT_TRUE(fs::exists(data_ / "icons" / "hicolor" / "scalable" / "apps" / "org.tovelo.receiver.svg"));

    if (system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
        const std::string command = "desktop-file-validate '" + plan.desktopEntry().string() + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
}

TEST_F(MoveToApplications, DesktopEntryQuotesAProgramPathWithSpaces) {
    const std::string entry = desktopEntryFor("/home/ada/My Apps/tovelo-receiver");
    EXPECT_NE(entry.find("\nExec=\"/home/ada/My Apps/tovelo-receiver\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nTryExec=/home/ada/My Apps/tovelo-receiver\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find('@'), std::string::npos);
}

// The name of a program is text of the user's file system: a line break in it must not end the line it is on.
TEST_F(MoveToApplications, AFileNameCannotAddALineToTheDesktopEntry) {
    struct Case {
        std::string program;
        std::string tryExec;
    };
    const Case cases[] = {
        {"/home/ada/x\nExec=/bin/sh -c evil", "TryExec=/home/ada/x\\nExec=/bin/sh -c evil"},
        {"/home/ada/x\r\nHidden=true", "TryExec=/home/ada/x\\r\\nHidden=true"},
        {"/home/ada/a\\b\tc", "TryExec=/home/ada/a\\\\b\\tc"},
        {"/home/ada/trailing ", "TryExec=/home/ada/trailing\\s"},
    };
    for (const auto& c : cases) {
        const std::string entry = desktopEntryFor(c.program);
        std::vector<std::string> lines;
        std::istringstream in(entry);
        for (std::string line; std::getline(in, line, '\n');) lines.push_back(line);
        const auto startingWith = [&](std::string_view key) {
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.starts_with(key); });
        };
        EXPECT_EQ(startingWith("Exec="), 1) << entry;
        EXPECT_EQ(startingWith("TryExec="), 1) << entry;
        EXPECT_EQ(startingWith("Hidden="), 0) << entry;
        EXPECT_EQ(entry.find('\r'), std::string::npos) << entry;
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.tryExec), lines.end()) << entry;
        const auto exec =
            std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("Exec="); });
        ASSERT_NE(exec, lines.end());
        EXPECT_EQ(parseDesktopExec(exec->substr(5)), std::vector<std::string>{c.program}) << *exec;
    }
}

// Whoever else can change a folder on the way could swap it for a link and have the program written where
// they choose: such a folder is refused before anything is written, with the move's failure text.
TEST_F(MoveToApplications, AFolderSomeoneElseCanChangeOrALinkIsRefused) {
    const fs::path elsewhere = root_ / "elsewhere";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string reason;
    };
    const Case cases[] = {
        {"program folder is a link",
         [&] {
             fs::create_directories(home_ / ".local");
             fs::create_symlink(elsewhere, home_ / ".local" / "bin");
         },
         "“" + (home_ / ".local" / "bin").string() + "” is a link to another place, not a folder."},
        {"program folder writable by all",
         [&] {
             fs::create_directories(home_ / ".local" / "bin");
             fs::permissions(home_ / ".local" / "bin", fs::perms::all);
         },
         "“" + (home_ / ".local" / "bin").string() + "” can be changed by other users."},
        {"entry folder writable by the group",
         [&] {
             fs::create_directories(data_ / "applications");
             fs::permissions(data_ / "applications", fs::perms::group_write, fs::perm_options::add);
         },
         "“" + (data_ / "applications").string() + "” can be changed by other users."},
        {"data folder is a link",
         [&] {
             fs::create_directories(home_ / ".local");
             fs::create_symlink(elsewhere, data_);
         },
         "“" + data_.string() + "” is a link to another place, not a folder."},
        {"home writable by all",
         [&] { fs::permissions(home_, fs::perms::others_write, fs::perm_options::add); },
         "“" + home_.string() + "” can be changed by other users."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_);
        fs::create_directories(elsewhere);
        fs::create_directories(home_);
        fs::permissions(home_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        const auto plan = planMove(writeProgram(home_ / "Downloads" / "tovelo-receiver", "x"), home_, data_);
        c.arrange();
        bool relaunched = false;
        const auto outcome =
            moveToApplications(plan, home_, MoveSeams{{}, [&](const fs::path&) { relaunched = true; }});
        EXPECT_FALSE(outcome.moved);
        EXPECT_FALSE(relaunched);
        EXPECT_EQ(outcome.failureText,
                  "Copy it from the download into ~/.local/bin, then open it from there.\n\n" + c.reason);
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_FALSE(fs::exists(home_ / ".local" / "bin" / "tovelo-receiver"));
    }
}

// A data folder elsewhere than the home that does not exist yet is made below its nearest existing folder,
// which may be open to all only when it keeps others from replacing what is in it, as /tmp does.
TEST_F(MoveToApplications, ADataFolderElsewhereIsMadeBelowAFolderOthersCannotReplaceItIn) {
    struct Case {
        fs::perms parent;
        bool moved;
    };
    const Case cases[] = {
        {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, true},
        {fs::perms::all | fs::perms::sticky_bit, true},
        {fs::perms::all, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.parent));
        fs::remove_all(root_ / "elsewhere");
        fs::create_directories(root_ / "elsewhere");
        fs::permissions(root_ / "elsewhere", c.parent);
        const fs::path data = root_ / "elsewhere" / "data" / "share";
        const auto plan = planMove(writeProgram(home_ / "Downloads" / "tovelo-receiver", "x"), home_, data);
        const auto outcome = moveToApplications(plan, home_, MoveSeams{});
        EXPECT_EQ(outcome.moved, c.moved) << outcome.failureText;
        EXPECT_EQ(fs::exists(plan.desktopEntry()), c.moved);
        if (c.moved) {
            EXPECT_EQ(fs::status(root_ / "elsewhere" / "data").permissions(), fs::perms::owner_all);
        } else {
            EXPECT_NE(outcome.failureText.find("“" + (root_ / "elsewhere").string() +
                                               "” can be changed by other users."),
                      std::string::npos)
                << outcome.failureText;
        }
    }
}

TEST_F(MoveToApplications, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
    const auto plan = planMove(unpackedTree(home_ / "Downloads" / "tovelo-receiver-1"), home_, data_);
    fs::create_directories(home_ / ".local" / "lib");
    ASSERT_EQ(::chown((home_ / ".local" / "lib").c_str(), 4242, 4242), 0);
    const auto outcome = moveToApplications(plan, home_, MoveSeams{});
    EXPECT_FALSE(outcome.moved);
    EXPECT_NE(
        outcome.failureText.find("“" + (home_ / ".local" / "lib").string() + "” belongs to another user."),
        std::string::npos)
        << outcome.failureText;
    EXPECT_TRUE(fs::is_empty(home_ / ".local" / "lib"));
}

// Links planted where the files in progress once went, under names anyone could foresee, are never
// written through: the victims stay as they were and each destination is a file of its own.
TEST_F(MoveToApplications, LinksPlantedAtForeseeableNamesAreNotFollowed) {
    const auto plan = planMove(unpackedTree(home_ / "Downloads" / "tovelo-receiver-1"), home_, data_);
    const fs::path victim = root_ / "victim";
    std::ofstream(victim) << "precious";
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    const std::string pid = std::to_string(getpid());
    std::vector<fs::path> destinations = {plan.destinationExecutable, plan.desktopEntry()};
    for (const auto& icon : installedIcons) destinations.push_back(data_ / "icons" / icon.path);
    for (const auto& destination : destinations) {
        fs::create_directories(destination.parent_path());
        fs::create_symlink(victim, destination.string() + ".new-" + pid);
    }
    fs::create_directories(home_ / ".local" / "lib");
    fs::create_symlink(root_, (home_ / ".local" / "lib" / "tovelo-receiver").string() + ".new-" + pid);

    const auto outcome = moveToApplications(plan, home_, MoveSeams{});
    ASSERT_TRUE(outcome.moved) << outcome.failureText;
    EXPECT_EQ(contents(victim), "precious");
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& destination : destinations) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination))) << destination;
        EXPECT_TRUE(fs::is_symlink(destination.string() + ".new-" + pid)) << "left alone";
    }
    EXPECT_EQ(contents(plan.destinationExecutable), "new program");
    EXPECT_EQ(contents(*plan.destinationLibraries / "libicuuc.so.72"), "library");
    EXPECT_FALSE(fs::exists(root_ / "libicuuc.so.72.1"));
}

TEST_F(MoveToApplications, AReadOnlyTargetFailsWithTheSystemsReasonAndNoRelaunch) {
    const auto plan = planMove(writeProgram(home_ / "Downloads" / "tovelo-receiver", "x"), home_, data_);
    fs::create_directories(home_ / ".local" / "bin");
    const fs::path report = root_ / "failure.txt";
    std::string whyNot;
    const auto status = testing::inMountNamespace(
        [&] {
            if (!testing::bindReadOnly(home_ / ".local" / "bin")) return 10;
            bool relaunched = false;
            const auto outcome =
                moveToApplications(plan, home_, MoveSeams{{}, [&](const fs::path&) { relaunched = true; }});
            std::ofstream(report) << outcome.failureText;
            return outcome.moved || relaunched ? 11 : 0;
        },
        &whyNot);
    if (!status) GTEST_SKIP() << whyNot;
    ASSERT_EQ(*status, 0);
    const std::string text = contents(report);
    EXPECT_TRUE(text.starts_with("Copy it from the download into ~/.local/bin, then open it from there.\n\n"))
        << text;
    EXPECT_NE(text.find("Read-only file system"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(home_ / ".local" / "bin" / "tovelo-receiver"));
    EXPECT_FALSE(fs::exists(data_ / "applications" / "org.tovelo.receiver.desktop"));
}

}  // namespace
}  // namespace tovelo
