// Where the running program lies, and whether that is a place it will not be found again: a copy started
// straight from the download folder, a temporary folder or file system (tmpfs, the session's runtime folder),
// or a read-only or removable medium. Such a copy is never registered to open at login.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/system/mount_facts.hpp"

namespace tovelo {

enum class InstallPlace {
    systemPrefix,  // /usr, /opt and the like: installed by a package manager
    userPrefix,    // ~/.local or ~/Applications: installed by the user
    buildTree,     // beside a CMake cache: a developer's build, run where it is built
    downloadFolder,
    temporaryFolder,
    readOnlyMedium,  // read-only and not the root file system
    removableMedium,
    elsewhere,  // a writable folder of the user's choosing
};

// Everything the decision looks at, gathered once.
struct InstallPlaceFacts {
    std::filesystem::path executable;  // canonical
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> downloadFolder;
    std::vector<std::filesystem::path> temporaryFolders;
    std::optional<MountFacts> mount;  // of the executable
    bool besideBuildCache = false;    // a CMakeCache.txt in one of the executable's nearest folders
};

InstallPlace classifyInstallPlace(const InstallPlaceFacts& facts);
bool isDownloadPlace(InstallPlace place);

// The facts of the executable at path, read from the system.
InstallPlaceFacts installPlaceFacts(const std::filesystem::path& executable);

// Whether this process runs from a download; decided on first use and never again in this process.
bool runningFromDownload();

}  // namespace tovelo
