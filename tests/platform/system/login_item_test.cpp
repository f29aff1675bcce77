#include "platform/system/login_item.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tovelo {
namespace {

// Points XDG_CONFIG_HOME and HOME at a fresh folder for the test, and puts them back afterwards.
class LoginItemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = std::filesystem::path(::testing::TempDir()) / ("login-item-" + std::to_string(getpid()));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "config");
        std::filesystem::create_directories(root_ / "home");
        remember("XDG_CONFIG_HOME");
        remember("HOME");
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("HOME", (root_ / "home").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::filesystem::remove_all(root_);
    }
    void remember(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    static std::string contents(const std::filesystem::path& path) {
        std::ifstream file(path);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DesktopExec, QuotesAndEscapesPaths) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/tovelo-receiver", "/usr/bin/tovelo-receiver"},
        {"/opt/My Apps/tovelo", "\"/opt/My Apps/tovelo\""},
        {"/opt/it's/tovelo", "\"/opt/it's/tovelo\""},
        {"/opt/\"q\"/$x/`y`/t", "\"/opt/\\\\\"q\\\\\"/\\\\$x/\\\\`y\\\\`/t\""},
        {"/opt/a\\b c/t", "\"/opt/a\\\\\\\\b c/t\""},  // a literal backslash is four in the file
        {"/opt/100%/t", "/opt/100%%/t"},
        {"/opt/tab\there/t", "\"/opt/tab\\there/t\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktopExecValue(c.path), c.exec) << c.path;
        EXPECT_EQ(parseDesktopExec(desktopExecValue(c.path)), std::vector<std::string>{c.path}) << c.path;
    }
}

TEST(DesktopExec, ParsesEntriesWrittenByOthers) {
    using Arguments = std::vector<std::string>;
    EXPECT_EQ(parseDesktopExec("env FOO=1  /usr/bin/x --flag"),
              (Arguments{"env", "FOO=1", "/usr/bin/x", "--flag"}));
    EXPECT_EQ(parseDesktopExec("\"/a b/x\" %U"), (Arguments{"/a b/x"}));
    EXPECT_EQ(parseDesktopExec(""), Arguments{});
    EXPECT_EQ(parseDesktopExec("\"/unterminated"), std::nullopt);
}

TEST_F(LoginItemTest, RegisterStatusUnregister) {
    const std::filesystem::path executable = "/opt/Tovelo Receiver/bin/tovelo-receiver";
    XdgAutostartLoginItem item("org.example.tovelo", "Tovelo Receiver", executable);
    EXPECT_EQ(item.entryPath(), root_ / "config" / "autostart" / "org.example.tovelo.desktop");
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);

    ASSERT_TRUE(item.registerItem(executable));
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    const std::string entry = contents(item.entryPath());
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Tovelo Receiver\n"), std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nExec=\"/opt/Tovelo Receiver/bin/tovelo-receiver\"\n"), std::string::npos)
        << entry;
    // The write went through a temporary file that is gone now.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(item.entryPath().parent_path()), {}), 1);

    ASSERT_TRUE(item.unregisterItem());
    EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(item.unregisterItem());  // nothing to remove is fine
}

TEST_F(LoginItemTest, EnabledOnlyForVisibleEntryRunningThisExecutable) {
    const std::filesystem::path executable = "/usr/bin/tovelo-receiver";
    XdgAutostartLoginItem item("tovelo", "Tovelo Receiver", executable);
    std::filesystem::create_directories(item.entryPath().parent_path());
    struct Case {
        const char* entry;
        LoginItemStatus status;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=/usr/bin/tovelo-receiver\n", LoginItemStatus::enabled},
        {"[Desktop Entry]\nExec = /usr/bin/tovelo-receiver --quiet\nHidden=false\n",
         LoginItemStatus::enabled},
        {"[Desktop Entry]\nExec=/usr/bin/tovelo-receiver\nHidden=true\n", LoginItemStatus::notRegistered},
        {"[Desktop Entry]\nExec=/old/place/tovelo-receiver\n",
         LoginItemStatus::notRegistered},  // moved since
        {"[Desktop Entry]\nName=No Exec\n", LoginItemStatus::notRegistered},
        {"[Other Group]\nExec=/usr/bin/tovelo-receiver\n", LoginItemStatus::notRegistered},
        {"[Desktop Entry]\nExec=\"/usr/bin/tovelo-receiver\n", LoginItemStatus::notRegistered},
    };
    for (const auto& c : cases) {
        std::ofstream(item.entryPath()) << c.entry;
        EXPECT_EQ(item.status(), c.status) << c.entry;
    }
    // Registering again replaces whatever was there, including a hidden entry.
    ASSERT_TRUE(item.registerItem(executable));
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
}

TEST_F(LoginItemTest, StatusFollowsTheExecutableOfThisProcess) {
    XdgAutostartLoginItem item("tovelo", "Tovelo Receiver",
                               XdgAutostartLoginItem::currentProcessExecutable());
    ASSERT_TRUE(item.registerItem("/somewhere/else/tovelo-receiver"));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    ASSERT_TRUE(item.registerItem(XdgAutostartLoginItem::currentProcessExecutable()));
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
}

TEST_F(LoginItemTest, FallsBackToHomeConfigWithoutAbsoluteConfigHome) {
    const auto expected = root_ / "home" / ".config" / "autostart";
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(XdgAutostartLoginItem::autostartFolder(), expected);
    setenv("XDG_CONFIG_HOME", "relative/config", 1);  // invalid by the base-directory rules
    EXPECT_EQ(XdgAutostartLoginItem::autostartFolder(), expected);
}

TEST_F(LoginItemTest, RegisterNeverWritesThroughAPlantedFile) {
    XdgAutostartLoginItem item("org.example.tovelo", "Tovelo Receiver", "/usr/bin/tovelo-receiver");
    std::filesystem::create_directories(item.entryPath().parent_path());
    const std::filesystem::path victim = root_ / "victim";
    std::ofstream(victim) << "keep me";
    // A link waiting under the name a temporary file would get from a guessable pattern.
    std::filesystem::create_symlink(victim, item.entryPath().string() + ".tmp-" + std::to_string(getpid()));

    ASSERT_TRUE(item.registerItem("/usr/bin/tovelo-receiver"));
    EXPECT_EQ(contents(victim), "keep me");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(item.entryPath())));
    EXPECT_EQ(std::filesystem::status(item.entryPath()).permissions(), std::filesystem::perms(0644));
}

TEST_F(LoginItemTest, RegisterFailsWhenFolderCannotBeMade) {
    std::ofstream(root_ / "blocker") << "a file where the config folder should be";
    setenv("XDG_CONFIG_HOME", (root_ / "blocker").c_str(), 1);
    XdgAutostartLoginItem item("tovelo", "Tovelo Receiver", "/usr/bin/tovelo-receiver");
    EXPECT_FALSE(item.registerItem("/usr/bin/tovelo-receiver"));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

}  // namespace
}  // namespace tovelo
