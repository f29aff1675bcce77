#include "platform/system/file_settings_store.hpp"
#include "support/fake_settings_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace tovelo {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> list) {
    return list;
}

// Every test gets its own configuration folder through XDG_CONFIG_HOME, never the real home.
class FileSettingsStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tovelo-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) savedConfigHome = old;
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    }
    void TearDown() override {
        if (savedConfigHome) {
            ::setenv("XDG_CONFIG_HOME", savedConfigHome->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        fs::remove_all(root);
    }

    fs::path folder() const { return root / "config" / "tovelo-receiver"; }
    fs::path file() const { return folder() / "settings.json"; }
    std::vector<fs::path> filesInFolder() const {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root;
    std::optional<std::string> savedConfigHome;
};

TEST_F(FileSettingsStoreTest, DefaultPathFollowsXdgConfigHomeElseHomeConfig) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
    struct Case {
        const char* configHome;  // nullptr: unset
        fs::path expected;
    };
    const Case cases[] = {
        {"/srv/cfg", "/srv/cfg/tovelo-receiver/settings.json"},
        {nullptr, fs::path(home) / ".config/tovelo-receiver/settings.json"},
        {"", fs::path(home) / ".config/tovelo-receiver/settings.json"},
        {"relative/cfg", fs::path(home) / ".config/tovelo-receiver/settings.json"},  // not absolute: ignored
    };
    for (const auto& c : cases) {
        if (c.configHome) {
            ::setenv("XDG_CONFIG_HOME", c.configHome, 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(FileSettingsStore::defaultPath(), c.expected) << (c.configHome ? c.configHome : "(unset)");
    }
}

TEST_F(FileSettingsStoreTest, KeepsEveryTypeAcrossLaunches) {
    {
        auto store = FileSettingsStore::openDefault();
        EXPECT_EQ(store->path(), file());
        EXPECT_FALSE(store->has("computerID"));
        store->writeText("computerID", "0F7E…/\"é\"");
        store->writeBool("peerToPeerWiFi", true);
        store->writeBool("openAtLogin", false);
        store->writeData("approvedPhones", bytes({0, 1, 0xfe, 0xff}));
        store->writeText("openAtLoginPath", "/gone");
        store->remove("openAtLoginPath");
        store->remove("neverThere");
        EXPECT_TRUE(store->lastWriteSucceeded());
        EXPECT_EQ(store->readText("computerID"), "0F7E…/\"é\"") << "a read sees this process's latest write";
    }
    FileSettingsStore reopened(file());
    EXPECT_EQ(reopened.readText("computerID"), "0F7E…/\"é\"");
    EXPECT_TRUE(reopened.readBool("peerToPeerWiFi"));
    EXPECT_FALSE(reopened.readBool("openAtLogin"));
    EXPECT_TRUE(reopened.has("openAtLogin")) << "a stored false is still a value";
    EXPECT_EQ(reopened.readData("approvedPhones"), bytes({0, 1, 0xfe, 0xff}));
    EXPECT_FALSE(reopened.has("openAtLoginPath"));
    // Reading a key as another type gives the absent-key answer.
    EXPECT_FALSE(reopened.readBool("computerID"));
    EXPECT_EQ(reopened.readText("approvedPhones"), std::nullopt);
    EXPECT_EQ(reopened.readData("peerToPeerWiFi"), std::nullopt);
    EXPECT_FALSE(reopened.setAside());
}

TEST_F(FileSettingsStoreTest, FolderAndFileAreOwnerOnlyWhateverTheUmask) {
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        fs::remove_all(root / "config");
        const mode_t previous = ::umask(mask);
        FileSettingsStore store(file());
        store.writeBool("openAtLogin", true);
        ::umask(previous);
        ASSERT_TRUE(store.lastWriteSucceeded()) << std::oct << mask;
        EXPECT_EQ(modeOf(root / "config"), 0700u) << "missing parents too, umask " << std::oct << mask;
        EXPECT_EQ(modeOf(folder()), 0700u) << "umask " << std::oct << mask;
        EXPECT_EQ(modeOf(file()), 0600u) << "umask " << std::oct << mask;
    }
    // A folder someone else made too open is tightened at the next write.
    ::chmod(folder().c_str(), 0755);
    FileSettingsStore(file()).writeBool("openAtLogin", false);
    EXPECT_EQ(modeOf(folder()), 0700u);
}

TEST_F(FileSettingsStoreTest, LoadingTightensAFolderAndFileLeftOpenToOthers) {
    writeFile(file(), R"({"computerID": "AB"})");
    ::chmod(folder().c_str(), 0755);
    ::chmod(file().c_str(), 0644);
    FileSettingsStore store(file());
    EXPECT_EQ(store.readText("computerID"), "AB");
    EXPECT_FALSE(store.ownershipProblem());
    // Before any write: the keys in it must not stay readable while the receiver runs.
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(FileSettingsStoreTest, SettingsOfAnotherUserAreNeitherTrustedNorOverwritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    constexpr uid_t stranger = 4242;
    const std::string text = R"({"approvedPhones": {"data": "AA=="}})";
    struct Case {
        const char* why;
        bool folderIsTheirs;
    };
    for (const Case c : {Case{"their file", false}, Case{"their folder", true}}) {
        fs::remove_all(folder());
        writeFile(file(), text);
        ::chmod(file().c_str(), 0644);
        ASSERT_EQ(::chown((c.folderIsTheirs ? folder() : file()).c_str(), stranger, stranger), 0);
        FileSettingsStore store(file());
        EXPECT_TRUE(store.snapshot().empty()) << c.why;
        ASSERT_TRUE(store.ownershipProblem()) << c.why;
        EXPECT_NE(store.ownershipProblem()->find("another user (uid 4242)"), std::string::npos) << c.why;
        store.writeBool("openAtLogin", true);
        EXPECT_FALSE(store.lastWriteSucceeded()) << c.why;
        EXPECT_EQ(readFile(file()), text) << c.why;
        EXPECT_EQ(modeOf(file()), 0644u) << c.why << ": not ours to change";
    }
}

TEST_F(FileSettingsStoreTest, UnreadableFileIsKeptAsideAndNeverOverwritten) {
    struct Case {
        const char* why;
        std::string text;
    };
    const Case cases[] = {
        {"truncated", R"({"computerID": "AB", "openAtLo)"},
        {"not JSON", "computerID=AB\n"},
        {"empty", ""},
        {"array at top", R"(["computerID"])"},
        {"number value", R"({"computerID": 7})"},
        {"null value", R"({"computerID": null})"},
        {"data not Base64", R"({"approvedPhones": {"data": "not base64!"}})"},
        {"data with extra member", R"({"approvedPhones": {"data": "AA==", "x": 1}})"},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder());
        writeFile(file(), c.text);
        FileSettingsStore store(file());
        EXPECT_TRUE(store.snapshot().empty()) << c.why;
        ASSERT_TRUE(store.setAside()) << c.why;
        EXPECT_TRUE(store.setAside()->filename().string().starts_with("settings.json.unreadable-")) << c.why;
        store.writeBool("peerToPeerWiFi", true);
        EXPECT_EQ(readFile(*store.setAside()), c.text) << c.why;
        EXPECT_TRUE(FileSettingsStore(file()).readBool("peerToPeerWiFi")) << c.why;
    }
}

TEST_F(FileSettingsStoreTest, WritersOnSeveralThreadsLoseNothing) {
    FileSettingsStore store(file());
    constexpr int threads = 4, perThread = 15;
    std::vector<std::thread> writers;
    std::atomic<int> staleReads{0};
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
                store.writeText(key, key);
                if (store.readText(key) != key) ++staleReads;
            }
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(staleReads, 0);
    FileSettingsStore reopened(file());
    EXPECT_EQ(reopened.snapshot().size(), static_cast<std::size_t>(threads * perThread));
    EXPECT_EQ(filesInFolder(), std::vector<fs::path>{"settings.json"}) << "no temporary file left behind";
}

// A process killed at any moment while writing leaves either the old or the new file, never a torn
// one, and the next launch clears the temporary file it may have left.
TEST_F(FileSettingsStoreTest, FileStaysWholeWhenTheWriterIsKilledMidWrite) {
    const std::vector<uint8_t> block(64 * 1024, 0);  // big enough that a write takes several syscalls
    std::mt19937 random(42);
    for (int round = 0; round < 25; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            FileSettingsStore store(file());
            std::vector<uint8_t> payload = block;
            for (uint8_t n = 1;; ++n) {
                std::fill(payload.begin(), payload.end(), n);
                store.writeData("payload", payload);
                store.writeText("round", std::to_string(n));
                if (::write(ready[1], &n, 1) != 1) ::_exit(1);
            }
        }
        ::close(ready[1]);
        // Let it finish a few writes, then kill it wherever it is.
        const int writesFirst = 1 + static_cast<int>(random() % 4);
        uint8_t n;
        for (int i = 0; i < writesFirst; ++i) ASSERT_EQ(::read(ready[0], &n, 1), 1);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(ready[0]);

        FileSettingsStore after(file());
        ASSERT_FALSE(after.setAside()) << "round " << round << ": the file was torn";
        auto payload = after.readData("payload");
        ASSERT_TRUE(payload) << "round " << round;
        ASSERT_EQ(payload->size(), block.size());
        EXPECT_TRUE(
            std::all_of(payload->begin(), payload->end(), [&](uint8_t b) { return b == payload->front(); }))
            << "round " << round;
        EXPECT_EQ(filesInFolder(), std::vector<fs::path>{"settings.json"}) << "round " << round;
    }
}

TEST(CachedSettingsStore, AnswersAbsentKeysAsTheCallersExpect) {
    FakeSettingsStore store;
    EXPECT_FALSE(store.readBool("openAtLogin"));
    EXPECT_EQ(store.readText("computerID"), std::nullopt);
    EXPECT_EQ(store.readData("approvedPhones"), std::nullopt);
    EXPECT_FALSE(store.has("openAtLogin"));
    store.writeBool("openAtLogin", false);
    EXPECT_TRUE(store.has("openAtLogin"));
    store.writeText("openAtLogin", "now text");  // a write replaces whatever type was there
    EXPECT_FALSE(store.readBool("openAtLogin"));
    EXPECT_EQ(store.readText("openAtLogin"), "now text");
}

}  // namespace
}  // namespace tovelo
