// Whether the session's display can be reached, asked without Qt: the loader asks before it loads the
// toolkit module, and the module again before Qt is started (Qt ends the process when it cannot open its
// display).
#pragma once

namespace tovelo {

// The X display DISPLAY names answers.
bool xDisplayAnswers();
// The Wayland compositor's socket WAYLAND_DISPLAY names (in XDG_RUNTIME_DIR unless absolute) exists.
bool waylandSocketExists();

}  // namespace tovelo
