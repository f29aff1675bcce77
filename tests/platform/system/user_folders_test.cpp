#include "platform/system/user_folders.hpp"

#include <gtest/gtest.h>

#include "platform/system/mount_facts.hpp"

namespace tovelo {
namespace {

TEST(UserFolders, ReadsADirectoryOfUserDirs) {
    const std::filesystem::path home = "/home/ada";
    struct Case {
        const char* text;
        std::optional<std::filesystem::path> expected;
    };
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
         home / "Téléchargements"},
        {"XDG_DOWNLOAD_DIR=\"/srv/incoming\"", std::filesystem::path("/srv/incoming")},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Stuff\\\"\"", home / "My \"Stuff\""},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", home},
        {"XDG_DOWNLOAD_DIR=\"relative/path\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed", std::nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/unquoted", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(userDirFrom(c.text, "DOWNLOAD", home), c.expected) << c.text;
}

TEST(MountFacts, ParsesMountInfoLines) {
    const auto root = parseMountInfoLine("29 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->mountPoint, "/");
    EXPECT_EQ(root->major, 254u);
    EXPECT_EQ(root->minor, 1u);
    const auto spaced =
        parseMountInfoLine("90 29 8:17 / /media/ada/MY\\040STICK rw,nosuid - vfat /dev/sdb1 rw,uid=1000");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->mountPoint, "/media/ada/MY STICK");
    EXPECT_FALSE(parseMountInfoLine("garbage"));
    EXPECT_FALSE(parseMountInfoLine("1 2 x:y / / rw - ext4 a b"));
}

TEST(MountFacts, FindsTheMountOfAPath) {
    const auto facts = mountFactsFor("/proc/self");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->mountPoint, "/proc");
    EXPECT_FALSE(mountFactsFor("/no/such/path"));
}

}  // namespace
}  // namespace tovelo
