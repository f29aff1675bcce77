// Inside the toolkit module (and in tests that link the toolkit directly): the desktop made on the
// application object that exists, or on a new one.
#pragma once

#include <memory>

#include "ui/qt/qt_desktop.hpp"

namespace tovelo {

// With an application object already made (tests), its event loop is used as it is; otherwise one is made
// when a display can be reached, and nothing is returned when none can.
std::unique_ptr<QtDesktop> makeQtDesktop(int argc, char** argv);

}  // namespace tovelo

// The module's one entry point, found by name when it is loaded.
extern "C" tovelo::QtDesktop* toveloMakeQtDesktop(int argc, char** argv);
