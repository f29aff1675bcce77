// Whether this process may post input events: the X display opens and offers XTEST.
#pragma once

#include <string>

namespace tovelo {

enum class X11Reach {
    noDisplay,  // the display does not open (none named, gone, or not this user's)
    noXTest,    // it opens, but offers no XTEST extension to post input through
    ready,
};

// An empty name means the DISPLAY environment variable.
X11Reach x11Reach(const std::string& displayName = {});
inline bool x11CanPostEvents(const std::string& displayName = {}) {
    return x11Reach(displayName) == X11Reach::ready;
}

}  // namespace tovelo
