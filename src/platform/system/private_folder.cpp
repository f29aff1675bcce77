#include "platform/system/private_folder.hpp"

#include <errno.h>
#include <sys/stat.h>

#include <system_error>

namespace tovelo {

namespace fs = std::filesystem;

namespace {
constexpr mode_t folderMode = 0700;
}  // namespace

bool makePrivateFolder(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        const fs::path parent = folder.parent_path();
        if (!parent.empty() && parent != folder && !fs::is_directory(parent, error) &&
            !makePrivateFolder(parent))
            return false;
        if (::mkdir(folder.c_str(), folderMode) != 0 && errno != EEXIST) return false;
    }
    return ::chmod(folder.c_str(), folderMode) == 0;
}

}  // namespace tovelo
