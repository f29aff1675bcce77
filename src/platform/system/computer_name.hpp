// The name this computer shows to phones: the pretty host name the user chose, else the host name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovelo {

// PRETTY_HOSTNAME from the text of a machine-info file (KEY=value lines, values quoted the way a POSIX shell
// would read them); nothing when it is absent or empty.
std::optional<std::string> prettyHostnameFrom(std::string_view machineInfoText);

// The pretty host name from machineInfo when set, else the host name, else "Computer".
std::string computerName(const std::filesystem::path& machineInfo = "/etc/machine-info");

}  // namespace tovelo
