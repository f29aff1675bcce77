// What the user reads about moving a copy that runs from a download into place: the launch question, the
// panel's move row and the failure alert's title. The app's move and both front ends show these.
#pragma once

namespace tovelo {

inline constexpr const char* moveQuestionTitle = "Move Tovelo Receiver to Applications?";
inline constexpr const char* moveQuestionText =
    "It’s running from the download, not from Applications, so it won’t open again after the computer "
    "restarts. Moved, it opens at login and your phone always finds this computer.";
inline constexpr const char* moveButtonTitle = "Move to Applications";
inline constexpr const char* notNowButtonTitle = "Not Now";
inline constexpr const char* moveFailedTitle = "Couldn’t move Tovelo Receiver";

}  // namespace tovelo
