// Xlib's default error handlers print to stderr and end the process; the receiver must do
// neither because of a failed request or a lost display.
#pragma once

namespace tovelo {

// Replaces the process-wide Xlib error handlers with silent ones (once).
void installQuietX11ErrorHandlers();

}  // namespace tovelo
