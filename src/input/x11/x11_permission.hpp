// Whether this process may post input events: the X display opens and offers XTEST.
#pragma once

#include <string>

namespace tovelo {

// An empty name means the DISPLAY environment variable.
bool x11CanPostEvents(const std::string& displayName = {});

}  // namespace tovelo
