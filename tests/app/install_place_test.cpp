#include "app/install_place.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "mount_namespace.hpp"

namespace tovelo {
namespace {

namespace fs = std::filesystem;

TEST(InstallPlace, ClassifiesWhereTheProgramLies) {
    const fs::path home = "/home/ada";
    const MountFacts writableRoot{"/", false, false};
    const MountFacts readOnlyRoot{"/", true, false};
    const MountFacts image{"/mnt/image", true, false};
    const MountFacts stick{"/media/ada/STICK", false, true};
    const MountFacts memory{"/home/ada/scratch", false, false, true};
    const MountFacts memoryRoot{"/", false, false, true};
    struct Case {
        const char* executable;
        std::optional<MountFacts> mount;
        bool besideBuildCache;
        InstallPlace expected;
    };
    const Case cases[] = {
        {"/usr/bin/tovelo-receiver", readOnlyRoot, false, InstallPlace::systemPrefix},
        {"/usr/local/bin/tovelo-receiver", writableRoot, false, InstallPlace::systemPrefix},
        {"/opt/tovelo/bin/tovelo-receiver", writableRoot, false, InstallPlace::systemPrefix},
        {"/home/ada/.local/bin/tovelo-receiver", writableRoot, false, InstallPlace::userPrefix},
        {"/home/ada/Applications/tovelo-receiver", writableRoot, false, InstallPlace::userPrefix},
        {"/home/ada/Fetched/tovelo-receiver", writableRoot, false, InstallPlace::downloadFolder},
        {"/home/ada/Fetched/t/bin/tovelo-receiver", writableRoot, false, InstallPlace::downloadFolder},
        {"/home/ada/Fetched/src/build/src/tovelo-receiver", writableRoot, true, InstallPlace::buildTree},
        {"/tmp/tovelo-receiver", writableRoot, false, InstallPlace::temporaryFolder},
        {"/var/tmp/x/tovelo-receiver", writableRoot, false, InstallPlace::temporaryFolder},
        {"/dev/shm/tovelo-receiver", writableRoot, false, InstallPlace::temporaryFolder},
        {"/run/user/1000/tovelo/tovelo-receiver", writableRoot, false, InstallPlace::temporaryFolder},
        // A tmpfs wherever it is mounted; but a live system's root in memory is where it is installed.
        {"/home/ada/scratch/tovelo-receiver", memory, false, InstallPlace::temporaryFolder},
        {"/home/ada/tools/tovelo-receiver", memoryRoot, false, InstallPlace::elsewhere},
        {"/mnt/image/tovelo-receiver", image, false, InstallPlace::readOnlyMedium},
        {"/media/ada/STICK/tovelo-receiver", stick, false, InstallPlace::removableMedium},
        {"/home/ada/tools/tovelo-receiver", writableRoot, false, InstallPlace::elsewhere},
        {"/home/ada/tools/tovelo-receiver", readOnlyRoot, false, InstallPlace::elsewhere},
        {"/home/ada/tools/tovelo-receiver", std::nullopt, false, InstallPlace::elsewhere},
        // Folders that merely begin with a protected name are not those folders.
        {"/usrx/tovelo-receiver", writableRoot, false, InstallPlace::elsewhere},
        {"/home/ada/Applications2/tovelo-receiver", writableRoot, false, InstallPlace::elsewhere},
        {"/tmpfiles/tovelo-receiver", writableRoot, false, InstallPlace::elsewhere},
    };
    for (const auto& c : cases) {
        InstallPlaceFacts facts;
        facts.executable = c.executable;
        facts.home = home;
        facts.downloadFolder = home / "Fetched";
        facts.temporaryFolders = {"/tmp", "/var/tmp", "/dev/shm", "/run/user/1000"};
        facts.mount = c.mount;
        facts.besideBuildCache = c.besideBuildCache;
        EXPECT_EQ(classifyInstallPlace(facts), c.expected) << c.executable;
    }
    EXPECT_TRUE(isDownloadPlace(InstallPlace::downloadFolder));
    EXPECT_TRUE(isDownloadPlace(InstallPlace::temporaryFolder));
    EXPECT_TRUE(isDownloadPlace(InstallPlace::readOnlyMedium));
    EXPECT_TRUE(isDownloadPlace(InstallPlace::removableMedium));
    EXPECT_FALSE(isDownloadPlace(InstallPlace::systemPrefix));
    EXPECT_FALSE(isDownloadPlace(InstallPlace::userPrefix));
    EXPECT_FALSE(isDownloadPlace(InstallPlace::buildTree));
    EXPECT_FALSE(isDownloadPlace(InstallPlace::elsewhere));
}

// A home folder inside /tmp, with its own user-dirs.dirs, as the system reads it.
class InstallPlaceOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) / ("install-place-" + std::to_string(getpid()));
        fs::remove_all(root_);
        home_ = root_ / "home";
        fs::create_directories(home_ / ".config");
        std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
        remember("HOME");
        remember("XDG_CONFIG_HOME");
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        fs::remove_all(root_);
    }
    void remember(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    fs::path program(const fs::path& folder) {
        fs::create_directories(folder);
        std::ofstream(folder / "tovelo-receiver") << "#!/bin/sh\n";
        return folder / "tovelo-receiver";
    }

    fs::path root_;
    fs::path home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(InstallPlaceOnDisk, ReadsTheDownloadFolderHomeAndTemporaryFolders) {
    struct Case {
        fs::path executable;
        InstallPlace expected;
    };
    const Case cases[] = {
        {program(home_ / "Fetched"), InstallPlace::downloadFolder},
        {program(home_ / ".local" / "bin"), InstallPlace::userPrefix},
        {program(home_ / "Applications"), InstallPlace::userPrefix},
        {program(root_ / "elsewhere"), InstallPlace::temporaryFolder},
        {"/bin/sh", InstallPlace::systemPrefix},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyInstallPlace(installPlaceFacts(c.executable)), c.expected) << c.executable;
    // This very test program lies in its build tree.
    EXPECT_EQ(classifyInstallPlace(installPlaceFacts(fs::read_symlink("/proc/self/exe"))),
              InstallPlace::buildTree);
}

TEST_F(InstallPlaceOnDisk, ReadOnlyBindMountIsAReadOnlyMedium) {
    const fs::path folder = root_ / "image";
    const fs::path executable = program(folder);
    ASSERT_FALSE(mountFactsFor(executable)->readOnly);
    std::string whyNot;
    const auto status = testing::inMountNamespace(
        [&] {
            if (!testing::bindReadOnly(folder)) return 10;
            auto facts = installPlaceFacts(executable);
            if (!facts.mount) return 11;
            if (!facts.mount->readOnly || facts.mount->mountPoint != fs::canonical(folder)) return 12;
            // Out of the temporary folders and memory (the test's folder may sit on a tmpfs), which would
            // decide first.
            facts.temporaryFolders.clear();
            facts.mount->inMemory = false;
            return classifyInstallPlace(facts) == InstallPlace::readOnlyMedium ? 0 : 13;
        },
        &whyNot);
    if (!status) GTEST_SKIP() << whyNot;
    EXPECT_EQ(*status, 0);
}

// A tmpfs mounted anywhere (here outside every temporary folder) is a temporary place: the copy on it is gone
// at the next start of the computer.
TEST_F(InstallPlaceOnDisk, AProgramOnATmpfsIsInATemporaryPlace) {
    const fs::path folder = root_ / "scratch";
    fs::create_directories(folder);
    std::string whyNot;
    const auto status = testing::inMountNamespace(
        [&] {
            if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0) return 10;
            auto facts = installPlaceFacts(program(folder));
            if (!facts.mount || !facts.mount->inMemory) return 11;
            facts.temporaryFolders.clear();
            return classifyInstallPlace(facts) == InstallPlace::temporaryFolder ? 0 : 12;
        },
        &whyNot);
    if (!status) GTEST_SKIP() << whyNot;
    EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace tovelo
