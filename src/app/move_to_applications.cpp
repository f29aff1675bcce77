#include "app/move_to_applications.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/installed_files.hpp"
#include "platform/system/login_item.hpp"
#include "platform/system/relaunch.hpp"
#include "platform/system/unique_fd.hpp"
#include "platform/system/user_folders.hpp"

namespace tovelo {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view desktopFileName = "org.tovelo.receiver.desktop";
constexpr std::string_view libraryFolderName = "tovelo-receiver";

bool isWithin(const fs::path& inner, const fs::path& outer) {
    const auto relative = inner.lexically_normal().lexically_relative(outer.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// "~/.local/bin" rather than the full path, as the user knows the folder.
std::string shown(const fs::path& path, const fs::path& home) {
    if (!isWithin(path, home)) return path.string();
    return (fs::path("~") / path.lexically_normal().lexically_relative(home.lexically_normal())).string();
}

std::string describe(const fs::path& path, const std::error_code& error) {
    return "“" + path.string() + "”: " + error.message() + ".";
}

std::string describe(const fs::path& path, int error) {
    return describe(path, std::error_code(error, std::generic_category()));
}

std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Why a folder on the way to a destination is no place to write the program into: someone other than the
// user could swap what lies in it for a link to a place of their choosing, or it is such a link itself.
std::optional<std::string> untrusted(const fs::path& folder, const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return "“" + folder.string() + "” is a link to another place, not a folder.";
    if (!S_ISDIR(info.st_mode)) return describe(folder, ENOTDIR);
    if (info.st_uid != ::geteuid()) return "“" + folder.string() + "” belongs to another user.";
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return "“" + folder.string() + "” can be changed by other users.";
    return std::nullopt;
}

// Makes folder ready to be written into. From top (the home or data folder, which may itself be reached
// through a link) down to folder, each folder that exists must be the user's own and changeable by nobody
// else, and each missing one is made for the user alone, as the XDG Base Directory rules ask. A top still to
// be made is made below its nearest existing folder, which may also be the system's own, and open to all
// only when, like /tmp, it keeps others from replacing what is in it (the sticky bit).
std::optional<std::string> prepareFolder(const fs::path& top, const fs::path& folder) {
    if (!isWithin(folder, top)) return describe(folder, EXDEV);
    fs::path topFolder = top.lexically_normal();
    if (!topFolder.has_filename() && topFolder.has_relative_path()) topFolder = topFolder.parent_path();
    fs::path start = topFolder;
    struct stat info {};
    while (::stat(start.c_str(), &info) != 0) {
        if (errno != ENOENT || !start.has_relative_path()) return describe(start, errno);
        start = start.parent_path();
    }
    if (start == topFolder) {
        if (auto why = untrusted(start, info)) return why;
    } else if (!S_ISDIR(info.st_mode)) {
        return describe(start, ENOTDIR);
    } else if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return "“" + start.string() + "” belongs to another user.";
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX)) {
        return "“" + start.string() + "” can be changed by other users.";
    }
    fs::path at = start;
    for (const auto& part : folder.lexically_normal().lexically_relative(start)) {
        if (part.empty() || part == ".") continue;
        at /= part;
        if (::lstat(at.c_str(), &info) != 0) {
            if (errno != ENOENT) return describe(at, errno);
            if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return describe(at, errno);
            if (::lstat(at.c_str(), &info) != 0) return describe(at, errno);
        }
        if (auto why = untrusted(at, info)) return why;
    }
    return std::nullopt;
}

// 0 or the error number.
int writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        data += n;
        size -= size_t(n);
    }
    return 0;
}

// Copies what is left to read of from into to. 0, or the error number and whether reading failed.
int copyContents(int from, int to, bool& readFailed) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readFailed = true;
            return errno;
        }
        if (n == 0) return 0;
        if (const int error = writeAll(to, buffer, size_t(n))) return error;
    }
}

// Writes a new file beside path and renames it over path in one step: a process running the old file keeps
// its own, and a reader never sees half a file. The new file gets a name nobody can foresee and is made
// afresh, so no file or link planted beside path is ever written through; the rename replaces a link at
// path itself rather than following it.
std::optional<std::string> replaceFile(const fs::path& path, mode_t mode,
                                       const std::function<std::optional<std::string>(int)>& fill) {
    std::string temporary = path.string() + ".new-XXXXXX";
    UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) return describe(path, errno);
    std::optional<std::string> failure = fill(file.get());
    int error = 0;
    if (!failure && ::fchmod(file.get(), mode) != 0) error = errno;
    if (!failure && !error && ::fsync(file.get()) != 0) error = errno;
    if (const int closed = file.close(); !error) error = closed;
    if (!failure && !error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (!failure && error) failure = describe(path, error);
    if (failure) ::unlink(temporary.c_str());
    return failure;
}

std::optional<std::string> writeFile(const fs::path& path, std::string_view contents, mode_t mode) {
    return replaceFile(path, mode, [&](int fd) -> std::optional<std::string> {
        if (const int error = writeAll(fd, contents.data(), contents.size())) return describe(path, error);
        return std::nullopt;
    });
}

// The file at from copied to path (made afresh, never through a link), with mode.
std::optional<std::string> copyInto(const fs::path& from, int to, const fs::path& path) {
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) return describe(from, errno);
    bool readFailed = false;
    if (const int error = copyContents(source.get(), to, readFailed))
        return describe(readFailed ? from : path, error);
    return std::nullopt;
}

std::optional<std::string> copyExecutable(const fs::path& from, const fs::path& to) {
    return replaceFile(to, 0755, [&](int fd) { return copyInto(from, fd, to); });
}

// Copies the folder from into the new, empty folder to: links as links, files and folders afresh.
std::optional<std::string> copyTree(const fs::path& from, const fs::path& to) {
    std::error_code error;
    for (fs::directory_iterator entry(from, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path source = entry->path();
        const fs::path target = to / source.filename();
        struct stat info {};
        if (::lstat(source.c_str(), &info) != 0) return describe(source, errno);
        if (S_ISLNK(info.st_mode)) {
            const auto link = fs::read_symlink(source, error);
            if (error) return describe(source, error);
            if (::symlink(link.c_str(), target.c_str()) != 0) return describe(target, errno);
        } else if (S_ISDIR(info.st_mode)) {
            if (::mkdir(target.c_str(), 0755) != 0) return describe(target, errno);
            if (auto failure = copyTree(source, target)) return failure;
        } else if (S_ISREG(info.st_mode)) {
            UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 info.st_mode & 0755));
            if (file.get() < 0) return describe(target, errno);
            if (auto failure = copyInto(source, file.get(), target)) return failure;
            if (::fsync(file.get()) != 0) return describe(target, errno);
            if (const int closed = file.close()) return describe(target, closed);
        }
        // Anything else (a socket, a device) is no part of the program.
    }
    if (error) return describe(from, error);
    return std::nullopt;
}

// Puts the complete folder incoming in the place of to; incoming then holds the old copy, if any.
std::optional<std::string> replaceFolder(const fs::path& incoming, const fs::path& to) {
    struct stat info {};
    if (::lstat(to.c_str(), &info) != 0) {
        if (errno != ENOENT) return describe(to, errno);
        if (::rename(incoming.c_str(), to.c_str()) != 0) return describe(to, errno);
        return std::nullopt;
    }
    // Swapped in one step, so that the folder is never missing for a copy running from it.
    if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0)
        return std::nullopt;
    if (errno != EINVAL && errno != ENOSYS) return describe(to, errno);
    // A file system that cannot swap: the old folder goes aside first, over a fresh empty folder.
    std::string outgoing = to.string() + ".old-XXXXXX";
    if (!::mkdtemp(outgoing.data())) return describe(to, errno);
    if (::rename(to.c_str(), outgoing.c_str()) != 0) {
        const int error = errno;
        ::rmdir(outgoing.c_str());
        return describe(to, error);
    }
    if (::rename(incoming.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::rename(outgoing.c_str(), to.c_str());
        return describe(to, error);
    }
    std::error_code ignored;
    fs::remove_all(outgoing, ignored);
    return std::nullopt;
}

std::optional<std::string> copyFolder(const fs::path& from, const fs::path& to) {
    // Made afresh under a name nobody can foresee, for the user alone while it is filled so that nothing in
    // it can be swapped meanwhile; opened to all once complete.
    std::string incoming = to.string() + ".new-XXXXXX";
    if (!::mkdtemp(incoming.data())) return describe(to, errno);
    auto failure = copyTree(from, incoming);
    if (!failure && ::chmod(incoming.c_str(), 0755) != 0) failure = describe(to, errno);
    if (!failure) failure = replaceFolder(incoming, to);
    std::error_code ignored;
    fs::remove_all(incoming, ignored);  // the old copy, or what was made of the new one
    return failure;
}

}  // namespace

fs::path MovePlan::desktopEntry() const {
    return dataHome / "applications" / desktopFileName;
}

MovePlan planMove(const fs::path& executable, const fs::path& home, const fs::path& dataHome) {
    MovePlan plan;
    plan.sourceExecutable = executable;
    plan.home = home;
    plan.dataHome = dataHome;
    // Its libraries (the desktop module among them) are where the program looks for them: lib/tovelo-receiver
    // beside the folder it runs from, whatever that folder is called. They go along, and the program goes
    // where a user's own programs go, ~/.local/bin, which finds its libraries in ~/.local/lib the same way.
    const fs::path libraries = executable.parent_path().parent_path() / "lib" / libraryFolderName;
    plan.destinationExecutable = home / ".local" / "bin" / executable.filename();
    std::error_code error;
    if (fs::is_directory(libraries, error)) {
        plan.sourceLibraries = libraries;
        plan.destinationLibraries = home / ".local" / "lib" / libraryFolderName;
    }
    return plan;
}

std::string moveFailedText(const MovePlan& plan, const std::string& error, const fs::path& home) {
    return "Copy it from the download into " + shown(plan.destinationExecutable.parent_path(), home) +
           ", then open it from there.\n\n" + error;
}

std::string desktopEntryFor(const fs::path& program) {
    // TryExec is a plain string value: only the string escapes apply, the same as in the autostart entry.
    const std::string tryExec = desktopStringValue(program.string());
    std::string entry(desktopEntryTemplate);
    entry = replaceAll(std::move(entry), "@TOVELO_TRYEXEC@", tryExec);
    return replaceAll(std::move(entry), "@TOVELO_EXEC@", desktopExecValue(program));
}

CopyResult copyToApplications(const MovePlan& plan) {
    CopyResult result;
    const auto fail = [&](std::string error) {
        result.error = std::move(error);
        return result;
    };
    // Every folder is made ready before anything is written, so that a refused one leaves nothing half done.
    const auto top = [&](const fs::path& folder) {
        return isWithin(folder, plan.home) ? plan.home : plan.dataHome;
    };
    std::vector<fs::path> folders = {plan.destinationExecutable.parent_path(),
                                     plan.desktopEntry().parent_path()};
    if (plan.destinationLibraries) folders.push_back(plan.destinationLibraries->parent_path());
    for (const auto& icon : installedIcons)
        folders.push_back((plan.dataHome / "icons" / icon.path).parent_path());
    for (const auto& folder : folders)
        if (auto failure = prepareFolder(top(folder), folder)) return fail(*failure);

    if (plan.sourceLibraries && plan.destinationLibraries)
        if (auto failure = copyFolder(*plan.sourceLibraries, *plan.destinationLibraries))
            return fail(*failure);
    if (auto failure = copyExecutable(plan.sourceExecutable, plan.destinationExecutable))
        return fail(*failure);
    for (const auto& icon : installedIcons)
        if (auto failure = writeFile(plan.dataHome / "icons" / icon.path, icon.contents, 0644))
            return fail(*failure);
    if (auto failure = writeFile(plan.desktopEntry(), desktopEntryFor(plan.destinationExecutable), 0644))
        return fail(*failure);
    result.copied = true;
    return result;
}

MoveOutcome moveToApplications(const MovePlan& plan, const fs::path& home, const MoveSeams& seams) {
    MoveOutcome outcome;
    if (seams.terminateOtherInstances) seams.terminateOtherInstances();
    const CopyResult copy = copyToApplications(plan);
    if (!copy.copied) {
        outcome.failureText = moveFailedText(plan, copy.error, home);
        return outcome;
    }
    if (seams.relaunch) seams.relaunch(plan.destinationExecutable);
    outcome.moved = true;
    return outcome;
}

MoveOutcome moveRunningCopy(const fs::path& executable, const fs::path& lockPath, bool inPlace,
                            std::optional<fs::path>& execInPlace,
                            std::function<void()> terminateOtherInstances) {
    const auto home = homeFolder();
    if (!home) {
        const auto plan = planMove(executable, "/", "/");
        return MoveOutcome{false, moveFailedText(plan, "There is no home folder to move it into.", "/")};
    }
    MoveSeams seams;
    seams.terminateOtherInstances = std::move(terminateOtherInstances);
    seams.relaunch = [&](const fs::path& program) {
        if (inPlace || !startAfterLockReleased(lockPath, program)) execInPlace = program;
    };
    return moveToApplications(planMove(executable, *home, dataHome(*home)), *home, seams);
}

int becomeMovedCopy(const fs::path& program) {
    const std::string why = replaceProcessWith(program);
    std::fprintf(stderr, "tovelo-receiver: cannot start %s: %s\n", program.c_str(), why.c_str());
    return 1;
}

}  // namespace tovelo
