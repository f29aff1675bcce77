// Loads the toolkit module only when the desktop front end is wanted and a display is there: Qt's libraries
// are many and large, and the permission probe starts this program every few seconds, which must not pay
// for them. The module runs with the user's rights, so it is taken only from this program's own library
// folder, and only when that folder cannot have been changed by anyone but the user or root.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ui/qt/module_folder.hpp"
#include "ui/qt/qt_desktop.hpp"
#include "ui/qt/qt_display.hpp"

namespace tovelo {

namespace {
namespace fs = std::filesystem;
constexpr const char* moduleName = "libtovelo-desktop.so";

// The real folder of the running program, links resolved: where it was started from says nothing.
fs::path executableFolder() {
    char* real = ::realpath("/proc/self/exe", nullptr);
    if (!real) return {};
    const fs::path folder = fs::path(real).parent_path();
    std::free(real);
    return folder;
}

// A developer's build keeps the module beside the executable; every other copy (installed, unpacked, moved)
// keeps it in lib/tovelo-receiver/ beside its bin/.
fs::path moduleFolderFor(const fs::path& executable) {
#ifdef TOVELO_BUILD_MODULE_DIR
    char* build = ::realpath(TOVELO_BUILD_MODULE_DIR, nullptr);
    const bool inBuildTree = build && executable == fs::path(build);
    std::free(build);
    if (inBuildTree) return executable;
#endif
    return executable.parent_path() / "lib" / "tovelo-receiver";
}

bool displayThere() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return (platform && *platform) || xDisplayAnswers() || waylandSocketExists();
}
}  // namespace

QtDesktopLoad loadQtDesktop(int argc, char** argv) {
    QtDesktopLoad load;
    if (!displayThere()) return load;
    const fs::path executable = executableFolder();
    if (executable.empty()) {
        load.outcome = QtDesktopLoad::Outcome::failed;
        load.problem = "this program's own place cannot be found";
        return load;
    }
    const fs::path folder = moduleFolderFor(executable);
    const std::string modulePath = "“" + (folder / moduleName).string() + "”";
    const auto trusted = TrustedModuleFolder::open(executable, folder, moduleName);
    switch (trusted.outcome()) {
        case TrustedModuleFolder::Outcome::missing:
            load.outcome = QtDesktopLoad::Outcome::missing;
            load.problem = "its desktop module " + modulePath + " is missing";
            return load;
        case TrustedModuleFolder::Outcome::refused:
            load.outcome = QtDesktopLoad::Outcome::refused;
            load.problem = "its desktop module " + modulePath + " was not loaded: " + trusted.problem();
            return load;
        case TrustedModuleFolder::Outcome::trusted:
            break;
    }
    // Through the checked folder's descriptor, not its path, so that what is loaded is what was checked.
    // Not through the file's own descriptor: the module finds its libraries relative to its folder.
    // Kept loaded for the life of the process: its objects outlive every caller.
    void* module = dlopen(trusted.loadPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    load.outcome = QtDesktopLoad::Outcome::failed;
    if (!module) {
        const char* error = dlerror();
        load.problem = "its desktop module " + modulePath + " cannot be loaded: " + (error ? error : "");
        return load;
    }
    using Make = QtDesktop* (*)(int, char**);
    auto make = reinterpret_cast<Make>(dlsym(module, "toveloMakeQtDesktop"));
    if (!make) {
        load.problem = "its desktop module " + modulePath + " is not this program's";
        return load;
    }
    load.desktop.reset(make(argc, argv));
    if (!load.desktop) {
        load.problem = "Qt cannot open the display";
        return load;
    }
    load.outcome = QtDesktopLoad::Outcome::loaded;
    return load;
}

}  // namespace tovelo
