#include "app/install_place.hpp"

#include <algorithm>
#include <array>

#include "platform/system/login_item.hpp"
#include "platform/system/user_folders.hpp"

namespace tovelo {

namespace {

bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const auto a = inner.lexically_normal();
    const auto b = outer.lexically_normal();
    auto i = a.begin();
    for (auto o = b.begin(); o != b.end(); ++o, ++i) {
        if (o->empty()) continue;
        if (i == a.end() || *i != *o) return false;
    }
    return true;
}

// Where package managers and system administrators put programs.
constexpr std::array systemPrefixes = {"/usr", "/bin",       "/sbin",      "/lib",  "/lib64",
                                       "/opt", "/nix/store", "/gnu/store", "/snap", "/app"};

// How far up from the executable a build tree's cache is looked for (src/ or bin/ below the build folder).
constexpr int buildCacheDepth = 3;

}  // namespace

InstallPlace classifyInstallPlace(const InstallPlaceFacts& f) {
    const auto& path = f.executable;
    if (std::any_of(systemPrefixes.begin(), systemPrefixes.end(),
                    [&](const char* prefix) { return isWithin(path, prefix); }))
        return InstallPlace::systemPrefix;
    // Before the temporary folders: a home folder may itself lie in one (a guest session, a test).
    if (f.home && (isWithin(path, *f.home / ".local") || isWithin(path, *f.home / "Applications")))
        return InstallPlace::userPrefix;
    if (f.besideBuildCache) return InstallPlace::buildTree;
    if (f.downloadFolder && isWithin(path, *f.downloadFolder)) return InstallPlace::downloadFolder;
    if (std::any_of(f.temporaryFolders.begin(), f.temporaryFolders.end(),
                    [&](const auto& folder) { return isWithin(path, folder); }))
        return InstallPlace::temporaryFolder;
    if (f.mount) {
        // Any tmpfs, wherever it is mounted; a root file system in memory is how live systems run.
        if (f.mount->inMemory && f.mount->mountPoint.lexically_normal() != "/")
            return InstallPlace::temporaryFolder;
        // A read-only root is how some systems are built; the program is installed there.
        if (f.mount->readOnly && f.mount->mountPoint.lexically_normal() != "/")
            return InstallPlace::readOnlyMedium;
        if (f.mount->removable) return InstallPlace::removableMedium;
    }
    return InstallPlace::elsewhere;
}

bool isDownloadPlace(InstallPlace place) {
    switch (place) {
        case InstallPlace::downloadFolder:
        case InstallPlace::temporaryFolder:
        case InstallPlace::readOnlyMedium:
        case InstallPlace::removableMedium:
            return true;
        case InstallPlace::systemPrefix:
        case InstallPlace::userPrefix:
        case InstallPlace::buildTree:
        case InstallPlace::elsewhere:
            return false;
    }
    return false;
}

InstallPlaceFacts installPlaceFacts(const std::filesystem::path& executable) {
    InstallPlaceFacts facts;
    std::error_code error;
    facts.executable = std::filesystem::weakly_canonical(executable, error);
    if (error) facts.executable = executable;
    facts.home = homeFolder();
    if (facts.home) {
        facts.home = std::filesystem::weakly_canonical(*facts.home, error);
        if (error) facts.home = homeFolder();
        facts.downloadFolder = downloadFolder(*facts.home);
        if (facts.downloadFolder) {
            const auto canonical = std::filesystem::weakly_canonical(*facts.downloadFolder, error);
            if (!error) facts.downloadFolder = canonical;
        }
    }
    for (const auto& folder : temporaryFolders()) {
        const auto canonical = std::filesystem::weakly_canonical(folder, error);
        facts.temporaryFolders.push_back(error ? folder : canonical);
    }
    facts.mount = mountFactsFor(facts.executable);
    auto folder = facts.executable.parent_path();
    for (int level = 0; level < buildCacheDepth && !folder.empty(); ++level, folder = folder.parent_path()) {
        if (std::filesystem::exists(folder / "CMakeCache.txt", error)) {
            facts.besideBuildCache = true;
            break;
        }
        if (folder == folder.root_path()) break;
    }
    return facts;
}

bool runningFromDownload() {
    // A function-local static is initialised once, thread-safely, on first use.
    static const bool flag = isDownloadPlace(
        classifyInstallPlace(installPlaceFacts(XdgAutostartLoginItem::currentProcessExecutable())));
    return flag;
}

}  // namespace tovelo
