#include "ui/qt/module_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/system/unique_fd.hpp"

namespace tovelo {

namespace {
namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
    return "“" + path.string() + "”";
}

// What is wrong with a part of the way, or nothing. crossable: a folder above the module's, which may be
// root's sticky folder.
std::string judge(const struct stat& st, const fs::path& path, bool crossable) {
    const uid_t user = ::geteuid();
    if (st.st_uid != 0 && st.st_uid != user) return quoted(path) + " belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(crossable && st.st_uid == 0 && (st.st_mode & S_ISVTX)))
        return quoted(path) + " can be changed by other users";
    return {};
}
}  // namespace

TrustedModuleFolder::~TrustedModuleFolder() {
    if (folder_ >= 0) ::close(folder_);
}

TrustedModuleFolder::TrustedModuleFolder(TrustedModuleFolder&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      moduleName_(std::move(other.moduleName_)),
      outcome_(other.outcome_),
      problem_(std::move(other.problem_)) {}

TrustedModuleFolder& TrustedModuleFolder::operator=(TrustedModuleFolder&& other) noexcept {
    if (this != &other) {
        if (folder_ >= 0) ::close(folder_);
        folder_ = std::exchange(other.folder_, -1);
        moduleName_ = std::move(other.moduleName_);
        outcome_ = other.outcome_;
        problem_ = std::move(other.problem_);
    }
    return *this;
}

std::string TrustedModuleFolder::loadPath() const {
    if (outcome_ != Outcome::trusted) return {};
    return "/proc/self/fd/" + std::to_string(folder_) + "/" + moduleName_;
}

TrustedModuleFolder TrustedModuleFolder::open(const fs::path& executableFolder, const fs::path& moduleFolder,
                                              const std::string& moduleName) {
    TrustedModuleFolder result;
    result.moduleName_ = moduleName;
    const auto refuse = [&result](std::string problem) {
        result.outcome_ = Outcome::refused;
        result.problem_ = std::move(problem);
        return std::move(result);
    };
    const auto missing = [&result](const fs::path& path) {
        result.outcome_ = Outcome::missing;
        result.problem_ = quoted(path) + " is missing";
        return std::move(result);
    };
    if (!executableFolder.is_absolute() || !moduleFolder.is_absolute() || moduleName.empty() ||
        moduleName.find('/') != std::string::npos)
        return refuse("the module's place is not an absolute path");

    // The program's own folder, strictly (root's sticky folder too): what others can put beside the program
    // is no part of it, and a developer's build loads its module from there.
    struct stat st {};
    if (::lstat(executableFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return refuse(quoted(executableFolder) + " is not a folder");
    if (auto problem = judge(st, executableFolder, false); !problem.empty()) return refuse(problem);

    // From / down, each folder opened from the one before without following a link, so that every check is
    // of the folder the next step is taken in.
    UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return refuse("“/” cannot be opened");
    fs::path reached = "/";
    const fs::path below = moduleFolder.relative_path();
    std::vector<fs::path> parts(below.begin(), below.end());
    while (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing slash
    for (const auto& part : parts)
        if (part == "." || part == "..") return refuse(quoted(moduleFolder) + " is not a plain path");
    for (std::size_t i = 0; i <= parts.size(); ++i) {
        if (::fstat(folder.get(), &st) != 0 || !S_ISDIR(st.st_mode))
            return refuse(quoted(reached) + " is not a folder");
        if (auto problem = judge(st, reached, i < parts.size()); !problem.empty()) return refuse(problem);
        if (i == parts.size()) break;
        const fs::path& part = parts[i];
        reached /= part;
        struct stat entry {};
        if (::fstatat(folder.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? missing(reached) : refuse(quoted(reached) + " cannot be read");
        if (S_ISLNK(entry.st_mode)) return refuse(quoted(reached) + " is a symbolic link");
        const int next = ::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return refuse(quoted(reached) + " is not a folder");
        folder.reset(next);
    }

    const fs::path modulePath = moduleFolder / moduleName;
    UniqueFd file(::openat(folder.get(), moduleName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) return missing(modulePath);
        if (errno == ELOOP) return refuse(quoted(modulePath) + " is a symbolic link");
        return refuse(quoted(modulePath) + " cannot be read");
    }
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(quoted(modulePath) + " is not a file");
    if (auto problem = judge(st, modulePath, false); !problem.empty()) return refuse(problem);

    result.outcome_ = Outcome::trusted;
    result.problem_.clear();
    result.folder_ = folder.release();
    return result;
}

}  // namespace tovelo
