#include "platform/system/computer_name.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tovelo {
namespace {

TEST(ComputerName, ReadsPrettyHostnameAsTheShellWould) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=Kitchen\n", "Kitchen"},
        {"PRETTY_HOSTNAME=\"Ana's Laptop\"\n", "Ana's Laptop"},
        {"PRETTY_HOSTNAME='Say \"hi\"'\n", "Say \"hi\""},
        {"PRETTY_HOSTNAME=\"a \\\"b\\\" \\$c \\\\d \\x\"\n", "a \"b\" $c \\d \\x"},
        {"PRETTY_HOSTNAME=Bob\\'s\\ PC\n", "Bob's PC"},
        {"PRETTY_HOSTNAME=\"Café ☕\"\n", "Café ☕"},
        {"# PRETTY_HOSTNAME=Commented\nCHASSIS=laptop\n  PRETTY_HOSTNAME = \"Spaced\"\n", "Spaced"},
        {"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second\n", "Second"},
        {"CHASSIS=laptop\nDEPLOYMENT=production\n", std::nullopt},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"unterminated\n", std::nullopt},
        {"PRETTY_HOSTNAMES=Other\nXPRETTY_HOSTNAME=Other\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(prettyHostnameFrom(c.text), c.expected) << c.text;
}

TEST(ComputerName, PrefersPrettyNameThenHostName) {
    const auto folder =
        std::filesystem::path(::testing::TempDir()) / ("computer-name-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto withPretty = folder / "with-pretty";
    std::ofstream(withPretty) << "PRETTY_HOSTNAME=\"Living Room\"\n";
    const auto withoutPretty = folder / "without-pretty";
    std::ofstream(withoutPretty) << "CHASSIS=desktop\n";

    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    ASSERT_NE(host[0], '\0');

    EXPECT_EQ(computerName(withPretty), "Living Room");
    EXPECT_EQ(computerName(withoutPretty), host);
    EXPECT_EQ(computerName(folder / "missing"), host);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tovelo
