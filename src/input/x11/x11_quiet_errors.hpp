// Xlib's default error handlers print to stderr and end the process; the receiver must do
// neither because of a failed request or a lost display.
#pragma once

#include <mutex>

namespace tovelo {

// Replaces the process-wide Xlib error handlers with silent ones (once).
void installQuietX11ErrorHandlers();

// libXext keeps, per extension, one list of the displays that use it, with a cache of the last one found that
// it reads without a lock: closing a display on one thread while another thread makes a request of the same
// extension on its own display can free what that thread reads. Each display that uses XTEST or RandR is
// opened and closed, and each of their requests made, holding this lock.
std::recursive_mutex& x11ExtensionMutex();

}  // namespace tovelo
