#include "input/x11/x11_quiet_errors.hpp"

#include <X11/Xlib.h>

#include <mutex>

namespace tovelo {
namespace {

int ignoreError(Display*, XErrorEvent*) {
    return 0;
}
int ignoreIOError(Display*) {
    return 0;
}

}  // namespace

void installQuietX11ErrorHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(ignoreError);
        XSetIOErrorHandler(ignoreIOError);
    });
}

std::recursive_mutex& x11ExtensionMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace tovelo
