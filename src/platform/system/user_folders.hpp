// The user's folders as the XDG Base Directory and user-dirs conventions name them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tovelo {

// $HOME when it is absolute, else the home folder of the password database; nothing without either.
std::optional<std::filesystem::path> homeFolder();

// $XDG_DATA_HOME when absolute, else home/.local/share.
std::filesystem::path dataHome(const std::filesystem::path& home);

// The value of XDG_<name>_DIR in the text of a user-dirs.dirs file ("$HOME/..." or an absolute path, shell
// quoting undone); nothing when it is absent or malformed.
std::optional<std::filesystem::path> userDirFrom(std::string_view userDirsText, std::string_view name,
                                                 const std::filesystem::path& home);

// Where downloads go: XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else home/Downloads. Nothing when
// the setting is the home folder itself, which is how a user switches the download folder off.
std::optional<std::filesystem::path> downloadFolder(const std::filesystem::path& home);

// Folders whose contents do not outlive a restart, a clean-up or the session: $TMPDIR, /tmp, /var/tmp,
// /dev/shm, $XDG_RUNTIME_DIR.
std::vector<std::filesystem::path> temporaryFolders();

}  // namespace tovelo
