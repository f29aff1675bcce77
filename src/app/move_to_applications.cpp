#include "app/move_to_applications.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string_view>
#include <system_error>

#include "app/installed_files.hpp"
#include "platform/system/login_item.hpp"
#include "platform/system/relaunch.hpp"
#include "platform/system/user_folders.hpp"

namespace tovelo {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view desktopFileName = "org.tovelo.receiver.desktop";
constexpr std::string_view libraryFolderName = "tovelo-receiver";

// "~/Applications" rather than the full path, as the user knows the folder.
std::string shown(const fs::path& path, const fs::path& home) {
    const auto relative = path.lexically_normal().lexically_relative(home.lexically_normal());
    if (!relative.empty() && *relative.begin() != "..") return (fs::path("~") / relative).string();
    return path.string();
}

std::string describe(const fs::path& path, const std::error_code& error) {
    return "“" + path.string() + "”: " + error.message() + ".";
}

std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

fs::path besideWith(const fs::path& path, std::string_view suffix) {
    return path.string() + std::string(suffix) + std::to_string(getpid());
}

// Writes contents to path through a file beside it that is renamed into place.
std::optional<std::string> writeFile(const fs::path& path, std::string_view contents, fs::perms permissions) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return describe(path.parent_path(), error);
    const fs::path temporary = besideWith(path, ".new-");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), std::streamsize(contents.size()));
        out.close();
        if (!out) {
            fs::remove(temporary, error);
            return describe(path, std::make_error_code(std::errc::io_error));
        }
    }
    fs::permissions(temporary, permissions, error);
    if (!error) fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return describe(path, error);
    }
    return std::nullopt;
}

std::optional<std::string> copyExecutable(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    if (error) return describe(to.parent_path(), error);
    const fs::path temporary = besideWith(to, ".new-");
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error);
    if (!error)
        fs::permissions(temporary,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        error);
    // Renamed over the old copy: a process running the old file keeps its own.
    if (!error) fs::rename(temporary, to, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return describe(to, error);
    }
    return std::nullopt;
}

std::optional<std::string> copyFolder(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    if (error) return describe(to.parent_path(), error);
    const fs::path incoming = besideWith(to, ".new-");
    const fs::path outgoing = besideWith(to, ".old-");
    std::error_code ignored;
    fs::remove_all(incoming, ignored);
    fs::copy(from, incoming, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        fs::remove_all(incoming, ignored);
        return describe(to, error);
    }
    const bool hadOld = fs::exists(to, ignored);
    if (hadOld) fs::rename(to, outgoing, error);
    if (!error) fs::rename(incoming, to, error);
    if (error) {
        if (hadOld && !fs::exists(to, ignored)) fs::rename(outgoing, to, ignored);
        fs::remove_all(incoming, ignored);
        return describe(to, error);
    }
    fs::remove_all(outgoing, ignored);
    return std::nullopt;
}

}  // namespace

fs::path MovePlan::desktopEntry() const {
    return dataHome / "applications" / desktopFileName;
}

MovePlan planMove(const fs::path& executable, const fs::path& home, const fs::path& dataHome) {
    MovePlan plan;
    plan.sourceExecutable = executable;
    plan.dataHome = dataHome;
    const fs::path folder = executable.parent_path();
    const fs::path libraries = folder.parent_path() / "lib" / libraryFolderName;
    std::error_code error;
    if (folder.filename() == "bin" && fs::is_directory(libraries, error)) {
        plan.destinationExecutable = home / ".local" / "bin" / executable.filename();
        plan.sourceLibraries = libraries;
        plan.destinationLibraries = home / ".local" / "lib" / libraryFolderName;
    } else {
        plan.destinationExecutable = home / "Applications" / executable.filename();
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
    if (plan.sourceLibraries && plan.destinationLibraries) {
        if (auto failure = copyFolder(*plan.sourceLibraries, *plan.destinationLibraries)) {
            result.error = *failure;
            return result;
        }
    }
    if (auto failure = copyExecutable(plan.sourceExecutable, plan.destinationExecutable)) {
        result.error = *failure;
        return result;
    }
    constexpr auto readable =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    for (const auto& icon : installedIcons) {
        if (auto failure = writeFile(plan.dataHome / "icons" / icon.path, icon.contents, readable)) {
            result.error = *failure;
            return result;
        }
    }
    if (auto failure =
            writeFile(plan.desktopEntry(), desktopEntryFor(plan.destinationExecutable), readable)) {
        result.error = *failure;
        return result;
    }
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

MoveOutcome moveRunningCopy(const fs::path& executable, bool inPlace, std::optional<fs::path>& execInPlace,
                            std::function<void()> terminateOtherInstances) {
    const auto home = homeFolder();
    if (!home) {
        const auto plan = planMove(executable, "/", "/");
        return MoveOutcome{false, moveFailedText(plan, "There is no home folder to move it into.", "/")};
    }
    MoveSeams seams;
    seams.terminateOtherInstances = std::move(terminateOtherInstances);
    seams.relaunch = [&](const fs::path& program) {
        if (inPlace || !startAfterProcessEnds(getpid(), program)) execInPlace = program;
    };
    return moveToApplications(planMove(executable, *home, dataHome(*home)), *home, seams);
}

int becomeMovedCopy(const fs::path& program) {
    const std::string why = replaceProcessWith(program);
    std::fprintf(stderr, "tovelo-receiver: cannot start %s: %s\n", program.c_str(), why.c_str());
    return 1;
}

}  // namespace tovelo
