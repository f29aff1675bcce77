// What the user reads about moving a copy that runs from a download into place: the launch question, the
// panel's move row and the failure alert's title. The app's move and both front ends show these.
#pragma once

namespace tovelo {

// It goes where a user's own programs go on Linux: ~/.local/bin, with its libraries in ~/.local/lib.
inline constexpr const char* moveQuestionTitle = "Install Tovelo Receiver in ~/.local?";
inline constexpr const char* moveQuestionText =
    "It’s running from the download, so it won’t open again after the computer restarts. Installed in "
    "~/.local, it opens at login and your phone always finds this computer.";
inline constexpr const char* moveButtonTitle = "Install in ~/.local";
inline constexpr const char* notNowButtonTitle = "Not Now";
inline constexpr const char* moveFailedTitle = "Couldn’t move Tovelo Receiver";

}  // namespace tovelo
