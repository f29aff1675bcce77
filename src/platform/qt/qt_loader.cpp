// Loads the toolkit module only when the desktop front end is wanted: Qt's libraries are many and large,
// and the permission probe starts this program every few seconds, which must not pay for them.
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "platform/qt/qt_desktop.hpp"

namespace tovelo {

namespace {
constexpr const char* moduleName = "libtovelo-desktop.so";

std::filesystem::path executableFolder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}
}  // namespace

std::unique_ptr<QtDesktop> loadQtDesktop(int argc, char** argv) {
    const auto folder = executableFolder();
    if (folder.empty()) return nullptr;
    // Beside the executable in the build tree; in the library folder of an installed or unpacked copy.
    const std::array<std::filesystem::path, 2> candidates = {
        folder / moduleName, folder / ".." / "lib" / "tovelo-receiver" / moduleName};
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (!std::filesystem::exists(candidate, error)) continue;
        // Kept loaded for the life of the process: its objects outlive every caller.
        void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) return nullptr;
        using Make = QtDesktop* (*)(int, char**);
        auto make = reinterpret_cast<Make>(dlsym(module, "toveloMakeQtDesktop"));
        if (!make) return nullptr;
        return std::unique_ptr<QtDesktop>(make(argc, argv));
    }
    return nullptr;
}

}  // namespace tovelo
