// Moving a copy that runs from a download into the user's applications: the executable (with the files it
// was unpacked with) into the user's own prefix, the desktop entry and icons under the data folder, then
// the new copy is started once this process has quit.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovelo {

// Where everything goes. A program unpacked with its files (bin/<program> beside lib/tovelo-receiver/)
// moves into ~/.local the same way; a lone executable moves into ~/Applications.
struct MovePlan {
    std::filesystem::path sourceExecutable;
    std::filesystem::path destinationExecutable;
    std::optional<std::filesystem::path> sourceLibraries;
    std::optional<std::filesystem::path> destinationLibraries;
    std::filesystem::path home;      // the folders below it are checked from here down
    std::filesystem::path dataHome;  // applications/ and icons/ below it

    std::filesystem::path desktopEntry() const;
};

MovePlan planMove(const std::filesystem::path& executable, const std::filesystem::path& home,
                  const std::filesystem::path& dataHome);

// The failure alert's text: what to do instead, an empty line, then what went wrong.
std::string moveFailedText(const MovePlan& plan, const std::string& error, const std::filesystem::path& home);

// The desktop entry for a program at path.
std::string desktopEntryFor(const std::filesystem::path& program);

struct CopyResult {
    bool copied = false;
    std::string error;  // the system's description of the failure, naming the file
};
// Copies the program (and its files) over any older copy, each replaced in one step so that a copy running
// from there keeps running, and writes the desktop entry and icons.
CopyResult copyToApplications(const MovePlan& plan);

struct MoveSeams {
    // Asks another running copy to quit and waits a while for it; goes on when it does not.
    std::function<void()> terminateOtherInstances;
    // Arranges for the copy at path to start once this process has quit.
    std::function<void(const std::filesystem::path&)> relaunch;
};
struct MoveOutcome {
    bool moved = false;
    std::string failureText;  // for the failure alert
};
// The move as a whole. On success the caller quits (the relaunch waits for that); on failure it shows
// moveFailedTitle with failureText and goes on from where it is.
MoveOutcome moveToApplications(const MovePlan& plan, const std::filesystem::path& home,
                               const MoveSeams& seams);

// The move of this running copy, as the front ends' "Move to Applications" does it, into the user's real
// folders. The moved copy is started in this process's place (execInPlace is set; the caller execs it once
// it has torn down) when inPlace is true or no waiting process can be started; otherwise by a process that
// waits for the one-receiver lock at lockPath, which this process holds, to be let go.
MoveOutcome moveRunningCopy(const std::filesystem::path& executable, const std::filesystem::path& lockPath,
                            bool inPlace, std::optional<std::filesystem::path>& execInPlace,
                            std::function<void()> terminateOtherInstances = {});

// Becomes the moved copy in this process's place. Returns only when that fails: then with the exit status,
// having said why.
int becomeMovedCopy(const std::filesystem::path& program);

}  // namespace tovelo
