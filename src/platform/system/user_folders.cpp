#include "platform/system/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tovelo {

namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return std::filesystem::path(value);
    return std::nullopt;
}

std::filesystem::path configHome(const std::filesystem::path& home) {
    if (auto set = absoluteVariable("XDG_CONFIG_HOME")) return *set;
    return home / ".config";
}

}  // namespace

std::optional<std::filesystem::path> homeFolder() {
    if (auto home = absoluteVariable("HOME")) return home;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

std::filesystem::path dataHome(const std::filesystem::path& home) {
    if (auto set = absoluteVariable("XDG_DATA_HOME")) return *set;
    return home / ".local" / "share";
}

std::optional<std::filesystem::path> userDirFrom(std::string_view text, std::string_view name,
                                                 const std::filesystem::path& home) {
    const std::string key = "XDG_" + std::string(name) + "_DIR=";
    std::istringstream lines{std::string(text)};
    std::string line;
    std::optional<std::filesystem::path> found;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        // Values are written "$HOME/yyy" or "/yyy", double-quoted, with shell backslash escapes.
        std::string_view value = std::string_view(line).substr(start + key.size());
        if (value.size() < 2 || value.front() != '"') continue;
        std::string plain;
        bool closed = false;
        for (size_t i = 1; i < value.size(); ++i) {
            if (value[i] == '"') {
                closed = true;
                break;
            }
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            plain += value[i];
        }
        if (!closed) continue;
        if (plain == "$HOME") {
            found = home;
        } else if (plain.starts_with("$HOME/")) {
            found = home / plain.substr(6);
        } else if (plain.starts_with("/")) {
            found = std::filesystem::path(plain);
        } else {
            continue;
        }
    }
    return found;
}

std::optional<std::filesystem::path> downloadFolder(const std::filesystem::path& home) {
    std::optional<std::filesystem::path> folder;
    std::ifstream file(configHome(home) / "user-dirs.dirs");
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        folder = userDirFrom(text.str(), "DOWNLOAD", home);
    }
    if (!folder) folder = home / "Downloads";
    if (folder->lexically_normal() == home.lexically_normal() ||
        folder->lexically_normal() == (home / "").lexically_normal())
        return std::nullopt;
    return folder->lexically_normal();
}

std::vector<std::filesystem::path> temporaryFolders() {
    std::vector<std::filesystem::path> folders;
    // A TMPDIR of "/" would make every file temporary.
    if (auto set = absoluteVariable("TMPDIR"); set && set->lexically_normal() != "/") folders.push_back(*set);
    for (const char* fixed : {"/tmp", "/var/tmp", "/dev/shm"}) folders.emplace_back(fixed);
    // The session's runtime folder is emptied when the user's last session ends.
    if (auto set = absoluteVariable("XDG_RUNTIME_DIR"); set && set->lexically_normal() != "/")
        folders.push_back(*set);
    return folders;
}

}  // namespace tovelo
