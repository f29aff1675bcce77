// What a Wayland compositor offers its clients, asked with one round trip: cheap enough for the permission
// probe, which runs every few seconds.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovelo {

// The interface names of the compositor's globals; nothing when no compositor can be reached. An empty name
// means WAYLAND_DISPLAY (or its default).
std::optional<std::vector<std::string>> waylandGlobals(const std::string& displayName = {});

}  // namespace tovelo
