// Folders only the user may enter, for files that hold the receiver's secrets or its lock.
#pragma once

#include <filesystem>

namespace tovelo {

// Creates the folder and any missing parents with owner-only access whatever the umask (as the XDG Base
// Directory rules ask), and makes the folder itself owner-only even if something else made it. False when
// it cannot be made or is not ours to change.
bool makePrivateFolder(const std::filesystem::path& folder);

}  // namespace tovelo
