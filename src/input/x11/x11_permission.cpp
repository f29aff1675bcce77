#include "input/x11/x11_permission.hpp"

#include <X11/Xlib.h>

#include "input/x11/x11_quiet_errors.hpp"

namespace tovelo {

X11Reach x11Reach(const std::string& displayName) {
    installQuietX11ErrorHandlers();
    std::lock_guard extensions(x11ExtensionMutex());
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return X11Reach::noDisplay;
    // A display that goes away meanwhile makes the answer no, not the end of the process.
    XSetIOErrorExitHandler(
        display, [](Display*, void*) {}, nullptr);
    int opcode = 0, eventBase = 0, errorBase = 0;
    const bool hasXTest = XQueryExtension(display, "XTEST", &opcode, &eventBase, &errorBase);
    XCloseDisplay(display);
    return hasXTest ? X11Reach::ready : X11Reach::noXTest;
}

}  // namespace tovelo
